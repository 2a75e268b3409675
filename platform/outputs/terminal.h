// The final text screen on the host's terminal, so what DOS left on screen stays after the exit.
#pragma once

#include <string>

// Whether the terminal is to get colour sequences: not with NO_COLOR set (to anything but the
// empty string), nor with TERM=dumb.
bool terminal_wants_colours();
// When the standard output is a terminal, leave the final text screen on it, in its colours where
// the terminal wants them.
void write_text_screen_to_terminal();
// The text screen as lines of UTF-8, with 24-bit colour sequences when asked.
#include <string>
std::string text_screen_as_terminal_text(bool colours);
// The platform's end on a terminal: the final text screen left there, as DOS left it on screen. A
// run that ends in graphics mode with an error or a break (a break in the demo loop) leaves
// nothing worth reading.
void leave_text_screen(int code);
