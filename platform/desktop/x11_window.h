// The window's X11 side, kept apart from the window's code: Xlib's headers define names like
// KeyPress and None.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/render/damage_render.h"

// Full screen on an X server without a window manager (Xvfb, a bare X session): nobody carries out
// SDL's request, so the window would keep its size while SDL lays the picture out for the screen.
// With no window manager, moves and sizes the window itself: over the whole display (full), or
// back to its windowed size in the middle. Does nothing elsewhere (a window manager, Wayland).
void place_window_without_window_manager(SDL_Window* window, bool full, int windowed_w, int windowed_h);

// The window's picture on a local X server, written by us into an image in shared memory (MIT-SHM)
// on SDL's own X window, through a connection of our own: the changed rectangles go as one put
// clipped to them, and nothing waits for the server then. Only before the image is written again
// is the server's word awaited that it has read it (long come by the next frame). No SDL window
// surface is made.
class X11ShmWindow {
public:
    // How the server's word comes: a pixel it fills in our segment after each put, where it can
    // (x86, pixmaps in shared memory), else a completion event for each put; or the events always.
    enum class ReadWord { best, completion_events };
    // Null where that cannot be: not X11, a remote display, no MIT-SHM, a visual other than 24-bit
    // 0xRRGGBB, or the server refuses the shared memory. The window then uses SDL's surface.
    static std::unique_ptr<X11ShmWindow> open(SDL_Window* window, ReadWord word = ReadWord::best);
    ~X11ShmWindow();
    X11ShmWindow(const X11ShmWindow&) = delete;
    X11ShmWindow& operator=(const X11ShmWindow&) = delete;

    // The image at w x h 0x00RRGGBB pixels (pitch pixels a line), to be written and sent; made
    // anew when the size changed (fresh: nothing of it was drawn yet). Null when the server is
    // still reading the last one after a few milliseconds: the frame is skipped.
    std::uint32_t* begin(int w, int h, std::size_t& pitch, bool& fresh);
    // Sends these rectangles of the image (as begin() left it, written) to the window.
    void send(const DamageRect* rects, int count);
    // Sends the whole image again (the window was uncovered); nothing before a first begin().
    void send_all();
    // The frame at w x h through the renderer (begin(), update, send()); false when it was skipped.
    bool present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode);
    // Waits until the server has read all that was sent, at most timeout_ms; false when it has not.
    bool wait_until_read(int timeout_ms);
    // Does the server's word come as the pixel (not as events)?
    bool word_by_pixel() const;
    // Has SDL's own connection anything for SDL to take (input, window events)? A look at its
    // socket and Xlib's queue, far cheaper than SDL's event pump.
    bool window_events_waiting() const;
    // Only Xlib's queue of it (no look at the socket); and the socket, to wait on.
    bool window_events_queued() const;
    int window_events_fd() const;

    struct Connection;

private:
    explicit X11ShmWindow(std::unique_ptr<Connection> x);
    void free_image();
    std::unique_ptr<Connection> x_;
};
