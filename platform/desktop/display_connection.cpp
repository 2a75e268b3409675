#include "platform/desktop/display_connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/machine/dos/dos.h"
#include "platform/settings/settings.h"

#if ZENOLITH_X11
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/socket.h>
#endif

namespace {

std::atomic<bool> lost{false};
std::atomic<bool> cut{false};

#if ZENOLITH_X11
// The connections this process opened (SDL opens two), and their sockets.
constexpr int max_connections = 8;
std::atomic<int> connection_fds[max_connections];
std::atomic<int> connections{0};

// A connection broke: say so once and end the run as a closed window does. Returning lets Xlib's
// call fail, and every later call on that connection do nothing.
void connection_lost(Display* display, void*)
{
    if (lost.exchange(true)) return;
    std::fprintf(stderr,
                 cut ? "The display stopped answering (X server %s); the run ends as if the window was closed.\n"
                     : "The display went away (X server %s); the run ends as if the window was closed.\n",
                 printable(DisplayString(display)).c_str());
    request_console_break();
}

// Xlib's own handler prints and exits before the connection's exit handler is reached; ours only
// hands over to it.
int quiet_io_error(Display*) { return 0; }
#endif

} // namespace

bool display_connection_lost() { return lost.load(); }

void display_connection_broke(_XDisplay* display)
{
#if ZENOLITH_X11
    connection_lost(display, nullptr);
#else
    (void)display;
#endif
}

#if ZENOLITH_X11
extern "C" Display* XOpenDisplay(const char* name)
{
    using Open = Display* (*)(const char*);
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    Display* display = open ? open(name) : nullptr;
    if (display) {
        XSetIOErrorHandler(quiet_io_error);
        XSetIOErrorExitHandler(display, connection_lost, nullptr);
        const int slot = connections.fetch_add(1);
        if (slot < max_connections) connection_fds[slot] = ConnectionNumber(display);
    }
    return display;
}
#endif

void cut_display_connections()
{
#if ZENOLITH_X11
    cut = true;
    // Whoever waits on a socket wakes to its end, and Xlib takes it for a server gone.
    for (int i = 0; i < connections && i < max_connections; ++i) shutdown(connection_fds[i], SHUT_RDWR);
#endif
}

DisplayDeadline::DisplayDeadline()
    : watch_([this] {
          std::unique_lock<std::mutex> guard(lock_);
          if (!done_.wait_for(guard, std::chrono::seconds(2), [this] { return over_; })) cut_display_connections();
      })
{
}

DisplayDeadline::~DisplayDeadline()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        over_ = true;
    }
    done_.notify_all();
    watch_.join();
}
