// The process's entry point: the settings read once, the trace opened, the host's signals taken
// as console breaks, then the platform's start, the program, the platform's end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/machine/dos/dos.h"
#include "platform/machine/trace.h"
#include "platform/outputs/trace_file.h"
#include "platform/settings/settings.h"
#include "platform/start/hosts.h"
#include "platform/start/platform.h"
#include "platform/start/run_folder.h"
#include "platform/start/signals.h"

namespace {

// Started with descriptor 0, 1 or 2 closed, the next file opened (the trace, the program file, the
// picture) would take it, and what is meant for standard error would be written into that file.
// So they are opened on /dev/null before anything else runs, static constructors included.
__attribute__((constructor(101))) void standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is fd; without /dev/null a folder holds it (writes fail).
        int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            ::close(held);
        }
    }
}

} // namespace

int main()
{
    std::string error;
    if (!read_host_settings(host_settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
#ifndef __EMSCRIPTEN__
    // One run at a time in a folder, as under DOS (a page's files are its own).
    if (!claim_run_folder(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
#endif
    if (!outputs_stay_apart(host_settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!trace_open(host_settings.trace)) {
        std::fprintf(stderr, "ZENOLITH_TRACE: cannot write %s\n", printable(host_settings.trace).c_str());
        return 1;
    }
    install_break_handlers();
    if (!platform_start(host_settings, make_host(host_settings))) {
        trace_close();
        return 1;
    }
    return platform_end(platform_run(program_entry));
}
