// The window host (SDL2): the program runs on its own flow in real time while the window shows
// its frames and passes the typed keys on. With a real GPU the frames go through a vsync'd
// renderer; without one (Xvfb, software OpenGL) our own scaler writes the window's picture (on a
// local X server a shared image of our own, drawn on the program flow's thread; SDL's window surface
// elsewhere) and only the rectangles that changed reach the screen. The host's keys are in hotkeys.h.
#pragma once

// Open the display for the window (before anything else of the host starts). False, with one
// line on standard error, when there is none: SDL's off-screen and dummy drivers count only
// where the user names them in SDL_VIDEODRIVER.
bool window_open_display();
// Run the program under a window; returns its exit code. Without a display it says so and gives 1.
int window_run(int (*program)());
// Close the window, if one is open, and finish the host's recordings (on every platform end).
void window_close();
// The window could not be closed (its display server stopped answering) and its thread is left
// in SDL: the process must end without running its exit-time clean-up.
bool window_left_to_its_thread();
// When the standard output is a terminal, leave the final text screen on it in its colours.
void write_text_screen_to_terminal();
// The text screen as lines of UTF-8, with 24-bit colour sequences when asked.
#include <string>
std::string text_screen_as_terminal_text(bool colours);
