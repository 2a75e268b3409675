#include "platform/desktop/wayland/wayland_window.h"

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

// A queue nobody dispatches: what SDL renews on it never comes back to SDL. One for the process,
// never destroyed (what is queued on it may come in until the end).
wl_event_queue* unread_queue(wl_display* display)
{
    static wl_event_queue* queue = wl_display_create_queue(display);
    return queue;
}

} // namespace

// One buffer of the picture, in a shared memory file of its own.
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
    wl_display* display = nullptr;     // SDL's
    wl_event_queue* queue = nullptr;   // ours: what answers our requests comes in on it
    wl_shm* shm = nullptr;
    wl_surface* sdl_surface = nullptr;   // SDL's own proxy of its surface
    wl_surface* surface = nullptr;       // the same surface, its answers to us on our queue
    bool damage_buffer = false;          // damage in the buffer's pixels (wl_surface version 4)
    static constexpr int most_buffers = 3;
    PictureBuffer buffers[most_buffers];
    int count = 0;
    int w = 0, h = 0;
    PictureBuffer* front = nullptr;      // committed last
    wl_callback* in_flight = nullptr;    // the frame callback of the last commit, until it comes
    std::atomic<bool> flying{false};     // in_flight, for other threads
    std::chrono::steady_clock::time_point last_commit;
    // SDL's whole-surface damage: frames committed so far, and whether it has stopped; whether
    // SDL's surface answers on the unread queue during this pump.
    long commits = 0;
    bool sdl_damage_stopped = false;
    bool ours_came_with_sdls = false;   // our callback came in with what SDL has to take now
    bool diverted = false;

    ~Connection()
    {
        // On a broken connection the requests go nowhere; the memory is ours all the same.
        if (in_flight) wl_callback_destroy(in_flight);
        free_buffers();
        if (surface) wl_proxy_wrapper_destroy(surface);
        if (shm) wl_shm_destroy(shm);
        if (queue) wl_event_queue_destroy(queue);
    }

    void free_buffers()
    {
        // A buffer the compositor still holds may go: it keeps what it has, and we never write it again.
        for (int i = 0; i < count; ++i) {
            PictureBuffer& b = buffers[i];
            wl_buffer_destroy(b.buffer);
            munmap(b.pixels, b.bytes);
            b = PictureBuffer{};
        }
        count = 0;
        front = nullptr;
    }

    // A new buffer at the current size (black, all behind); null when it cannot be.
    PictureBuffer* make_buffer()
    {
        if (count == most_buffers) return nullptr;
        const std::size_t stride = static_cast<std::size_t>(w) * 4;
        const std::size_t bytes = stride * static_cast<std::size_t>(h);
        const int fd = memfd_create("zenolith-picture", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        void* pixels = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
            pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes));
        wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, w, h, static_cast<std::int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);   // the buffer keeps the memory
        close(fd);
        PictureBuffer& b = buffers[count++];
        b.buffer = buffer;
        b.pixels = static_cast<std::uint32_t*>(pixels);
        b.bytes = bytes;
        static const wl_buffer_listener released = {[](void* data, wl_buffer*) { static_cast<PictureBuffer*>(data)->held = false; }};
        wl_buffer_add_listener(buffer, &released, &b);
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

    void flush()
    {
        if (wl_display_flush(display) < 0 && errno != EAGAIN) broken(display);
    }
};

namespace {

void frame_shown(void* data, wl_callback* callback, std::uint32_t)
{
    auto* c = static_cast<WaylandShmWindow::Connection*>(data);
    if (c->in_flight == callback) {
        c->in_flight = nullptr;
        c->flying.store(false, std::memory_order_release);
    }
    wl_callback_destroy(callback);
}

const wl_callback_listener frame_listener = {frame_shown};

void global_added(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto* c = static_cast<WaylandShmWindow::Connection*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && !c->shm)
        c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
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
        wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);   // in the surface's units, whose scale is SDL's
    }
    if (in_flight) wl_callback_destroy(in_flight);   // a new size goes at once
    in_flight = wl_surface_frame(surface);
    wl_callback_add_listener(in_flight, &frame_listener, this);
    flying.store(true, std::memory_order_release);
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
    ++commits;
    last_commit = std::chrono::steady_clock::now();
    flush();
}

