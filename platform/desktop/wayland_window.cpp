#include "platform/desktop/wayland_window.h"

#include <SDL_syswm.h>

#include <cstdlib>
#include <string>

#include "platform/desktop/display_connection.h"

#if ZENOLITH_WAYLAND
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// The compositor as the user named it, for what we say about it.
std::string compositor_name()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

// Why the connection broke: empty when the compositor went away, else the error it ended it for.
std::string broken_because(wl_display* display)
{
    if (wl_display_get_error(display) != EPROTO) return "";
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
    return "error " + std::to_string(code) + " on " + (interface ? interface->name : "?");
}

// Is the connection broken? Said once, and the run ends as on any lost display.
bool broken(wl_display* display)
{
    if (display_connection_lost()) return true;
    if (wl_display_get_error(display) == 0) return false;
    wayland_connection_broke(compositor_name(), broken_because(display));
    return true;
}

} // namespace

// One buffer of a picture, in a shared memory file of its own.
struct PictureBuffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    std::size_t bytes = 0;
    bool held = false;   // attached and not yet released: the compositor may read it
    // Where it is behind the buffer committed last (what commits since it was written changed).
    bool behind_all = true;
    std::vector<DamageRect> behind;
};

struct WaylandShmWindow::Connection {
    SDL_Window* window = nullptr;
    wl_display* display = nullptr;     // SDL's
    wl_event_queue* queue = nullptr;   // ours: what answers our requests comes in on it
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
    bool damage_buffer = false;   // damage in the buffer's pixels (wl_surface version 4)
    wl_surface* sdl_surface = nullptr;   // SDL's: given its one picture, committed on the window's thread
    PictureBuffer base;                  // that picture: scale x scale black pixels
    int base_scale = 0;
    wl_surface* surface = nullptr;   // ours, over SDL's
    wl_subsurface* subsurface = nullptr;
    static constexpr int most_buffers = 3;
    PictureBuffer buffers[most_buffers];
    int count = 0;
    int w = 0, h = 0, scale = 1;
    PictureBuffer* front = nullptr;   // committed last
    wl_callback* in_flight = nullptr;   // the frame callback of the last commit, until it comes

    ~Connection()
    {
        // On a broken connection the requests go nowhere; the memory is ours all the same.
        if (in_flight) wl_callback_destroy(in_flight);
        free_buffers();
        if (subsurface) wl_subsurface_destroy(subsurface);
        if (surface) wl_surface_destroy(surface);
        free_buffer(base);
        if (shm) wl_shm_destroy(shm);
        if (subcompositor) wl_subcompositor_destroy(subcompositor);
        if (compositor) wl_compositor_destroy(compositor);
        if (queue) wl_event_queue_destroy(queue);
    }

    // A buffer the compositor still holds may go: it keeps what it has, and we never write it again.
    static void free_buffer(PictureBuffer& b)
    {
        if (b.buffer) wl_buffer_destroy(b.buffer);
        if (b.pixels) munmap(b.pixels, b.bytes);
        b = PictureBuffer{};
    }

    void free_buffers()
    {
        for (int i = 0; i < count; ++i) free_buffer(buffers[i]);
        count = 0;
        front = nullptr;
    }

