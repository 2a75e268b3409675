// The window's Wayland side, kept apart from the window's code as its X11 side is.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/render/damage_render.h"

// The window's picture on a Wayland compositor, written by us into buffers in shared memory
// (wl_shm) attached to SDL's own surface; SDL keeps the window, its decorations and the input. Each
// frame damages and commits only the changed rectangles, and waits for nothing: while a commit is
// in flight (the compositor has not asked for the next frame through its frame callback) a frame is
// not drawn, and the newest is drawn once the callback has come. Two buffers, a third where the
// compositor holds both, so none is written while the compositor may still read it. Our requests
// and the compositor's answers to them go through a queue of our own on SDL's connection.
//
// Everything here runs on the window's thread (SDL's): a commit takes with it what SDL answered the
// compositor (a new size, full screen), so it must come after SDL has taken the events that asked.
//
// SDL 2 damages the whole of its surface each time the compositor shows a frame of it (a callback
// it renews each time): every frame would be composited whole. Once frames flow, that callback is
// renewed, during one of SDL's event pumps, onto a queue nobody reads, and stops.
class WaylandShmWindow {
public:
    // Null where that cannot be: not Wayland, or no shared memory from the compositor. The window
    // then uses SDL's surface.
    static std::unique_ptr<WaylandShmWindow> open(SDL_Window* window);
    ~WaylandShmWindow();
    WaylandShmWindow(const WaylandShmWindow&) = delete;
    WaylandShmWindow& operator=(const WaylandShmWindow&) = delete;

    // The window is now w x h pixels (SDL took the compositor's new size): the picture made that
    // size at once, the frame drawn whole (black before the first) and committed, in flight or not.
    void resized(DamageRenderer& renderer, const DisplayFrame* last, int w, int h, ScaleMode mode);
    // The frame at w x h pixels (the size resized() set) through the renderer into a free buffer,
    // its changed rectangles committed; false when it was not drawn (a commit still in flight, or
    // every buffer held): it is owed, and can be drawn once the compositor's answer has come in.
    bool present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode);
    // Nothing to do: the compositor keeps the surface's picture itself.
    void send_all() {}
    // Around SDL's event pump: SDL's whole-surface damage stopped (see above); after it, what SDL
    // and the decorations (subsurfaces of SDL's surface) answered the compositor committed when no
    // frame took it along lately.
    void window_events_coming();
    void window_events_taken();
    // Reads the connection itself until the last commit was shown (its frame callback came), at
    // most timeout_ms; false when it was not (a test's wait: SDL's events are left to SDL).
    bool wait_until_shown(int timeout_ms);
    // Has SDL's connection anything for SDL? What came in is read, ours taken at once (the frame
    // callbacks and releases come after every frame): far cheaper than SDL's event pump. Then
    // nothing is left in SDL's queue unread by it; and the socket, to wait on.
    bool window_events_waiting();
    bool window_events_queued() const { return false; }
    int window_events_fd() const;
    // True while a commit is in flight (read from any thread): a frame that comes meanwhile need
    // not wake the window's thread, which draws the newest when the compositor's answer comes.
    const std::atomic<bool>& frame_in_flight() const;

    struct Connection;

private:
    explicit WaylandShmWindow(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> c_;
};

// While one lives, SDL makes its windows with a stand-in EGL (egl_stub.cpp here) instead of the
// system's: SDL 2 gives every Wayland window an EGL surface, which without a GPU starts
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