std::unique_ptr<WaylandShmWindow> WaylandShmWindow::open(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
    auto c = std::make_unique<Connection>();
    c->display = info.info.wl.display;
    c->sdl_surface = info.info.wl.surface;
    c->queue = wl_display_create_queue(c->display);
    if (!c->queue) return nullptr;
    // The shared memory global, bound on our queue (SDL's binding of it lives on SDL's).
    auto* display = static_cast<wl_display*>(wl_proxy_create_wrapper(c->display));
    if (!display) return nullptr;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display), c->queue);
    wl_registry* registry = wl_display_get_registry(display);
    wl_proxy_wrapper_destroy(display);
    wl_registry_add_listener(registry, &registry_listener, c.get());
    wl_display_roundtrip_queue(c->display, c->queue);
    wl_registry_destroy(registry);
    if (!c->shm || broken(c->display)) return nullptr;
    c->surface = static_cast<wl_surface*>(wl_proxy_create_wrapper(c->sdl_surface));
    if (!c->surface) return nullptr;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c->surface), c->queue);
    c->damage_buffer = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(c->surface)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    watch_wayland_connection(wl_display_get_fd(c->display), compositor_name());
    return std::unique_ptr<WaylandShmWindow>(new WaylandShmWindow(std::move(c)));
}

WaylandShmWindow::WaylandShmWindow(std::unique_ptr<Connection> c) : c_(std::move(c)) {}

WaylandShmWindow::~WaylandShmWindow() = default;

void WaylandShmWindow::resized(DamageRenderer& renderer, const DisplayFrame* last, int w, int h, ScaleMode mode)
{
    Connection& c = *c_;
    if (w <= 0 || h <= 0 || broken(c.display)) return;
    c.take_answers();
    if (w == c.w && h == c.h && c.front) return;
    c.free_buffers();
    c.w = w;
    c.h = h;
    renderer.invalidate();
    PictureBuffer* b = c.make_buffer();
    if (!b) return;
    if (last) {
        renderer.set_rect_cost(256);
        renderer.configure(w, h, mode);
        renderer.update(*last, b->pixels, static_cast<std::size_t>(w));
    }
    const DamageRect all{0, 0, w, h};
    c.commit(*b, &all, 1);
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

void WaylandShmWindow::window_events_coming()
{
    Connection& c = *c_;
    // SDL's callback comes in with ours, after each frame shown, and SDL renews it from its proxy
    // of the surface, on that proxy's queue: the unread one during the pump that takes it. Once the
    // window is up (its outputs known: SDL's own events of the surface must reach it meanwhile).
    const bool with_sdls = c.ours_came_with_sdls;
    c.ours_came_with_sdls = false;
    if (c.sdl_damage_stopped || c.commits < 30 || !with_sdls || broken(c.display)) return;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c.sdl_surface), unread_queue(c.display));
    c.diverted = true;
}

void WaylandShmWindow::window_events_taken()
{
    Connection& c = *c_;
    if (c.diverted) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c.sdl_surface), nullptr);   // back to SDL's
        c.diverted = false;
        c.sdl_damage_stopped = true;
    }
    if (!c.front || broken(c.display)) return;
    // The decorations drawn anew (a pointer over them) show with SDL's surface's next commit.
    if (std::chrono::steady_clock::now() - c.last_commit < std::chrono::milliseconds(50)) return;
    wl_surface_commit(c.sdl_surface);
    c.last_commit = std::chrono::steady_clock::now();
    c.flush();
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

bool WaylandShmWindow::window_events_waiting()
{
    Connection& c = *c_;
    if (broken(c.display)) return false;
    // What came in is read here (on SDL's thread, SDL is not reading): ours taken at once; SDL's
    // pump only for what is SDL's.
    c.take_answers();
    const bool flying = c.in_flight != nullptr;
    if (wl_display_prepare_read_queue(c.display, c.queue) == 0) {
        pollfd p{wl_display_get_fd(c.display), POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            wl_display_read_events(c.display);
        else
            wl_display_cancel_read(c.display);
    }
    c.take_answers();
    if (broken(c.display)) return true;   // SDL hears of it too
    // Is SDL's queue empty? Then it could read (and does not here).
    if (wl_display_prepare_read(c.display) == 0) {
        wl_display_cancel_read(c.display);
        return false;
    }
    c.ours_came_with_sdls = flying && !c.in_flight;
    return true;
}

int WaylandShmWindow::window_events_fd() const { return wl_display_get_fd(c_->display); }

const std::atomic<bool>& WaylandShmWindow::frame_in_flight() const { return c_->flying; }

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
bool WaylandShmWindow::present(DamageRenderer&, const DisplayFrame&, int, int, ScaleMode) { return true; }
void WaylandShmWindow::window_events_coming() {}
void WaylandShmWindow::window_events_taken() {}
bool WaylandShmWindow::wait_until_shown(int) { return false; }
bool WaylandShmWindow::window_events_waiting() { return true; }
int WaylandShmWindow::window_events_fd() const { return -1; }
const std::atomic<bool>& WaylandShmWindow::frame_in_flight() const
{
    static const std::atomic<bool> never{false};
    return never;
}
WaylandWindowWithoutGl::WaylandWindowWithoutGl() {}
WaylandWindowWithoutGl::~WaylandWindowWithoutGl() {}
bool wayland_connection_broken(SDL_Window*) { return false; }
#endif
