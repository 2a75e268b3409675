#include "platform/desktop/x11_window.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/desktop/display_connection.h"

#if ZENOLITH_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif
#if ZENOLITH_XSHM
#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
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


// ---- The picture through MIT-SHM -----------------------------------------------------------

#if ZENOLITH_XSHM
// Our connection is driven through XCB (Xlib only opens and closes it): a frame is a few requests
// written with one flush.
//
// That the server has read the image: after each put the server fills one pixel of a pixmap of
// its own in our shared segment with the put's number (a second GC's foreground). It takes our
// requests in order, so once that pixel holds the number the put before it was read, and nothing
// comes back over the socket (no event for the server to write, nor for us to read). That needs
// pixmaps in shared memory, and a processor that keeps the server's reads of the image before its
// later write of the pixel (x86); elsewhere the put asks for the server's completion event.
struct X11ShmWindow::Connection {
    Display* sdl_display = nullptr;   // SDL's, only looked at
    Display* display = nullptr;
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 24;
    std::uint8_t completion = 0;   // the type of the event that says a put was read
    xcb_shm_seg_t segment = 0;
    std::uint32_t* pixels = nullptr;
    std::size_t pitch = 0;   // pixels a line
    int w = 0, h = 0;
    int unread = 0;   // puts the server has not said it read (completion events)
    bool clipped = false;
    std::vector<xcb_rectangle_t> rects;
    // The pixel that tells the last put the server read (markers), and the number of the last sent.
    bool markers = false;
    xcb_gcontext_t marker_gc = 0;
    xcb_pixmap_t marker = 0;
    const std::uint32_t* marker_pixel = nullptr;
    std::uint32_t sent = 0;   // 24 bits, wrapping
    unsigned frames_since_drain = 0;

    bool all_read() const
    {
        if (!markers || !marker_pixel) return unread <= 0;
        return (std::atomic_ref<const std::uint32_t>(*marker_pixel).load(std::memory_order_acquire) & 0xffffff) == sent;
    }
    // Takes whatever the server sent (errors, the events every client gets), counting completions:
    // one read of the socket. It also finds a connection that broke.
    void drain()
    {
        bool read = false;
        while (xcb_generic_event_t* event = read ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c)) {
            read = true;
            if ((event->response_type & 0x7f) == completion) --unread;
            std::free(event);
        }
        if (unread < 0) unread = 0;
    }

    // Is the connection still there? When XCB finds it broken, the run ends as on any lost display.
    bool alive()
    {
        if (display_connection_lost()) return false;
        if (!xcb_connection_has_error(c)) return true;
        display_connection_broke(display);
        return false;
    }
};

namespace {

X11ShmWindow::Connection* connection_left = nullptr;   // one that was gone at the end

// A w x h image in a new shared segment the server has attached; false when it cannot be.
bool shared_image(X11ShmWindow::Connection& x, int w, int h)
{
    const std::size_t pitch = static_cast<std::size_t>(w);   // 32-bit pixels, lines padded to 32 bits
    const std::size_t marker_at = (pitch * 4 * static_cast<std::size_t>(h) + 63) / 64 * 64;
    const int id = shmget(IPC_PRIVATE, marker_at + (x.markers ? 64 : 0), IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    // The server may refuse the segment (another machine's, or another IPC namespace's): asked once,
    // with the answer awaited.
    const xcb_shm_seg_t segment = xcb_generate_id(x.c);
    // With markers the server writes the marker's pixel into it.
    xcb_generic_error_t* error =
        xcb_request_check(x.c, xcb_shm_attach_checked(x.c, segment, static_cast<std::uint32_t>(id), x.markers ? 0 : 1));
    // Gone once both sides let go of it (no segment is left behind, whatever happens).
    shmctl(id, IPC_RMID, nullptr);
    bool refused = error != nullptr;
    std::free(error);
    if (!refused && x.markers) {
        auto* pixel = reinterpret_cast<std::uint32_t*>(static_cast<char*>(address) + marker_at);
        *pixel = x.sent;   // nothing unread
        x.marker = xcb_generate_id(x.c);
        error = xcb_request_check(x.c, xcb_shm_create_pixmap_checked(x.c, x.marker, x.window, 1, 1, x.depth, segment,
                                                                     static_cast<std::uint32_t>(marker_at)));
        if (error) {
            // No pixmap in it after all: the puts ask for completion events instead.
            x.markers = false;
            x.marker = 0;
        } else {
            x.marker_pixel = pixel;
        }
        std::free(error);
    }
    if (refused || !x.alive()) {
        shmdt(address);
        return false;
    }
    x.segment = segment;
    x.pixels = static_cast<std::uint32_t*>(address);
    x.pitch = pitch;
    x.w = w;
    x.h = h;
    return true;
}

// The visual of id on the server's screens, and whether its pixels are 0x00RRGGBB as they are
// (Xvfb's default visual is DirectColor, its maps straight through).
bool plain_rgb_visual(xcb_connection_t* c, xcb_visualid_t id, std::uint8_t depth)
{
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                           v.data->red_mask == 0xff0000 && v.data->green_mask == 0x00ff00 && v.data->blue_mask == 0x0000ff;
        }
    return false;
}

// Are depth-24 images 32-bit pixels in this machine's byte order, lines padded to 32 bits?
bool plain_32_bit_images(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const bool little = std::endian::native == std::endian::little;
    if (setup->image_byte_order != (little ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST)) return false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24) return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    return false;
}

