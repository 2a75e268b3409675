#include "platform/outputs/trace_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/machine/dos/host_files.h"
#include "platform/settings/settings.h"
#include "platform/machine/trace.h"

namespace {

std::mutex trace_lock;
std::FILE* trace_file = nullptr;
std::string trace_path;
// Whole lines not written yet, and the bytes of whole lines in the file before them. The file is
// written only here, in whole lines, so a failing write can leave it ending with a whole line.
std::string pending;
off_t written = 0;
constexpr std::size_t write_at = 4096;   // as often as a stdio stream would

// The trace cannot go on (a full disk, a pipe with no reader): one line says so, the file keeps
// the lines that were written whole, and the run goes on without it.
void stop_tracing_locked(int error)
{
    std::fprintf(stderr, "ZENOLITH_TRACE: %s: %s; the trace stops here\n", printable(trace_path).c_str(),
                 std::strerror(error));
    std::fclose(trace_file);
    trace_file = nullptr;
    trace_set_sink(nullptr);
    pending.clear();
}

bool write_pending_locked()
{
    const int fd = fileno(trace_file);
    std::size_t done = 0;
    if (!write_output_all(fd, pending.data(), pending.size(), done)) {
        const int error = errno;
        // Cut a line that was written in part (a regular file; other files cannot be cut).
        const std::size_t whole = done == 0 ? 0 : pending.rfind('\n', done - 1) + 1;
        if (whole < done && ftruncate(fd, written + static_cast<off_t>(whole)) != 0) {
            // not a regular file (a pipe, a device): nothing to cut
        }
        stop_tracing_locked(error);
        return false;
    }
    written += static_cast<off_t>(done);
    pending.clear();
    return true;
}

// The machine's trace lines, as they are emitted.
void write_line(std::string_view line)
{
    std::lock_guard<std::mutex> guard(trace_lock);
    if (!trace_file) return;
    pending += line;
    if (pending.size() >= write_at) write_pending_locked();
}

} // namespace

bool trace_open(const std::string& path)
{
    trace_close();
    if (path.empty()) return true;
    trace_file = open_host_output(path.c_str(), FileNaming::user);
    if (!trace_file) return false;
    std::lock_guard<std::mutex> guard(trace_lock);
    trace_path = path;
    pending.clear();
    written = 0;
    trace_set_sink(write_line);
    return true;
}

void trace_close()
{
    std::lock_guard<std::mutex> guard(trace_lock);
    if (!trace_file) return;
    if (!write_pending_locked()) return;
    trace_set_sink(nullptr);
    const bool closed = std::fclose(trace_file) == 0;
    const int error = errno;
    trace_file = nullptr;
    if (!closed)
        std::fprintf(stderr, "ZENOLITH_TRACE: %s: %s; the trace may be cut short\n", printable(trace_path).c_str(),
                     std::strerror(error));
}

void trace_flush()
{
    std::lock_guard<std::mutex> guard(trace_lock);
    if (trace_file) write_pending_locked();
}

