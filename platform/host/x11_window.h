// Full screen on an X server without a window manager (Xvfb, a bare X session): nobody carries out
// SDL's request, so the window would keep its size while SDL lays the picture out for the screen.
// Kept apart from the window's code: Xlib's headers define names like KeyPress and None.
#pragma once

#include <SDL.h>

// With no window manager, moves and sizes the window itself: over the whole display (full), or
// back to its windowed size in the middle. Does nothing elsewhere (a window manager, Wayland).
void place_window_without_window_manager(SDL_Window* window, bool full, int windowed_w, int windowed_h);
