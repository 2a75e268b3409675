/*
 * Runs weston as a child process that draws into a window on a private X server, and reads that
 * window's pixels back through Xlib. The constructor forks, then polls until the Wayland socket
 * exists and the output can be read; only then does it set the name, so an empty name tells
 * callers that there is no compositor to use. The destructor kills and reaps the child if it is
 * still held. AsClient points the environment of the whole process at the compositor and restores
 * it afterwards, so its lifetime must enclose the code that connects as a client.
 */
#include "tests/support/nested_compositor.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#if ZENOLITH_TEST_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

// The X server's screen: wider than the output, so that its pointer (in the middle) is not over it.
std::string x_screen(int w, int h) { return std::to_string(w * 2 + 400) + "x" + std::to_string(h + 100) + "x24"; }

} // namespace

// The X server's screen is made from the output's size: the default 1000 x 700 gives 2400x800x24.
NestedCompositor::NestedCompositor(int w, int h) : w_(w), h_(h), x_(x_screen(w, h).c_str())
{
    // Without an X server nothing is forked: pid_ stays -1, name_ stays empty and the destructor
    // has nothing to end.
    if (x_.display().empty()) return;
    const std::string socket = "zenolith-test";
    const std::string width = "--width=" + std::to_string(w), height = "--height=" + std::to_string(h);
    const std::string socket_arg = "--socket=" + socket;
    // No configuration of the user's; never idle (it would fade the output to black).
    const char* argv[] = {"weston",           "--backend=x11-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
                          socket_arg.c_str(), width.c_str(),              height.c_str(), nullptr};
    // Taken before the fork so that the child can compare. If the parent died before prctl took
    // effect, the death signal would not come, but getppid would then differ and the child exits
    // by itself.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // It ends with the test even when the test is killed before it could end it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        // These changes are made after the fork, so they touch the child alone. Weston must see
        // the private X server and its own runtime folder, not the desktop session the tests run
        // in.
        setenv("DISPLAY", x_.display().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("WAYLAND_SOCKET");
        const std::string log = runtime_.file("weston.log");
        // Both streams share one log. Stderr is opened for appending so that it does not truncate
        // what stdout's opening has just created.
        if (!freopen("/dev/null", "r", stdin) || !freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr))
            _exit(127);
        execvp("weston", const_cast<char* const*>(argv));
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    // Ready once its socket is there and its output's window is up on the X server.
    const std::string path = runtime_.file(socket);
    // Up to 200 tries with 50 ms between them, so roughly ten seconds. After a timeout name_ is
    // empty but pid_ is kept, so the destructor still ends the child.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // The child has ended and waitpid has reaped it, so its PID may be reused; -1 keeps
            // the destructor from killing another process.
            pid_ = -1;
            break;
        }
        if (std::filesystem::exists(path) && !screen().empty()) {
            name_ = socket;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

NestedCompositor::~NestedCompositor()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this wait ends, and it leaves no zombie. The X server and
        // the runtime folder are members, destroyed after this body, so weston is gone before they
        // are.
        waitpid(pid_, nullptr, 0);
    }
}

// Each call opens and closes its own connection. The result is empty if a step fails, which the
// constructor uses as its sign that the output is not up yet.
std::vector<std::uint32_t> NestedCompositor::screen() const
{
    std::vector<std::uint32_t> pixels;
#if ZENOLITH_TEST_X11
    Display* d = XOpenDisplay(x_.display().c_str());
    if (!d) return pixels;
    // The output is the X server's one top-level window of its size.
    Window root = 0, parent = 0, *children = nullptr, output = 0;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !output; ++i) {
            XWindowAttributes a;
            // The window must be viewable as well as of the right size, since XGetImage on an
            // unmapped window is an X error.
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == w_ && a.height == h_)
                output = children[i];
        }
        if (children) XFree(children);
    }
    if (output) {
        if (XImage* image = XGetImage(d, output, 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_), AllPlanes, ZPixmap)) {
            // Other pixel layouts leave the result empty. The mask below clears the top byte, so
            // that pixels compare equal as plain 0x00RRGGBB values.
            if (image->bits_per_pixel == 32) {
                pixels.resize(static_cast<std::size_t>(w_) * h_);
                for (int y = 0; y < h_; ++y)
                    for (int x = 0; x < w_; ++x)
                        pixels[static_cast<std::size_t>(y) * w_ + x] =
                            static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(d);
#endif
    return pixels;
}

NestedCompositor::AsClient::AsClient(const NestedCompositor& compositor)
{
    // The returned flag tells a variable that was unset from one set to an empty string, which the
    // saved value alone cannot do.
    auto keep = [](const char* name, std::string& value) {
        const char* v = std::getenv(name);
        value = v ? v : "";
        return v != nullptr;
    };
    had_display_ = keep("DISPLAY", display_);
    had_wayland_ = keep("WAYLAND_DISPLAY", wayland_);
    had_runtime_ = keep("XDG_RUNTIME_DIR", runtime_);
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", compositor.name().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", compositor.runtime_dir().c_str(), 1);
}

NestedCompositor::AsClient::~AsClient()
{
    // A variable that did not exist before is removed again, not left behind as an empty one.
    auto put_back = [](const char* name, bool had, const std::string& value) {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    };
    put_back("DISPLAY", had_display_, display_);
    put_back("WAYLAND_DISPLAY", had_wayland_, wayland_);
    put_back("XDG_RUNTIME_DIR", had_runtime_, runtime_);
}
