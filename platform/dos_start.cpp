// The platform's start and end around the program: the process's entry point.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/audio.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/child_program.h"
#include "platform/host/settings.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/timing.h"
#include "platform/trace.h"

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

int run_the_program()
{
    program_flow_thread(true);
    struct Leave {
        ~Leave() { program_flow_thread(false); }
    } leave;
    try {
        program_entry();
        return 0;
    } catch (const ProgramExit& end) {
        return end.code;
    }
}

// The platform end: the player stopped, the last frame shown, the host handed the exit code (the
// window closed, the final text screen left on the terminal), the exit code reported.
int platform_end(int code)
{
    audio_shutdown();
    if (host_if_set()) clock_display_final_frame();  // no host when the window could not open
    platform_host()->end(code);
    if (trace_enabled()) TraceEvent("exit").field("code", code).emit();
    trace_close();
    std::fflush(stdout);
    return code;
}

} // namespace

// The environment as the program's DOS sees it: where the host sets no COMSPEC, it names the
// command interpreter beside the program (named as the host can, see host_command_interpreter).
void default_command_interpreter()
{
    if (std::getenv("COMSPEC")) return;
    const std::string interpreter = host_command_interpreter();
    if (!interpreter.empty()) setenv("COMSPEC", interpreter.c_str(), 1);
}

int main()
{
    std::string error;
    if (!read_host_settings(host_settings, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!trace_open(host_settings.trace)) {
        std::fprintf(stderr, "ZENOLITH_TRACE: cannot write %s\n", printable(host_settings.trace).c_str());
        return 1;
    }
    install_break_handlers();
    default_command_interpreter();
    machine_reset();
    set_clock_start_time_of_day(host_settings.clock ? *host_settings.clock : host_time_of_day());
    set_platform_host(make_host());
    if (!platform_host()->open_display()) {
        trace_close();
        return 1;
    }
    platform_devices_start();
    console_start();
    return platform_end(platform_host()->run(run_the_program));
}
