// The window's Wayland side, kept apart from the window's code as its X11 side is.
#pragma once

#include <SDL.h>

#include <memory>

#include "platform/render/damage_render.h"

// The window's picture on a Wayland compositor, written by us into buffers in shared memory
// (wl_shm) on a surface of our own over SDL's (a subsurface the size of the window); SDL keeps the
// window, its decorations and the input. Each frame damages and commits only the changed
// rectangles of our surface, and waits for nothing: while a commit is in flight (the compositor
// has not asked for the next frame through its frame callback) a frame is not drawn, and the newest
// is drawn once the callback has come. Two buffers, a third where the compositor holds both, so
// none is written while the compositor may still read it. Our requests and the compositor's
// answers to them go through a queue of our own on SDL's connection; only SDL reads the connection.
//
// Why a surface of our own: SDL 2 damages the whole of its surface each time the compositor shows
// a frame of it, so every frame on SDL's surface would be composited whole. SDL's own surface gets
// a one-pixel picture (its window is shown only with one, and SDL's damage then covers one pixel)
// and is committed only on the window's thread, after SDL took the compositor's events, where what
// SDL answered the compositor takes effect.
class WaylandShmWindow {
public:
    // Null where that cannot be: not Wayland, or no shared memory or subsurfaces from the
    // compositor. The window then uses SDL's surface. On the window's thread (SDL's).
    static std::unique_ptr<WaylandShmWindow> open(SDL_Window* window);
    ~WaylandShmWindow();
    WaylandShmWindow(const WaylandShmWindow&) = delete;
    WaylandShmWindow& operator=(const WaylandShmWindow&) = delete;

    // The window changed (its size, its scale, its state): our surface made w x h pixels at once,
    // the frame drawn whole (black before the first), SDL's surface committed. On the window's
    // thread, right after SDL's event pump took what the compositor asked for.
    void resized(DamageRenderer& renderer, const DisplayFrame* last, int w, int h, ScaleMode mode);
    // After SDL's event pump on the window's thread: SDL's surface committed, so that what SDL and
    // the decorations answered the compositor takes effect (the decorations are subsurfaces of it).
    void window_events_taken();
    // The frame at w x h pixels (the size resized() set) through the renderer into a free buffer,
    // its changed rectangles committed; false when it was not drawn (a commit still in flight, or
    // every buffer held): it is owed, and can be drawn once the compositor's answer has come in.
    bool present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode);
    // Nothing to do: the compositor keeps the surface's picture itself.
    void send_all() {}
    // Reads the connection itself until the last commit was shown (its frame callback came), at
    // most timeout_ms; false when it was not. Only where nobody else reads it (a test).
    bool wait_until_shown(int timeout_ms);
    // Buffers made for the current size.
    int buffers() const;
    // Has SDL's connection anything for SDL to read? A look at its socket, far cheaper than SDL's
    // event pump; and the socket, to wait on. Nothing is ever left queued without a read (only SDL
    // reads), so nothing is queued.
    bool window_events_waiting() const;
    bool window_events_queued() const { return false; }
    int window_events_fd() const;

    struct Connection;

private:
    explicit WaylandShmWindow(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> c_;
};

// While one lives, SDL makes its windows with a stand-in EGL (platform/desktop/egl_stub/) instead
// of the system's: SDL 2 gives every Wayland window an EGL surface, which without a GPU starts
// Mesa's CPU renderer (some 55 MB, 60 ms) for a window whose picture we write ourselves. Nothing
// where the user named SDL's EGL or OpenGL library (SDL_VIDEO_EGL_DRIVER, SDL_VIDEO_GL_DRIVER) or
// it cannot be.
class WaylandWindowWithoutGl {
public:
    WaylandWindowWithoutGl();
    ~WaylandWindowWithoutGl();
    WaylandWindowWithoutGl(const WaylandWindowWithoutGl&) = delete;
    WaylandWindowWithoutGl& operator=(const WaylandWindowWithoutGl&) = delete;

private:
    int fd_ = -1;
};

// Is the window on Wayland and its connection broken (the compositor went away)? Then, once, one
// line on standard error and the run ends as if the window was closed.
bool wayland_connection_broken(SDL_Window* window);