template <class Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
};

} // namespace

std::unique_ptr<X11ShmWindow> X11ShmWindow::open(SDL_Window* window, ReadWord word)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    // Shared memory only with a server on this machine (a local socket).
    const char* name = DisplayString(info.info.x11.display);
    if (!name || (std::strncmp(name, ":", 1) != 0 && std::strncmp(name, "unix:", 5) != 0)) return nullptr;
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(name);
    if (!x->display) return nullptr;
    x->c = XGetXCBConnection(x->display);
    XSetEventQueueOwner(x->display, XCBOwnsEventQueue);
    x->sdl_display = info.info.x11.display;
    x->window = static_cast<xcb_window_t>(info.info.x11.window);
    xcb_connection_t* c = x->c;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    bool usable = shm && shm->present;
    if (usable) {
        const auto version = xcb_shm_query_version(c);
        const auto attributes = xcb_get_window_attributes(c, x->window);
        const auto geometry = xcb_get_geometry(c, x->window);
        const Freed<xcb_shm_query_version_reply_t> v{xcb_shm_query_version_reply(c, version, nullptr)};
        const Freed<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(c, attributes, nullptr)};
        const Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, geometry, nullptr)};
        usable = v.reply && a.reply && g.reply && g.reply->depth == 24 && plain_32_bit_images(c) &&
                 plain_rgb_visual(c, a.reply->visual, g.reply->depth);
#if defined(__x86_64__) || defined(__i386__)
        x->markers = usable && v.reply->shared_pixmaps && word == ReadWord::best;
#else
        (void)word;
