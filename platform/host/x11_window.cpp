#include "platform/host/x11_window.h"

#include <SDL_syswm.h>

#include <algorithm>

#if ZENOLITH_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

void place_window_without_window_manager(SDL_Window* window, bool full, int windowed_w, int windowed_h)
{
#if ZENOLITH_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    // An EWMH window manager names its window on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                           &format, &items, &after, &data);
        if (data) XFree(data);
        if (got == Success && type == XA_WINDOW && items > 0) return;
    }
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds) != 0) return;
    if (full) {
        XMoveResizeWindow(display, xwindow, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                          static_cast<unsigned>(bounds.h));
        XRaiseWindow(display, xwindow);
    } else {
        const int w = windowed_w, h = windowed_h;
        XMoveResizeWindow(display, xwindow, bounds.x + (bounds.w - w) / 2, bounds.y + (bounds.h - h) / 2,
                          static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    XSync(display, False);
#else
    (void)window;
    (void)full;
    (void)windowed_w;
    (void)windowed_h;
#endif
}

