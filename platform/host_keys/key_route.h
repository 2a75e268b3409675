// Where a key press of the host's keyboard goes, whatever reported it (SDL in the window, the
// page on the web): the host's own keys first, then a console break, then the program.
#pragma once

#include <string>

#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"

// A key press by the key's name: esc, enter, space, backspace, tab, up, down, left, right,
// f1..f12, a..z, 0..9, pause, cancel; empty for a key none of these is. The modifiers held with it.
struct KeyPress {
    std::string name;
    bool shift = false, ctrl = false, alt = false;
};

//   Alt+Enter full screen, Alt+Pause pause, Ctrl+F5 screenshot, Ctrl+F6 WAV, Ctrl+F7 video,
//   Ctrl+F8 mute: the host's, never the program's. Ctrl+C, Ctrl+Break (Ctrl+Pause) and Cancel:
//   a console break. The rest: the key as the BIOS would have put it in its buffer, if it has one.
enum class KeyRoute { host, console_break, program, none };
KeyRoute route_key(const KeyPress& press, HostKey& host, BiosKey& bios);
