// The platform's start and end around a run of the program: the host set, the machine made fresh
// and configured from the settings, the outputs that consume its frames and sound, and at the end
// the player stopped, the last frame shown, the host handed the exit code. A process may run them
// again for another run (the page's Play again, a test); nothing of the run before is left.
#pragma once

#include <memory>

#include "platform/machine/door.h"
#include "platform/settings/settings.h"

// Before a run: false, with one line on standard error, when the host's display cannot be opened
// (nothing has run; the exit code is 1).
bool platform_start(const HostSettings& settings, std::unique_ptr<Host> host);
// The program run under the host; its exit code (the code it exits with, a run-time error's
// number, 255 after a console break, or the host's own when it could not run it).
int platform_run(void (*program)());
// The end of the run with code: returns it.
int platform_end(int code);
// The sound of the run stopped and its WAV finished (part of platform_end; for tests that run the
// machine without the program).
void platform_stop_sound();
