// The window's connection to its display server. When the X server goes away mid-run, Xlib would
// end the process from the window's thread while the program runs on; here it is a console break,
// as if the window was closed: one line on standard error, and the host leaves the dead connection
// alone from then on (no drawing, no clean-up through it).
#pragma once

struct SDL_Window;

// Watch the connection of the window's display (X11 only; other drivers are left as they are).
void watch_display_connection(SDL_Window* window);
// Has the connection gone? The window host then stops touching it.
bool display_connection_lost();
