// The SDL desktop host: the program runs on its own flow in real time while the window shows its
// frames and passes the typed keys on, and the sound goes to SDL's audio device. With a real GPU
// the frames go through a vsync'd renderer; without one (Xvfb, software OpenGL) our own scaler
// writes the window's picture (on a local X server a shared image of our own, drawn on the program
// flow's thread; on a Wayland compositor buffers of our own, drawn on the window's thread; SDL's
// window surface elsewhere) and only the rectangles that changed reach the screen. With both an X
// server and a Wayland compositor named, Wayland. The host's own keys are in
// platform/host_keys/host_keys.h.
#pragma once

#include <memory>

#include "platform/machine/door.h"

// Its display is opened by open_display(): without one it says so in one line on standard error
// (SDL's off-screen and dummy drivers count only where the user names them in SDL_VIDEODRIVER).
std::unique_ptr<Host> make_desktop_host();
