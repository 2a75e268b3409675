/*
 * Gives fuzz targets a repeatable machine and turns raw input into files that code under test can
 * open by path. A reset replaces the global host settings and starts the platform from them, so
 * one input's state doesn't reach the next. The temporary folder is process-wide: the first path
 * request creates it, and later inputs reuse it until exit. Failures here and failed checks both
 * end in an abort.
 */
#include "tests/fuzz/fuzz_machine.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/machine/sound/sound_output.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/headless/headless.h"
#include "platform/start/platform.h"
#include "platform/machine/door.h"
#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "platform/machine/trace.h"
#include "platform/outputs/trace_file.h"
#include "platform/machine/devices/vga.h"

namespace fs = std::filesystem;

namespace {

// Empty until fuzz_path has made the folder, which is also how the exit handler knows whether
// there is anything to remove.
std::string folder;

void remove_folder()
{
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
}

} // namespace

void fuzz_machine_reset()
{
    platform_stop_sound();
    HostSettings settings;
    settings.headless = true;
    settings.clock = TimeOfDay{12, 34, 56, 78};
    host_settings = settings;
    trace_close();
    platform_start(host_settings, make_headless_host());
    // Reading the result drops any error left pending, so a target's first check sees only its own
    // calls.
    io_result();
}

std::string fuzz_path(const char* name)
{
    if (folder.empty()) {
        const fs::path base = fs::temp_directory_path() / "zenolith-fuzz-XXXXXX";
        std::string pattern = base.string();
        // mkdtemp replaces the six X's in place, hence the writable string; folder is set only
        // once that has succeeded.
        if (!mkdtemp(pattern.data())) fuzz_fail("cannot make a temporary folder");
        folder = pattern;
        std::atexit(remove_folder);
    }
    return folder + "/" + name;
}

void fuzz_write_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    // O_TRUNC matters because targets reuse one path: a short input must not keep the tail of a
    // longer one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fuzz_fail("cannot write the input file");
    std::size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked, so the loop continues from done; size 0 leaves
        // an empty file.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) fuzz_fail("cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void fuzz_close_files_left_open(const std::string& path)
{
    std::error_code error;
    const fs::path wanted = fs::absolute(path, error);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        // Descriptors for pipes, terminals or other files have different link targets and stay
        // open.
        if (error || target != wanted) continue;
        DosFile file;
        // The entry's name is the descriptor number: /proc/self/fd/5 gives handle 5.
        file.handle = std::stoi(entry.path().filename().string());
        io_result();
        dos_close(file);
        io_result();
    }
}

void fuzz_fail(const char* what)
{
    // Also through the sanitizers' report stream, which libFuzzer keeps when it closes stderr.
    const std::string summary = std::string("fuzz check failed: ") + what;
    __sanitizer_report_error_summary(summary.c_str());
    std::fprintf(stderr, "%s\n", summary.c_str());
    std::fflush(stderr);
    std::abort();
}