    // b made a w x h buffer in a new shared memory file (zeros: black); false when it cannot be.
    bool make(PictureBuffer& b, int bw, int bh)
    {
        const std::size_t stride = static_cast<std::size_t>(bw) * 4;
        const std::size_t bytes = stride * static_cast<std::size_t>(bh);
        const int fd = memfd_create("zenolith-picture", MFD_CLOEXEC);
        if (fd < 0) return false;
        void* pixels = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
            pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes));
        b.buffer = wl_shm_pool_create_buffer(pool, 0, bw, bh, static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);   // the buffer keeps the memory
        close(fd);
        b.pixels = static_cast<std::uint32_t*>(pixels);
        b.bytes = bytes;
        return true;
    }

    // A new buffer of the picture at the current size (all behind); null when it cannot be.
    PictureBuffer* make_buffer()
    {
        if (count == most_buffers) return nullptr;
        PictureBuffer& b = buffers[count];
        if (!make(b, w, h)) return nullptr;
        ++count;
        static const wl_buffer_listener released = {[](void* data, wl_buffer*) { static_cast<PictureBuffer*>(data)->held = false; }};
        wl_buffer_add_listener(b.buffer, &released, &b);
        return &b;
    }

    // A buffer to write the next frame into: the front one where the compositor let it go (no
    // copy), another free one, or a new one; null when all are held.
    PictureBuffer* free_buffer()
    {
        if (front && !front->held) return front;
        for (int i = 0; i < count; ++i)
            if (!buffers[i].held) return &buffers[i];
        return make_buffer();
    }

    // Brings b up to the front buffer: what the commits since it was written changed, copied.
    void catch_up(PictureBuffer& b)
    {
        if (&b == front || !front) return;
        const std::size_t pitch = static_cast<std::size_t>(w);
        if (b.behind_all) {
            std::memcpy(b.pixels, front->pixels, b.bytes);
        } else {
            for (const DamageRect& r : b.behind)
                for (int y = r.y; y < r.y + r.h; ++y)
                    std::memcpy(b.pixels + y * pitch + r.x, front->pixels + y * pitch + r.x, static_cast<std::size_t>(r.w) * 4);
        }
        b.behind_all = false;
        b.behind.clear();
    }

    // b shown with these rectangles changed, the compositor asked to say when it wants the next.
    void commit(PictureBuffer& b, const DamageRect* rects, std::size_t n);

    // Takes what has come in on our queue (read by SDL's event pump): frame callbacks, releases.
    void take_answers() { wl_display_dispatch_queue_pending(display, queue); }
};

namespace {

void frame_shown(void* data, wl_callback* callback, std::uint32_t)
{
    auto* c = static_cast<WaylandShmWindow::Connection*>(data);
    if (c->in_flight == callback) c->in_flight = nullptr;
    wl_callback_destroy(callback);
}

const wl_callback_listener frame_listener = {frame_shown};

void global_added(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* c = static_cast<WaylandShmWindow::Connection*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && !c->shm) {
        c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !c->compositor) {
        const std::uint32_t v = std::min<std::uint32_t>(version, WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION);
        c->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, v));
        c->damage_buffer = v >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 && !c->subcompositor) {
        c->subcompositor = static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    }
}

void global_removed(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener = {global_added, global_removed};

} // namespace

void WaylandShmWindow::Connection::commit(PictureBuffer& b, const DamageRect* rects, std::size_t n)
{
    wl_surface_attach(surface, b.buffer, 0, 0);
    if (damage_buffer) {
        for (std::size_t i = 0; i < n; ++i) wl_surface_damage_buffer(surface, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    } else {
        wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);   // in the surface's units
    }
    if (in_flight) wl_callback_destroy(in_flight);   // a new size goes at once
    in_flight = wl_surface_frame(surface);
    wl_callback_add_listener(in_flight, &frame_listener, this);
    wl_surface_commit(surface);
    b.held = true;
    // The others fall behind by what changed.
    for (int i = 0; i < count; ++i) {
        PictureBuffer& other = buffers[i];
        if (&other == &b || other.behind_all) continue;
        if (other.behind.size() + n > static_cast<std::size_t>(DamageRenderer::max_rects))
            other.behind_all = true;
        else
            other.behind.insert(other.behind.end(), rects, rects + n);
    }
    front = &b;
    b.behind_all = false;
    b.behind.clear();
    if (wl_display_flush(display) < 0 && errno != EAGAIN) broken(display);
}

