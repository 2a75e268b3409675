#include "platform/trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/host_files.h"
#include "platform/host/settings.h"
#include "platform/timing.h"

namespace {

std::mutex trace_lock;
std::FILE* trace_file = nullptr;
std::atomic<bool> tracing{false};
std::string trace_path;
// Whole lines not written yet, and the bytes of whole lines in the file before them. The file is
// written only here, in whole lines, so a failing write can leave it ending with a whole line.
std::string pending;
off_t written = 0;
constexpr std::size_t write_at = 4096;   // as often as a stdio stream would

void append_number(std::string& out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    out += text;
}

// The trace cannot go on (a full disk, a pipe with no reader): one line says so, the file keeps
// the lines that were written whole, and the run goes on without it.
void stop_tracing_locked(int error)
{
    std::fprintf(stderr, "ZENOLITH_TRACE: %s: %s; the trace stops here\n", printable(trace_path).c_str(),
                 std::strerror(error));
    std::fclose(trace_file);
    trace_file = nullptr;
    tracing = false;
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

} // namespace

bool trace_enabled() { return tracing.load(std::memory_order_relaxed); }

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
    tracing = true;
    return true;
}

void trace_close()
{
    std::lock_guard<std::mutex> guard(trace_lock);
    if (!trace_file) return;
    if (!write_pending_locked()) return;
    tracing = false;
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

void json_quote(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

TraceEvent::TraceEvent(std::string_view name) : TraceEvent(name, clock_now()) {}

TraceEvent::TraceEvent(std::string_view name, std::int64_t at_ticks)
{
    line_ = "{\"ev\": ";
    json_quote(line_, name);
    line_ += ", \"t\": ";
    append_number(line_, ticks_to_ms(at_ticks));
    line_ += ", \"frame\": ";
    line_ += std::to_string(displayed_frames());
}

TraceEvent& TraceEvent::field(std::string_view key, long long value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    line_ += std::to_string(value);
    return *this;
}

TraceEvent& TraceEvent::field(std::string_view key, double value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    append_number(line_, value);
    return *this;
}

TraceEvent& TraceEvent::field(std::string_view key, std::string_view value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": ";
    json_quote(line_, value);
    return *this;
}

TraceEvent& TraceEvent::field(std::string_view key, bool value)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += value ? ": true" : ": false";
    return *this;
}

TraceEvent& TraceEvent::numbers(std::string_view key, std::initializer_list<long long> values)
{
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": [";
    bool first = true;
    for (const long long v : values) {
        if (!first) line_ += ", ";
        first = false;
        line_ += std::to_string(v);
    }
    line_ += ']';
    return *this;
}

TraceEvent& TraceEvent::hex(std::string_view key, const void* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    line_ += ", ";
    json_quote(line_, key);
    line_ += ": \"";
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        line_ += digits[p[i] >> 4];
        line_ += digits[p[i] & 15];
    }
    line_ += '"';
    return *this;
}

void TraceEvent::emit()
{
    line_ += "}\n";
    std::lock_guard<std::mutex> guard(trace_lock);
    if (!trace_file) return;
    pending += line_;
    if (pending.size() >= write_at) write_pending_locked();
}
