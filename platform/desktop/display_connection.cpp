#include "platform/desktop/display_connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/machine/dos/dos.h"
#include "platform/settings/settings.h"

#include <sys/socket.h>

#if ZENOLITH_X11
#include <X11/Xlib.h>
#include <dlfcn.h>
#endif

namespace {

std::atomic<bool> lost{false};
std::atomic<bool> cut{false};

// Says once that the display is lost (what: the server and its name), and ends the run as a
// closed window does.
void say_lost(const std::string& what)
{
    if (lost.exchange(true)) return;
    std::fprintf(stderr, "The display %s (%s); the run ends as if the window was closed.\n",
                 cut ? "stopped answering" : "went away", what.c_str());
    request_console_break();
}

// Our Wayland connection's socket, and the compositor's name (set before the run's threads start).
std::atomic<int> wayland_fd{-1};
std::string wayland_name;

#if ZENOLITH_X11
// The connections this process opened (SDL opens two), and their sockets.
constexpr int max_connections = 8;
std::atomic<int> connection_fds[max_connections];
std::atomic<int> connections{0};

// A connection broke: say so once and end the run as a closed window does. Returning lets Xlib's
// call fail, and every later call on that connection do nothing.
void connection_lost(Display* display, void*) { say_lost("X server " + printable(DisplayString(display))); }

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

void wayland_connection_broke(const std::string& name, const std::string& why)
{
    if (why.empty() || cut) {
        say_lost("Wayland compositor " + printable(name));
        return;
    }
    if (lost.exchange(true)) return;
    std::fprintf(stderr, "The display ended the connection (Wayland compositor %s: %s); the run ends as if the window was closed.\n",
                 printable(name).c_str(), why.c_str());
    request_console_break();
}

void watch_wayland_connection(int fd, const std::string& name)
{
    wayland_name = name;
    wayland_fd = fd;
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
    cut = true;
#if ZENOLITH_X11
    // Whoever waits on a socket wakes to its end, and Xlib takes it for a server gone.
    for (int i = 0; i < connections && i < max_connections; ++i) shutdown(connection_fds[i], SHUT_RDWR);
#endif
    // A compositor's connection no library of ours watches: said here.
    if (wayland_fd >= 0) {
        shutdown(wayland_fd, SHUT_RDWR);
        say_lost("Wayland compositor " + printable(wayland_name));
    }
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
