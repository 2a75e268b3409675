#include "platform/start/platform.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host_keys/host_keys.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound/sound_output.h"
#include "platform/machine/trace.h"
#include "platform/outputs/capture.h"
#include "platform/outputs/recorder.h"
#include "platform/outputs/trace_file.h"
#include "platform/outputs/wav_file.h"
#include "platform/start/signals.h"

namespace {

TimeOfDay host_time_of_day()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

// The machine as the settings configure it.
MachineConfig machine_config(const HostSettings& settings)
{
    MachineConfig config;
    config.blaster_base = settings.blaster_base;
    config.clock_start = settings.clock ? *settings.clock : host_time_of_day();
    config.keys = settings.keys;
    return config;
}

// The environment as the program's DOS sees it: where the host sets no COMSPEC, it names the
// command interpreter the host has (beside the program on a desktop).
void default_command_interpreter()
{
    if (std::getenv("COMSPEC")) return;
    const std::string interpreter = host().command_interpreter();
    if (!interpreter.empty()) setenv("COMSPEC", interpreter.c_str(), 1);
}

// The outputs that take the machine's displayed frames, in this order, before the host shows them.
void frame_outputs_start(const HostSettings& settings)
{
    capture_output_start(settings.capture, settings.frames);
    host_keys_start();
}

bool program_started = false;
void (*the_program)() = nullptr;

int run_the_program()
{
    program_started = true;
    program_flow_thread(true);
    struct Leave {
        ~Leave() { program_flow_thread(false); }
    } leave;
    try {
        the_program();
        return 0;
    } catch (const ProgramExit& end) {
        return end.code;
    }
}

} // namespace

bool platform_start(const HostSettings& settings, std::unique_ptr<Host> started)
{
    program_started = false;
    set_host(std::move(started));
    default_command_interpreter();
    machine_reset(machine_config(settings));
    if (!host().open_display()) return false;
    frame_outputs_start(settings);
    wav_output_start(settings.wav);
    sound_output_open_device();
    console_start();
    recordings_start(settings.record, settings.headless);
    return true;
}

int platform_run(void (*program)())
{
    the_program = program;
    return host().run(run_the_program);
}

void platform_stop_sound()
{
    sound_output_shutdown();
    wav_output_stop();
}

// The platform end: the player stopped, the last frame shown, the recordings finished, the host
// handed the exit code (the window closed, the final text screen left on the terminal), the exit
// code reported.
int platform_end(int code)
{
    platform_stop_sound();
    if (program_started) clock_display_final_frame();  // not when the host could not run it
    host_recordings_stop();
    host().end(code);
    if (trace_enabled()) TraceEvent("exit").field("code", code).emit();
    trace_close();
    std::fflush(stdout);
    return code;
}
