/*
 * Shows the picture in an X11 window through memory shared with the server, so the pixels need not
 * travel through the connection. open() makes a second connection to the display SDL uses and
 * gives null when the server or its pixel format does not suit. For each frame present() gets the
 * memory from begin(), lets the renderer redraw what changed, and hands the rectangles to send().
 * The server reads the memory later, so begin() first waits for its completion event. A separate
 * function places the window when no window manager runs.
 */
#include "platform/host/x11_window.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/host/display_connection.h"

#if ZENOLITH_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif
#if ZENOLITH_XSHM
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

void place_window_without_window_manager(SDL_Window* window, bool full, int windowed_w, int windowed_h)
{
#if ZENOLITH_X11
    SDL_SysWMinfo info;
    // SDL fills the structure only when it carries the version the caller was built with.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    // An EWMH window manager names its window on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    // The name was looked up without creating it, so None means that no client has used it on this
    // server, and there is no such window manager.
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                           &format, &items, &after, &data);
        if (data) XFree(data);
        // Only the presence of a window id counts, not its value. A window manager is running, and
        // the placing is left to it.
        if (got == Success && type == XA_WINDOW && items > 0) return;
    }
    SDL_Rect bounds{0, 0, 0, 0};
    // The display index is negative when SDL cannot tell it; the first display is used then.
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds) != 0) return;
    if (full) {
        XMoveResizeWindow(display, xwindow, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                          static_cast<unsigned>(bounds.h));
        XRaiseWindow(display, xwindow);
    } else {
        const int w = windowed_w, h = windowed_h;
        // Centred on its display: a 1280x960 window on a 1920x1080 display at 0,0 goes to 320,60.
        XMoveResizeWindow(display, xwindow, bounds.x + (bounds.w - w) / 2, bounds.y + (bounds.h - h) / 2,
                          static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    // Waits until the server has carried out the move, so the new place holds on return.
    XSync(display, False);
#else
    (void)window;
    (void)full;
    (void)windowed_w;
    (void)windowed_h;
#endif
}


// ---- The picture through MIT-SHM -----------------------------------------------------------

#if ZENOLITH_XSHM
struct X11ShmWindow::Connection {
    Display* sdl_display = nullptr;   // SDL's, only looked at
    // Our own connection. The completion events arrive here, apart from the events SDL reads.
    Display* display = nullptr;
    // SDL's window, known by its id on both connections and never destroyed here.
    Window window = 0;
    Visual* visual = nullptr;
    GC gc = nullptr;
    int completion = 0;   // the type of the event that says a put was read
    XImage* image = nullptr;
    // The image keeps a pointer to this, so it must not move while the image lives.
    XShmSegmentInfo segment{};
    int w = 0, h = 0;
    int unread = 0;   // puts the server has not said it read
    // The graphics context still holds a clip from an earlier put.
    bool clipped = false;
    std::vector<XRectangle> rects;
};

namespace {

X11ShmWindow::Connection* connection_left = nullptr;   // one that was gone at the end

bool attach_refused = false;
// Stands in for Xlib's default handler, which would end the process on an error. Xlib ignores the
// value returned.
int refuse_attach(Display*, XErrorEvent*)
{
    attach_refused = true;
    return 0;
}

// A w x h image in a new shared segment the server has attached; null when it cannot be.
XImage* shared_image(X11ShmWindow::Connection& x, int w, int h)
{
    XShmSegmentInfo& s = x.segment;
    s = XShmSegmentInfo{};
    // Made without pixels, to learn the row length the server wants before the segment is sized.
    XImage* image = XShmCreateImage(x.display, x.visual, 24, ZPixmap, nullptr, &s, static_cast<unsigned>(w),
                                    static_cast<unsigned>(h));
    if (!image) return nullptr;
    const bool little = std::endian::native == std::endian::little;
    // The renderer writes whole 32-bit pixels in this machine's byte order, so any other layout is
    // turned down, as are rows that are not a whole number of pixels.
    if (image->bits_per_pixel != 32 || image->byte_order != (little ? LSBFirst : MSBFirst) || image->bytes_per_line % 4) {
        XDestroyImage(image);
        return nullptr;
    }
    // Sized by the row length, not the width: rows of 5120 bytes and 960 lines take 4,915,200
    // bytes. Only the same user may attach it.
    s.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (s.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    s.shmaddr = static_cast<char*>(shmat(s.shmid, nullptr, 0));
    // shmat reports failure with -1, not null. The segment is not yet marked for removal here, so
    // it must be removed by hand.
    if (s.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(s.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return nullptr;
    }
    s.readOnly = True;
    image->data = s.shmaddr;
    // The server may refuse the segment (another machine's, or another IPC namespace's): asked once,
    // with the answer awaited.
    attach_refused = false;
    XErrorHandler before = XSetErrorHandler(refuse_attach);
    const Status sent = XShmAttach(x.display, &s);
    // X errors come back later than the request. Without this round trip a refusal would reach the
    // handler that is put back on the next line.
    XSync(x.display, False);
    XSetErrorHandler(before);
    // Gone once both sides let go of it (no segment is left behind, whatever happens).
    shmctl(s.shmid, IPC_RMID, nullptr);
    if (!sent || attach_refused || display_connection_lost()) {
        shmdt(s.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

} // namespace

std::unique_ptr<X11ShmWindow> X11ShmWindow::open(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    // Shared memory only with a server on this machine (a local socket).
    const char* name = DisplayString(info.info.x11.display);
    // ":0" and "unix:0" pass; a name with a host before the colon, such as "localhost:10.0", does
    // not, even if it leads back to this machine.
    if (!name || (std::strncmp(name, ":", 1) != 0 && std::strncmp(name, "unix:", 5) != 0)) return nullptr;
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(name);
    if (!x->display) return nullptr;
    x->sdl_display = info.info.x11.display;
    x->window = info.info.x11.window;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    XWindowAttributes a{};
    // 0x00RRGGBB pixels as they are (Xvfb's default visual is DirectColor, its maps straight through).
    bool usable = XShmQueryVersion(x->display, &major, &minor, &pixmaps) &&
                  XGetWindowAttributes(x->display, x->window, &a) && a.depth == 24 && a.visual &&
                  (a.visual->c_class == TrueColor || a.visual->c_class == DirectColor) && a.visual->red_mask == 0xff0000 &&
                  a.visual->green_mask == 0x00ff00 && a.visual->blue_mask == 0x0000ff;
    if (usable) {
        x->visual = a.visual;
        // The server gives each extension its event numbers at run time, so the type is worked out
        // from the base.
        x->completion = XShmGetEventBase(x->display) + ShmCompletion;
        XGCValues values{};
        values.graphics_exposures = False;
        x->gc = XCreateGC(x->display, x->window, GCGraphicsExposures, &values);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // Made already here, so that a server that refuses the segment is found out before open()
        // succeeds. A later size gets a new image in begin().
        x->image = shared_image(*x, std::max(w, 1), std::max(h, 1));
        usable = x->gc && x->image;
        if (usable) {
            x->w = x->image->width;
            x->h = x->image->height;
        }
    }
    if (!usable) {
        // On a lost connection even the freeing calls are left out.
        if (!display_connection_lost()) {
            if (x->gc) XFreeGC(x->display, x->gc);
            XCloseDisplay(x->display);
        }
        return nullptr;
    }
    return std::unique_ptr<X11ShmWindow>(new X11ShmWindow(std::move(x)));
}

X11ShmWindow::X11ShmWindow(std::unique_ptr<Connection> x) : x_(std::move(x)) {}

X11ShmWindow::~X11ShmWindow()
{
    // The image goes first, as its detach request still needs the connection.
    free_image();
    if (display_connection_lost()) {
        // Nothing more goes through a connection that is gone: it is left as it is, to the end.
        connection_left = x_.release();
        return;
    }
    XFreeGC(x_->display, x_->gc);
    XCloseDisplay(x_->display);
}

void X11ShmWindow::free_image()
{
    if (!x_->image) return;
    // The server handles one connection's requests in order, so a put sent earlier is read before
    // the segment is let go.
    if (!display_connection_lost()) XShmDetach(x_->display, &x_->segment);   // after the puts before it
    shmdt(x_->segment.shmaddr);
    x_->image->data = nullptr;
    XDestroyImage(x_->image);
    x_->image = nullptr;
    // The zero size makes the next begin() see a change and build a new image.
    x_->w = x_->h = 0;
}

// Counts off the completion events until no put is outstanding. False means that the time ran out
// or the connection was lost, and the memory may still be being read. Events that have already
// arrived are taken even with a timeout of zero.
bool X11ShmWindow::wait_until_read(int timeout_ms)
{
    Connection& x = *x_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Whatever came in (the events every client gets too, keyboard mappings say, are dropped).
        while (x.unread > 0 && XPending(x.display) > 0) {
            XEvent event;
            XNextEvent(x.display, &event);
            if (event.type == x.completion) --x.unread;
        }
        if (x.unread <= 0) {
            x.unread = 0;
            return true;
        }
        if (display_connection_lost()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as none.
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(x.display), POLLIN, 0};
        // The result is not needed: after data, a timeout or a signal the loop looks at the queue
        // and the clock again.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

std::uint32_t* X11ShmWindow::begin(int w, int h, std::size_t& pitch, bool& fresh)
{
    fresh = false;
    // A slow server costs at most about 4 ms here; the caller then gets null and nothing is drawn.
    // Writing anyway could show half of one picture and half of the next.
    if (w <= 0 || h <= 0 || display_connection_lost() || !wait_until_read(4)) return nullptr;
    if (w != x_->w || h != x_->h) {
        free_image();
        x_->image = shared_image(*x_, w, h);
        // The size is zero now, so the next call tries again.
        if (!x_->image) return nullptr;
        x_->w = w;
        x_->h = h;
        // New memory holds no earlier picture, and the caller must draw all of it.
        fresh = true;
    }
    // In pixels, not bytes: a row of 5120 bytes gives 1280.
    pitch = static_cast<std::size_t>(x_->image->bytes_per_line) / 4;
    return reinterpret_cast<std::uint32_t*>(x_->image->data);
}

void X11ShmWindow::send(const DamageRect* rects, int count)
{
    Connection& x = *x_;
    if (!x.image || count <= 0 || display_connection_lost()) return;
    // The bounds start inside out, so the first rectangle sets all four. Rectangles at 10,20 of
    // 30x40 and at 100,50 of 20x10 give 10,20 to 120,60, one put of 110x40.
    int left = x.w, top = x.h, right = 0, bottom = 0;
    x.rects.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const DamageRect& r = rects[i];
        // X rectangles have 16-bit fields, so the picture's coordinates must fit them.
        x.rects[static_cast<std::size_t>(i)] = XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                                                          static_cast<unsigned short>(r.w), static_cast<unsigned short>(r.h)};
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    if (count > 1) {
        // One put of the rectangles' bounds, clipped to them: the server copies just those.
        XSetClipRectangles(x.display, x.gc, 0, 0, x.rects.data(), count, Unsorted);
        x.clipped = true;
    } else if (x.clipped) {
        // The clip stays in the graphics context after a put. Left there, it would cut this single
        // rectangle to the old ones.
        XSetClipMask(x.display, x.gc, None);
        x.clipped = false;
    }
    // Image and window share their coordinates, so the source and target corners are the same. The
    // last argument asks for the completion event that wait_until_read counts.
    XShmPutImage(x.display, x.window, x.gc, x.image, left, top, left, top, static_cast<unsigned>(right - left),
                 static_cast<unsigned>(bottom - top), True);
    ++x.unread;
    // Sent now, as the request could otherwise sit in Xlib's buffer until the next frame.
    XFlush(x.display);
}

// Shows the image again as it stands, without drawing it anew.
void X11ShmWindow::send_all()
{
    if (!x_->image) return;
    const DamageRect all{0, 0, x_->w, x_->h};
    send(&all, 1);
}

bool X11ShmWindow::window_events_waiting() const
{
    // Events Xlib has already read no longer show on the socket, so its queue is looked at before
    // the poll.
    if (XQLength(x_->sdl_display) > 0) return true;
    pollfd p{ConnectionNumber(x_->sdl_display), POLLIN, 0};
    // An error or a hang-up counts as waiting too, not only data.
    return poll(&p, 1, 0) != 0;
}

bool X11ShmWindow::window_events_queued() const { return XQLength(x_->sdl_display) > 0; }

// For a caller's own poll. It should check window_events_queued() first, since queued events do
// not make the descriptor readable.
int X11ShmWindow::window_events_fd() const { return ConnectionNumber(x_->sdl_display); }

// False means that no memory could be had and nothing was drawn or sent; true also covers a frame
// in which nothing changed.
bool X11ShmWindow::present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode)
{
    std::size_t pitch = 0;
    bool fresh = false;
    std::uint32_t* pixels = begin(w, h, pitch, fresh);
    if (!pixels) return false;
    // The renderer draws only differences from what it drew before, and that is not in the new
    // memory.
    if (fresh) renderer.invalidate();
    // The rectangles cost the server little more than a box of its clip each.
    renderer.set_rect_cost(256);
    renderer.configure(w, h, mode);   // a new size redraws everything
    const std::vector<DamageRect>& damage = renderer.update(frame, pixels, pitch);
    // After this the memory belongs to the server until begin() has seen the put completed.
    if (!damage.empty()) send(damage.data(), static_cast<int>(damage.size()));
    return true;
}
#else
struct X11ShmWindow::Connection {};
// Without shared memory support open() gives null, and the rest only answers in a harmless way: no
// pixels, nothing presented, no descriptor.
std::unique_ptr<X11ShmWindow> X11ShmWindow::open(SDL_Window*) { return nullptr; }
X11ShmWindow::~X11ShmWindow() = default;
std::uint32_t* X11ShmWindow::begin(int, int, std::size_t&, bool&) { return nullptr; }
void X11ShmWindow::send(const DamageRect*, int) {}
void X11ShmWindow::send_all() {}
bool X11ShmWindow::present(DamageRenderer&, const DisplayFrame&, int, int, ScaleMode) { return false; }
bool X11ShmWindow::wait_until_read(int) { return false; }
bool X11ShmWindow::window_events_waiting() const { return true; }
bool X11ShmWindow::window_events_queued() const { return true; }
int X11ShmWindow::window_events_fd() const { return -1; }
#endif