std::unique_ptr<WaylandShmWindow> WaylandShmWindow::open(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
    auto c = std::make_unique<Connection>();
    c->window = window;
    c->display = info.info.wl.display;
    c->sdl_surface = info.info.wl.surface;
    c->queue = wl_display_create_queue(c->display);
    if (!c->queue) return nullptr;
    // The globals we need, bound on our queue (SDL's bindings of them live on SDL's).
    auto* display = static_cast<wl_display*>(wl_proxy_create_wrapper(c->display));
    if (!display) return nullptr;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display), c->queue);
    wl_registry* registry = wl_display_get_registry(display);
    wl_proxy_wrapper_destroy(display);
    wl_registry_add_listener(registry, &registry_listener, c.get());
    wl_display_roundtrip_queue(c->display, c->queue);
    wl_registry_destroy(registry);
    if (!c->shm || !c->compositor || !c->subcompositor || broken(c->display)) return nullptr;
    c->surface = wl_compositor_create_surface(c->compositor);
    c->subsurface = wl_subcompositor_get_subsurface(c->subcompositor, c->surface, c->sdl_surface);
    wl_subsurface_set_desync(c->subsurface);   // our commits show without SDL's surface's
    // SDL takes the pointer on a surface that carries its tag, with its window as the user data:
    // ours carries both, so the pointer over the picture is SDL's as over its own surface.
    if (const char* const* tag = wl_proxy_get_tag(reinterpret_cast<wl_proxy*>(c->sdl_surface))) {
        wl_proxy_set_tag(reinterpret_cast<wl_proxy*>(c->surface), tag);
        wl_surface_set_user_data(c->surface, wl_surface_get_user_data(c->sdl_surface));
    }
    watch_wayland_connection(wl_display_get_fd(c->display), compositor_name());
    return std::unique_ptr<WaylandShmWindow>(new WaylandShmWindow(std::move(c)));
}

WaylandShmWindow::WaylandShmWindow(std::unique_ptr<Connection> c) : c_(std::move(c)) {}

WaylandShmWindow::~WaylandShmWindow() = default;

void WaylandShmWindow::resized(DamageRenderer& renderer, const DisplayFrame* last, int w, int h, ScaleMode mode)
{
    Connection& c = *c_;
    if (w <= 0 || h <= 0 || broken(c.display)) return;
    int units_w = 0, units_h = 0;
    SDL_GetWindowSize(c.window, &units_w, &units_h);
    const int scale = units_w > 0 ? std::max(1, w / units_w) : 1;   // SDL's buffer scale
    c.take_answers();
    if (w != c.w || h != c.h || scale != c.scale || !c.front) {
        c.free_buffers();
        c.w = w;
        c.h = h;
        c.scale = scale;
        renderer.invalidate();
        if (PictureBuffer* b = c.make_buffer()) {
            if (last) {
                renderer.configure(w, h, mode);
                renderer.update(*last, b->pixels, static_cast<std::size_t>(w));
            }
            wl_surface_set_buffer_scale(c.surface, scale);
            wl_region* opaque = wl_compositor_create_region(c.compositor);
            wl_region_add(opaque, 0, 0, w / scale, h / scale);
            wl_surface_set_opaque_region(c.surface, opaque);
            wl_region_destroy(opaque);
            const DamageRect all{0, 0, w, h};
            c.commit(*b, &all, 1);
        }
    }
    // SDL's surface: its one picture at the scale SDL gave it, and what SDL answered the
    // compositor (a new size, full screen) taking effect now that our surface has that size.
    if (c.base_scale != scale) {
        Connection::free_buffer(c.base);
        if (!c.make(c.base, scale, scale)) return;
        wl_surface_attach(c.sdl_surface, c.base.buffer, 0, 0);
        c.base_scale = scale;
    }
    window_events_taken();
}

void WaylandShmWindow::window_events_taken()
{
    Connection& c = *c_;
    if (!c.base.buffer || broken(c.display)) return;
    wl_surface_commit(c.sdl_surface);
    if (wl_display_flush(c.display) < 0 && errno != EAGAIN) broken(c.display);
}

