#include "platform/host/display_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>

#include "platform/dos.h"
#include "platform/host/settings.h"

#if ZENOLITH_X11
#include <X11/Xlib.h>
#endif

namespace {

std::atomic<bool> lost{false};

#if ZENOLITH_X11
Display* watched = nullptr;

// The connection broke: say so once and end the run as a closed window does. Returning lets
// Xlib's call fail and every later call on this display do nothing.
void connection_lost(Display* display, void*)
{
    if (lost.exchange(true)) return;
    std::fprintf(stderr, "The display went away (X server %s); the run ends as if the window was closed.\n",
                 printable(DisplayString(display)).c_str());
    request_console_break();
}

// Xlib's own handler prints and exits before the display's exit handler is reached; this one only
// hands over to it (a display we do not watch still ends the process there, as Xlib would).
int io_error(Display* display)
{
    if (display != watched) std::fprintf(stderr, "X connection to %s broken\n", printable(DisplayString(display)).c_str());
    return 0;
}
#endif

} // namespace

void watch_display_connection(SDL_Window* window)
{
#if ZENOLITH_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return;
    watched = info.info.x11.display;
    XSetIOErrorHandler(io_error);
    XSetIOErrorExitHandler(watched, connection_lost, nullptr);
#else
    (void)window;
#endif
}

bool display_connection_lost() { return lost.load(); }