#endif
    }
    if (usable) {
        x->completion = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
        x->gc = xcb_generate_id(c);
        const std::uint32_t no_exposures = 0;
        xcb_create_gc(c, x->gc, x->window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
        if (x->markers) {
            x->marker_gc = xcb_generate_id(c);
            xcb_create_gc(c, x->marker_gc, x->window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        usable = shared_image(*x, std::max(w, 1), std::max(h, 1));
    }
    if (!usable) {
        if (!display_connection_lost()) XCloseDisplay(x->display);
        return nullptr;
    }
    return std::unique_ptr<X11ShmWindow>(new X11ShmWindow(std::move(x)));
}

X11ShmWindow::X11ShmWindow(std::unique_ptr<Connection> x) : x_(std::move(x)) {}

X11ShmWindow::~X11ShmWindow()
{
    free_image();
    if (display_connection_lost()) {
        // Nothing more goes through a connection that is gone: it is left as it is, to the end.
        connection_left = x_.release();
        return;
    }
    xcb_free_gc(x_->c, x_->gc);
    if (x_->marker_gc) xcb_free_gc(x_->c, x_->marker_gc);
    XCloseDisplay(x_->display);
}

void X11ShmWindow::free_image()
{
    if (!x_->pixels) return;
    if (!display_connection_lost()) {
        if (x_->marker) xcb_free_pixmap(x_->c, x_->marker);
        xcb_shm_detach(x_->c, x_->segment);   // after the puts before it
    }
    x_->marker = 0;
    x_->marker_pixel = nullptr;
    shmdt(x_->pixels);
    x_->pixels = nullptr;
    x_->w = x_->h = 0;
}

bool X11ShmWindow::word_by_pixel() const { return x_->markers; }

bool X11ShmWindow::wait_until_read(int timeout_ms)
{
    Connection& x = *x_;
    if (x.all_read()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        x.drain();
        if (x.all_read()) {
            x.unread = 0;
            return true;
        }
        if (!x.alive()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (x.markers) {
            // Nothing to wait on: a look every 200 microseconds (only when the server lags).
            std::this_thread::sleep_for(std::min(left, std::chrono::microseconds(200)));
        } else {
            pollfd p{xcb_get_file_descriptor(x.c), POLLIN, 0};
            poll(&p, 1, static_cast<int>((left.count() + 999) / 1000));
        }
    }
}

std::uint32_t* X11ShmWindow::begin(int w, int h, std::size_t& pitch, bool& fresh)
{
    fresh = false;
    if (w <= 0 || h <= 0 || display_connection_lost()) return nullptr;
    // With markers nothing comes back to read but the rare event, taken now and then.
    if (x_->markers && ++x_->frames_since_drain >= 256) {
        x_->frames_since_drain = 0;
        x_->drain();
    }
    if (!wait_until_read(4)) return nullptr;
    if (w != x_->w || h != x_->h) {
        free_image();
        if (!shared_image(*x_, w, h)) return nullptr;
        fresh = true;
    }
    pitch = x_->pitch;
    return x_->pixels;
}

void X11ShmWindow::send(const DamageRect* rects, int count)
{
    Connection& x = *x_;
    if (!x.pixels || count <= 0 || !x.alive()) return;
    int left = x.w, top = x.h, right = 0, bottom = 0;
    x.rects.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const DamageRect& r = rects[i];
        x.rects[static_cast<std::size_t>(i)] = xcb_rectangle_t{static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                                               static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h)};
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.w);
        bottom = std::max(bottom, r.y + r.h);
    }
    if (count > 1) {
        // One put of the rectangles' bounds, clipped to them: the server copies just those.
        xcb_set_clip_rectangles(x.c, XCB_CLIP_ORDERING_UNSORTED, x.gc, 0, 0, static_cast<std::uint32_t>(count), x.rects.data());
        x.clipped = true;
    } else if (x.clipped) {
        const std::uint32_t none = XCB_NONE;
        xcb_change_gc(x.c, x.gc, XCB_GC_CLIP_MASK, &none);
        x.clipped = false;
    }
    xcb_shm_put_image(x.c, x.window, x.gc, static_cast<std::uint16_t>(x.w), static_cast<std::uint16_t>(x.h),
                      static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top), static_cast<std::uint16_t>(right - left),
                      static_cast<std::uint16_t>(bottom - top), static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                      x.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, x.markers ? 0 : 1, x.segment, 0);
    if (x.markers) {
        x.sent = (x.sent + 1) & 0xffffff;
        xcb_change_gc(x.c, x.marker_gc, XCB_GC_FOREGROUND, &x.sent);
        const xcb_rectangle_t pixel{0, 0, 1, 1};
        xcb_poly_fill_rectangle(x.c, x.marker, x.marker_gc, 1, &pixel);
    } else {
        ++x.unread;
    }
    if (xcb_flush(x.c) <= 0) x.alive();
}

void X11ShmWindow::send_all()
{
    if (!x_->pixels) return;
    const DamageRect all{0, 0, x_->w, x_->h};
    send(&all, 1);
}

bool X11ShmWindow::window_events_waiting() const
{
    if (XQLength(x_->sdl_display) > 0) return true;
    pollfd p{ConnectionNumber(x_->sdl_display), POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

bool X11ShmWindow::window_events_queued() const { return XQLength(x_->sdl_display) > 0; }

int X11ShmWindow::window_events_fd() const { return ConnectionNumber(x_->sdl_display); }

bool X11ShmWindow::present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode)
{
    std::size_t pitch = 0;
    bool fresh = false;
    std::uint32_t* pixels = begin(w, h, pitch, fresh);
    if (!pixels) return false;
    if (fresh) renderer.invalidate();
    // The rectangles cost the server little more than a box of its clip each.
    renderer.set_rect_cost(256);
    renderer.configure(w, h, mode);   // a new size redraws everything
    const std::vector<DamageRect>& damage = renderer.update(frame, pixels, pitch);
    if (!damage.empty()) send(damage.data(), static_cast<int>(damage.size()));
    return true;
}
#else
struct X11ShmWindow::Connection {};
std::unique_ptr<X11ShmWindow> X11ShmWindow::open(SDL_Window*, ReadWord) { return nullptr; }
X11ShmWindow::~X11ShmWindow() = default;
std::uint32_t* X11ShmWindow::begin(int, int, std::size_t&, bool&) { return nullptr; }
void X11ShmWindow::send(const DamageRect*, int) {}
void X11ShmWindow::send_all() {}
bool X11ShmWindow::present(DamageRenderer&, const DisplayFrame&, int, int, ScaleMode) { return false; }
bool X11ShmWindow::wait_until_read(int) { return false; }
bool X11ShmWindow::word_by_pixel() const { return false; }
bool X11ShmWindow::window_events_waiting() const { return true; }
bool X11ShmWindow::window_events_queued() const { return true; }
int X11ShmWindow::window_events_fd() const { return -1; }
#endif