bool WaylandShmWindow::present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode)
{
    Connection& c = *c_;
    if (w <= 0 || h <= 0 || broken(c.display)) return true;   // nothing to owe
    c.take_answers();
    if (c.in_flight || w != c.w || h != c.h) return false;
    PictureBuffer* b = c.free_buffer();
    if (!b) return false;
    c.catch_up(*b);
    // Each rectangle costs the compositor a box of its damage, and it copies only those.
    renderer.set_rect_cost(256);
    renderer.configure(w, h, mode);
    const std::vector<DamageRect>& damage = renderer.update(frame, b->pixels, static_cast<std::size_t>(w));
    if (!damage.empty()) c.commit(*b, damage.data(), damage.size());
    return true;
}

bool WaylandShmWindow::wait_until_shown(int timeout_ms)
{
    Connection& c = *c_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        c.take_answers();
        if (!c.in_flight) return true;
        if (broken(c.display)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (wl_display_prepare_read_queue(c.display, c.queue) != 0) continue;   // already queued
        wl_display_flush(c.display);
        pollfd p{wl_display_get_fd(c.display), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0)
            wl_display_read_events(c.display);
        else
            wl_display_cancel_read(c.display);
    }
}

int WaylandShmWindow::buffers() const { return c_->count; }

bool WaylandShmWindow::window_events_waiting() const
{
    pollfd p{wl_display_get_fd(c_->display), POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

int WaylandShmWindow::window_events_fd() const { return wl_display_get_fd(c_->display); }

extern const unsigned char egl_stub_image[];
extern const std::size_t egl_stub_image_size;

WaylandWindowWithoutGl::WaylandWindowWithoutGl()
{
    if (std::getenv("SDL_VIDEO_EGL_DRIVER") || std::getenv("SDL_VIDEO_GL_DRIVER")) return;
    fd_ = memfd_create("zenolith-egl-stub", MFD_CLOEXEC);
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < egl_stub_image_size) {
        const ssize_t n = write(fd_, egl_stub_image + done, egl_stub_image_size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done < egl_stub_image_size) {
        close(fd_);
        fd_ = -1;
        return;
    }
    // SDL loads an OpenGL library before EGL: the same stand-in for both.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    setenv("SDL_VIDEO_EGL_DRIVER", path.c_str(), 1);
    setenv("SDL_VIDEO_GL_DRIVER", path.c_str(), 1);
}

WaylandWindowWithoutGl::~WaylandWindowWithoutGl()
{
    if (fd_ < 0) return;
    unsetenv("SDL_VIDEO_EGL_DRIVER");
    unsetenv("SDL_VIDEO_GL_DRIVER");
    close(fd_);   // loaded by then, or not at all
}

bool wayland_connection_broken(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return false;
    return broken(info.info.wl.display);
}
#else
struct WaylandShmWindow::Connection {};
std::unique_ptr<WaylandShmWindow> WaylandShmWindow::open(SDL_Window*) { return nullptr; }
WaylandShmWindow::~WaylandShmWindow() = default;
void WaylandShmWindow::resized(DamageRenderer&, const DisplayFrame*, int, int, ScaleMode) {}
void WaylandShmWindow::window_events_taken() {}
bool WaylandShmWindow::present(DamageRenderer&, const DisplayFrame&, int, int, ScaleMode) { return true; }
bool WaylandShmWindow::wait_until_shown(int) { return false; }
int WaylandShmWindow::buffers() const { return 0; }
bool WaylandShmWindow::window_events_waiting() const { return true; }
int WaylandShmWindow::window_events_fd() const { return -1; }
WaylandWindowWithoutGl::WaylandWindowWithoutGl() {}
WaylandWindowWithoutGl::~WaylandWindowWithoutGl() {}
bool wayland_connection_broken(SDL_Window*) { return false; }
#endif
