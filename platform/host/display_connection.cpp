#include "platform/host/display_connection.h"

#include <atomic>
#include <cstdio>

#include "platform/dos.h"
#include "platform/host/settings.h"

#if ZENOLITH_X11
#include <X11/Xlib.h>
#include <dlfcn.h>
#endif

namespace {

std::atomic<bool> lost{false};

#if ZENOLITH_X11
// A connection broke: say so once and end the run as a closed window does. Returning lets Xlib's
// call fail, and every later call on that connection do nothing.
void connection_lost(Display* display, void*)
{
    if (lost.exchange(true)) return;
    std::fprintf(stderr, "The display went away (X server %s); the run ends as if the window was closed.\n",
                 printable(DisplayString(display)).c_str());
    request_console_break();
}

// Xlib's own handler prints and exits before the connection's exit handler is reached; ours only
// hands over to it.
int quiet_io_error(Display*) { return 0; }
#endif

} // namespace

bool display_connection_lost() { return lost.load(); }

#if ZENOLITH_X11
extern "C" Display* XOpenDisplay(const char* name)
{
    using Open = Display* (*)(const char*);
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    Display* display = open ? open(name) : nullptr;
    if (display) {
        XSetIOErrorHandler(quiet_io_error);
        XSetIOErrorExitHandler(display, connection_lost, nullptr);
    }
    return display;
}
#endif
