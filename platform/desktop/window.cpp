#include "platform/desktop/window.h"

#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/desktop/audio_output.h"
#include "platform/outputs/terminal.h"
#include "platform/processes/child_program.h"
#include "platform/realtime/realtime.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/door.h"
#include "platform/outputs/capture.h"
#include "platform/render/damage_render.h"
#include "platform/desktop/display_connection.h"
#include "platform/realtime/host_clock.h"
#include "platform/host_keys/host_keys.h"
#include "platform/outputs/recorder.h"
#include "platform/render/scaler.h"
#include "platform/desktop/sdl_keys.h"
#include "platform/settings/settings.h"
#include "platform/desktop/thread_priority.h"
#include "platform/desktop/window_icon.h"
#include "platform/desktop/wayland/wayland_window.h"
#include "platform/desktop/x11_window.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/trace.h"

namespace {

// Milliseconds since this process began (from the kernel's start time, so loading counts too).
double process_age_ms()
{
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Field 22 (starttime) counted from the state, field 3.
    const char* p = stat.c_str() + close + 2;
    for (int field = 3; field < 22 && *p; ++field) p = std::strchr(p, ' ') ? std::strchr(p, ' ') + 1 : "";
    const double start = std::strtod(p, nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start) * 1000.0;
}

// Our own picture on the window, on X11 or on Wayland: only the changed rectangles sent, SDL's
// connection looked at for the window's events.
class OwnPicture {
public:
    virtual ~OwnPicture() = default;
    // Drawn on the program flow's thread (X11), or on the window's (Wayland: a commit takes along
    // what SDL answered the compositor, so it comes after SDL took the events that asked).
    virtual bool drawn_by_flow() const = 0;
    // The window is now w x h pixels (on the window's thread; last: the frame shown, if any).
    virtual void resized(DamageRenderer& renderer, const DisplayFrame* last, int w, int h, ScaleMode mode) = 0;
    // The frame at w x h pixels; false when it was not drawn (it is owed).
    virtual bool present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode) = 0;
    virtual void send_all() = 0;
    // Before and after SDL's event pump (on the window's thread).
    virtual void window_events_coming() = 0;
    virtual void window_events_taken() = 0;
    virtual bool window_events_waiting() = 0;
    virtual bool window_events_queued() const = 0;
    virtual int window_events_fd() const = 0;
    // While it holds, a frame need not wake the window's thread (it draws the newest later); null: none.
    virtual const std::atomic<bool>* frames_wait() const = 0;
};

template <class Picture>
class PictureOn : public OwnPicture {
public:
    PictureOn(std::unique_ptr<Picture> picture, bool by_flow) : p_(std::move(picture)), by_flow_(by_flow) {}
    bool drawn_by_flow() const override { return by_flow_; }
    void resized(DamageRenderer& renderer, const DisplayFrame* last, int w, int h, ScaleMode mode) override
    {
        // X11 takes the new size with the next frame.
        if constexpr (requires { p_->resized(renderer, last, w, h, mode); }) p_->resized(renderer, last, w, h, mode);
    }
    bool present(DamageRenderer& renderer, const DisplayFrame& frame, int w, int h, ScaleMode mode) override
    {
        return p_->present(renderer, frame, w, h, mode);
    }
    void send_all() override { p_->send_all(); }
    void window_events_coming() override
    {
        if constexpr (requires { p_->window_events_coming(); }) p_->window_events_coming();
    }
    void window_events_taken() override
    {
        if constexpr (requires { p_->window_events_taken(); }) p_->window_events_taken();
    }
    bool window_events_waiting() override { return p_->window_events_waiting(); }
    bool window_events_queued() const override { return p_->window_events_queued(); }
    int window_events_fd() const override { return p_->window_events_fd(); }
    const std::atomic<bool>* frames_wait() const override
    {
        if constexpr (requires { p_->frame_in_flight(); })
            return &p_->frame_in_flight();
        else
            return nullptr;
    }

private:
    std::unique_ptr<Picture> p_;
    bool by_flow_;
};

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;   // only with a real GPU; otherwise our own picture
std::unique_ptr<OwnPicture> shared_picture;   // that picture on a local X server or a Wayland compositor
std::string renderer_name;
std::atomic<double> first_frame_ms{-1};
// The program flow's thread and the window's were granted real-time priority.
std::atomic<bool> flow_real_time{false};
bool window_left = false;   // closing it never came back: its thread is left in SDL
int windowed_w = 0, windowed_h = 0;   // the window's size out of full screen

bool window_open_display();
int window_run(int (*program)());
void window_close();
bool window_left_to_its_thread();

class WindowFlow;
// The program flow's side of the window, from the start of the run on (the audio thread reads it).
std::atomic<WindowFlow*> flow{nullptr};
class SurfacePresenter;
void present_directly(SurfacePresenter* presenter, const DisplayFrame& frame);

// The program flow in real time, and what it hands the window's thread: the displayed frames,
// the host keys the script types, the program's end.
class WindowFlow {
public:
    explicit WindowFlow(bool host_pacing) : realtime(host_pacing) {}

    void display(const DisplayFrame& frame)
    {
        if (!first_traced_ && first_frame_ms >= 0) {
            first_traced_ = true;
            if (trace_enabled())
                TraceEvent("window", frame.time)
                    .field("renderer", renderer_name)
                    .field("first_frame_ms", first_frame_ms.load())
                    .field("refresh_hz", 1e9 / static_cast<double>(realtime.clock.refresh_period()))
                    .field("clock_origin_ns", static_cast<long long>(realtime.clock.origin()))
                    .field("real_time", flow_real_time.load())
                    .emit();
        }
        if (direct_) {
            present_directly(direct_, frame);
            if (first_frame_ms < 0) first_frame_ms = process_age_ms();
        }
        frames.publish(frame);
        // Drawn here already, or to be drawn once the compositor asks: the window's thread takes
        // the frame when it wakes for something else.
        if (!direct_ && !(frames_wait_ && frames_wait_->load(std::memory_order_acquire))) notify_window();
    }

    // The window's thread sleeps on what comes in on events_fd (SDL's connection) and is woken for
    // the frames, the keys and the end; the frames are drawn on the program flow's thread through
    // presenter where there is one, else by the window's thread. events_fd -1: the window's thread
    // waits for the frames alone (and draws them) and serves SDL's events at a pace. Set before the
    // flow starts and after it ended.
    void set_polled(SurfacePresenter* presenter, int events_fd, const std::atomic<bool>* frames_wait = nullptr)
    {
        frames_wait_ = events_fd >= 0 ? frames_wait : nullptr;
        if (wake_fd_ >= 0) close(wake_fd_);
        wake_fd_ = events_fd >= 0 ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
        polled_ = wake_fd_ >= 0;
        direct_ = polled_ ? presenter : nullptr;
        events_fd_ = events_fd;
    }
    bool direct() const { return direct_ != nullptr; }
    bool polled() const { return polled_; }

    // From the program flow to the window thread: a host key typed by the script, the program's end.
    void post_host_key(HostKey key)
    {
        {
            std::lock_guard<std::mutex> guard(frames.lock());
            keys_.push_back(key);
        }
        notify_window();
    }
    void post_done()
    {
        {
            std::lock_guard<std::mutex> guard(frames.lock());
            done_ = true;
        }
        notify_window();
    }

    // What the window thread takes at once.
    struct Mail {
        bool frame = false;   // a new frame is in frames.shown()
        bool done = false;
        std::vector<HostKey> keys;   // in the order typed
    };
    // On the window thread: waits until a frame, a key or the end comes, at most until deadline
    // (host ns), and takes them.
    void wait_for_mail(std::int64_t deadline, Mail& mail)
    {
        mail.frame = false;
        mail.keys.clear();
        if (polled_) wait_for_keys_or_events(deadline);
        std::unique_lock<std::mutex> lock(frames.lock());
        if (!polled_)
            window_cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)),
                                  [this] { return frames.pending_locked() || !keys_.empty() || done_; });
        mail.frame = frames.take_locked();
        mail.done = done_;
        std::swap(mail.keys, keys_);
    }

    RealtimeFlow realtime;
    FrameHandOff frames;

private:
    void notify_window()
    {
        if (!polled_) {
            window_cv_.notify_one();
            return;
        }
        const std::uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) < 0) {
            // Already signalled (the counter is full): the window's thread wakes all the same.
        }
    }

    // Sleeps until a key or the end is posted (a frame, when the window's thread draws them), SDL's
    // connection has something, or the deadline.
    void wait_for_keys_or_events(std::int64_t deadline)
    {
        {
            std::lock_guard<std::mutex> guard(frames.lock());
            if (!keys_.empty() || done_ || (!direct_ && frames.pending_locked())) return;
        }
        pollfd waits[2] = {{wake_fd_, POLLIN, 0}, {events_fd_, POLLIN, 0}};
        // A connection that is gone is never looked at again.
        const nfds_t count = events_fd_ >= 0 && !display_connection_lost() ? 2 : 1;
        const std::int64_t left = deadline - host_ns();
        poll(waits, count, left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000));
        std::uint64_t posted;
        if (read(wake_fd_, &posted, sizeof posted) < 0) {
            // Nothing posted: SDL's connection or the deadline.
        }
    }

    SurfacePresenter* direct_ = nullptr;
    bool polled_ = false;
    const std::atomic<bool>* frames_wait_ = nullptr;
    int events_fd_ = -1, wake_fd_ = -1;
    bool first_traced_ = false;
    std::condition_variable window_cv_;
    bool done_ = false;
    std::vector<HostKey> keys_;
};

// The largest whole multiple of 320x240 (a 4:3 picture) that fits the desktop.
void initial_window_size(int& w, int& h)
{
    SDL_Rect usable{0, 0, 1280, 1024};
    SDL_GetDisplayUsableBounds(0, &usable);
    int k = 1;
    while (320 * (k + 1) <= usable.w * 9 / 10 && 240 * (k + 1) <= usable.h * 9 / 10) ++k;
    w = 320 * k;
    h = 240 * k;
}

// Is the renderer a real GPU? Not the software renderer, and not OpenGL drawn by the CPU (Mesa's
// llvmpipe or softpipe, as under Xvfb), which costs a core for what our own scaler does in a few percent.
bool renderer_is_gpu(SDL_Renderer* r)
{
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) != 0) return false;
    renderer_name = info.name ? info.name : "?";
    if ((info.flags & SDL_RENDERER_SOFTWARE) || renderer_name == "software") return false;
    if (renderer_name.rfind("opengl", 0) == 0) {
        using GetString = const unsigned char* (*)(unsigned);
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string ? get_string(0x1F01 /* GL_RENDERER */) : nullptr;
        if (!name) return false;
        const std::string gl = reinterpret_cast<const char*>(name);
        renderer_name += " (" + gl + ")";
        for (const char* cpu : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
            if (gl.find(cpu) != std::string::npos) return false;
    }
    return true;
}

// Could this machine have a GPU at all? On Linux a GPU shows as a DRM device (or NVIDIA's own);
// without one, trying OpenGL only starts a CPU rasteriser (tens of milliseconds) to refuse it.
bool gpu_device_present()
{
#ifdef __linux__
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("card", 0) == 0 ||
            entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return std::filesystem::exists("/dev/nvidiactl", error);
#else
    return true;
#endif
}

// Our own picture on the window, where one can be made: a shared image on a local X server
// (x11_window.h), buffers of our own on a Wayland compositor (wayland_window.h); the name of that path.
std::unique_ptr<OwnPicture> open_own_picture(std::string& name)
{
    if (auto x11 = X11ShmWindow::open(window)) {
        name = "surface, MIT-SHM";
        return std::make_unique<PictureOn<X11ShmWindow>>(std::move(x11), true);
    }
    if (auto wayland = WaylandShmWindow::open(window)) {
        name = "surface, wl_shm";
        return std::make_unique<PictureOn<WaylandShmWindow>>(std::move(wayland), false);
    }
    return nullptr;
}

// Our own scaler straight into the window's picture: each frame repaints only what changed and
// sends just those rectangles to the screen. Our own picture where there is one; elsewhere SDL's
// window surface.
class SurfacePresenter {
public:
    // With our own picture the program flow's thread may draw the frames itself (no wake of the
    // window's thread for them), while the window's thread repaints, redraws on a new size and
    // retries: every call holds the lock.
    explicit SurfacePresenter(OwnPicture* shm) : shm_(shm) { resized(nullptr); }

    // The window's size changed (on the window's thread; last: the frame shown, if any).
    void resized(const DisplayFrame* last)
    {
        if (!shm_) return;
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);   // a scaled Wayland output has more pixels than units
        std::lock_guard<std::mutex> guard(lock_);
        w_ = w;
        h_ = h;
        shm_->resized(renderer_, last, w, h, host_settings.scale);
    }

    void invalidate()
    {
        std::lock_guard<std::mutex> guard(lock_);
        renderer_.invalidate();
    }

    void present(const DisplayFrame& frame)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (shm_) {
            owed_ = !shm_->present(renderer_, frame, w_, h_, host_settings.scale);
            return;
        }
        SDL_Surface* s = SDL_GetWindowSurface(window);
        if (!s) return;
        if (s != surface_) {
            surface_ = s;
            renderer_.invalidate();
        }
        renderer_.configure(s->w, s->h, host_settings.scale);   // a new size redraws everything
        const Uint32 format = s->format->format;
        const bool direct = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
        const std::vector<DamageRect>* damage;
        if (direct) {
            damage = &renderer_.update(frame, static_cast<std::uint32_t*>(s->pixels), static_cast<std::size_t>(s->pitch) / 4);
        } else {
            if (converted_.size() != static_cast<std::size_t>(s->w) * s->h) {
                converted_.assign(static_cast<std::size_t>(s->w) * s->h, 0);
                renderer_.invalidate();
            }
            damage = &renderer_.update(frame, converted_.data(), static_cast<std::size_t>(s->w));
        }
        int count = 0;
        for (const DamageRect& d : *damage) {
            rects_[count++] = SDL_Rect{d.x, d.y, d.w, d.h};
            if (!direct)
                SDL_ConvertPixels(d.w, d.h, SDL_PIXELFORMAT_RGB888, converted_.data() + d.y * s->w + d.x, s->w * 4,
                                  format,
                                  static_cast<std::uint8_t*>(s->pixels) + d.y * s->pitch + d.x * s->format->BytesPerPixel,
                                  s->pitch);
        }
        if (count > 0) SDL_UpdateWindowSurfaceRects(window, rects_, count);
    }

    // The frame could not be drawn (the X server had not read the last one yet, the compositor had
    // not shown it): it is drawn later.
    bool owes_frame()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return owed_;
    }

    void window_events_coming()
    {
        std::lock_guard<std::mutex> guard(lock_);
        shm_->window_events_coming();
    }
    void window_events_taken()
    {
        std::lock_guard<std::mutex> guard(lock_);
        shm_->window_events_taken();
    }

    void repaint()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (shm_)
            shm_->send_all();
        else if (surface_)
            SDL_UpdateWindowSurface(window);
    }

private:
    std::mutex lock_;
    OwnPicture* shm_;
    int w_ = 0, h_ = 0;
    bool owed_ = false;
    SDL_Surface* surface_ = nullptr;
    DamageRenderer renderer_;
    std::vector<std::uint32_t> converted_;
    SDL_Rect rects_[DamageRenderer::max_rects];
};

void present_directly(SurfacePresenter* presenter, const DisplayFrame& frame)
{
    if (!display_connection_lost()) presenter->present(frame);
}

// A real GPU: the frame as a texture, a whole-number upscale with hard edges into a second
// texture, then one smooth fit; presented in step with the display's refresh.
class GpuPresenter {
public:
    ~GpuPresenter()
    {
        if (upscaled_) SDL_DestroyTexture(upscaled_);
        if (source_) SDL_DestroyTexture(source_);
    }

    // The next present draws even when the frame did not change.
    void invalidate() { redraw_ = true; }

    void present(const DisplayFrame& frame)
    {
        const std::vector<DamageRect>& damage = picture_.update_source(frame);
        const int w = picture_.source_w(), h = picture_.source_h();
        bool whole = false;
        if (w != source_w_ || h != source_h_) {
            whole = true;
            if (source_) SDL_DestroyTexture(source_);
            source_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
            source_w_ = w;
            source_h_ = h;
            SDL_SetTextureScaleMode(source_, host_settings.scale == ScaleMode::smooth ? SDL_ScaleModeLinear
                                                                                     : SDL_ScaleModeNearest);
        }
        // Only what changed goes up to the texture; nothing changed, nothing to draw (unless each
        // refresh is a displayed frame).
        if (whole) {
            SDL_UpdateTexture(source_, nullptr, picture_.source(), w * 4);
        } else {
            for (const DamageRect& d : damage) {
                const SDL_Rect r{d.x, d.y, d.w, d.h};
                SDL_UpdateTexture(source_, &r, picture_.source() + d.y * w + d.x, w * 4);
            }
            if (damage.empty() && !redraw_ && !host_settings.pacing_host) return;
        }
        redraw_ = false;
        int out_w, out_h;
        SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
        const PictureRect p = fit_4_3(out_w, out_h);
        const SDL_Rect out{p.x, p.y, p.w, p.h};
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        if (host_settings.scale == ScaleMode::sharp) {
            const int fx = std::clamp((out.w + w - 1) / w, 1, 4096 / w);
            const int fy = std::clamp((out.h + h - 1) / h, 1, 4096 / h);
            if (!upscaled_ || upscaled_w_ != w * fx || upscaled_h_ != h * fy) {
                if (upscaled_) SDL_DestroyTexture(upscaled_);
                upscaled_w_ = w * fx;
                upscaled_h_ = h * fy;
                upscaled_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, upscaled_w_,
                                              upscaled_h_);
                SDL_SetTextureScaleMode(upscaled_, SDL_ScaleModeLinear);
            }
            if (upscaled_) {
                SDL_SetRenderTarget(renderer, upscaled_);
                SDL_RenderCopy(renderer, source_, nullptr, nullptr);
                SDL_SetRenderTarget(renderer, nullptr);
                SDL_RenderCopy(renderer, upscaled_, nullptr, &out);
            } else {
                SDL_RenderCopy(renderer, source_, nullptr, &out);
            }
        } else {
            SDL_RenderCopy(renderer, source_, nullptr, &out);
        }
        SDL_RenderPresent(renderer);
    }

private:
    SDL_Texture* source_ = nullptr;
    SDL_Texture* upscaled_ = nullptr;
    int source_w_ = 0, source_h_ = 0, upscaled_w_ = 0, upscaled_h_ = 0;
    DamageRenderer picture_;
    bool redraw_ = true;
};

class WindowEvents {
public:
    void run_events();
    void host_key(HostKey key);
    void update_title();

    SurfacePresenter* surface = nullptr;
    GpuPresenter* gpu = nullptr;
    bool have_shown = false;
    bool done = false;

private:
    void handle(const SDL_Event& event);
    void present();
    const DisplayFrame* shown_frame() { return have_shown ? flow.load()->frames.shown() : nullptr; }
    void take_mail(std::int64_t wait_ns);
    WindowFlow::Mail mail_;
    void invalidate();
    std::string title_;
};

void WindowEvents::present()
{
    if (!have_shown) return;
    if (gpu)
        gpu->present(*flow.load()->frames.shown());
    else
        surface->present(*flow.load()->frames.shown());
}

void WindowEvents::invalidate()
{
    if (gpu)
        gpu->invalidate();
    else
        surface->invalidate();
}

// Waits for the program flow's frames, keys and end (at most wait_ns) and deals with them.
void WindowEvents::take_mail(std::int64_t wait_ns)
{
    flow.load()->wait_for_mail(host_ns() + wait_ns, mail_);
    if (mail_.done) done = true;
    if (mail_.frame) {
        have_shown = true;
        const bool paced_by_refresh = gpu && host_settings.pacing_host;
        if (!paced_by_refresh && !flow.load()->direct() && !display_connection_lost()) present();
        if (first_frame_ms < 0) first_frame_ms = process_age_ms();
    }
    // After a break the keys still due are dropped (thousands of screenshots would hold the end off).
    for (std::size_t i = 0; i < mail_.keys.size() && !console_break_requested(); ++i) host_key(mail_.keys[i]);
}

void WindowEvents::update_title()
{
    std::string title = host_window_title();
    if (title != title_) {
        title_ = title;
        SDL_SetWindowTitle(window, title_.c_str());
    }
}

void WindowEvents::host_key(HostKey key)
{
    switch (key) {
    case HostKey::fullscreen: {
        const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (!full) SDL_GetWindowSize(window, &windowed_w, &windowed_h);
        SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        place_window_without_window_manager(window, !full, windowed_w, windowed_h);
        surface->resized(shown_frame());
        invalidate();
        present();
        break;
    }
    case HostKey::pause:
        if (host_paused()) {
            flow.load()->realtime.clock.resume(host_ns());
            set_host_paused(false);
        } else {
            flow.load()->realtime.clock.pause(host_ns());
            set_host_paused(true);
        }
        flow.load()->realtime.wake();
        break;
    default: host_key_common(key, have_shown ? flow.load()->frames.shown() : nullptr); break;
    }
    update_title();
}

void WindowEvents::handle(const SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        // SDL's Wayland driver asks to quit when the compositor went away: said as on X11.
        wayland_connection_broken(window);
        request_console_break();
    } else if (event.type == SDL_KEYDOWN) {
        HostKey key;
        BiosKey bios;
        switch (route_key(event.key.keysym, key, bios)) {
        case KeyRoute::host:
            if (!event.key.repeat) host_key(key);
            break;
        case KeyRoute::console_break: request_console_break(); break;
        case KeyRoute::program: keyboard_type(bios); break;
        case KeyRoute::none: break;
        }
    } else if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            surface->resized(shown_frame());
            invalidate();
            present();
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            surface->repaint();
        }
    }
}

void WindowEvents::run_events()
{
    // The window's events are served at least this often, and at each frame.
    constexpr std::int64_t event_interval = 16'000'000;
    HostClock& clock = flow.load()->realtime.clock;
    const std::int64_t period = clock.refresh_period();
    std::int64_t next_refresh = host_ns() + period;
    std::int64_t last_present = host_ns();
    constexpr std::int64_t pump_interval = 1'000'000'000;
    std::int64_t last_pump = 0;
    while (!done) {
        if (display_connection_lost()) {
            // Nothing may touch the dead connection: no events, nothing drawn; only the program's end.
            while (!done) {
                flow.load()->wait_for_mail(host_ns() + event_interval, mail_);
                done = mail_.done;
            }
            break;
        }
        std::int64_t wait = event_interval;
        if (host_settings.pacing_host && gpu) {
            // Each present waits for the display's refresh: one displayed frame each.
            present();
            std::int64_t now = host_ns();
            if (now - last_present < period / 2) {
                // This display does not wait for its refresh: keep the pace by the clock.
                for (; !done && last_present + period > now; now = host_ns()) {
                    take_mail(last_present + period - now);
                    SDL_Event event;
                    while (!done && SDL_PollEvent(&event)) handle(event);
                }
            }
            last_present = now;
            clock.host_refresh(now);
            flow.load()->realtime.wake();
            wait = 0;
        } else if (host_settings.pacing_host) {
            // No refresh to wait for: the display's refresh rate by the clock.
            const std::int64_t now = host_ns();
            if (now - next_refresh > 4 * period) next_refresh = now;
            bool refreshed = false;
            while (now >= next_refresh) {
                clock.host_refresh(next_refresh);
                next_refresh += period;
                refreshed = true;
            }
            if (refreshed) flow.load()->realtime.wake();
            wait = std::min(wait, next_refresh - now);
        }
        // Drawing on the flow's thread, this one sleeps until its events are due (or already queued).
        if (flow.load()->polled()) wait = shared_picture->window_events_queued() ? 0 : pump_interval;
        take_mail(wait);
        // SDL's event pump reads its connection several times: with our own picture, only when
        // something came in on it, after a host key (SDL's own calls queue events), and at least
        // every pump_interval (a second: each pump costs about what drawing a frame does); the
        // title (a recording that ended, say) as often.
        const std::int64_t now = host_ns();
        if (!shared_picture || !mail_.keys.empty() || now - last_pump >= pump_interval ||
            (!display_connection_lost() && shared_picture->window_events_waiting())) {
            last_pump = now;
            if (shared_picture && !display_connection_lost()) surface->window_events_coming();
            SDL_Event event;
            while (!done && !display_connection_lost() && SDL_PollEvent(&event)) handle(event);
            if (!display_connection_lost()) update_title();
            if (shared_picture && !display_connection_lost()) surface->window_events_taken();
        }
        // After the pump: on Wayland it reads the compositor's word that an owed frame may go.
        if (!gpu && surface->owes_frame() && !display_connection_lost()) present();
    }
}

} // namespace

namespace {

std::string env_value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

namespace {

bool window_open_display()
{
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    std::string why;
    const std::string chosen = env_value("SDL_VIDEODRIVER");
    if (!chosen.empty()) {
        // The user's choice, whatever it is (the off-screen driver too).
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
        why = "SDL_VIDEODRIVER=" + printable(chosen) + ": " + SDL_GetError();
    } else {
        // Only drivers that show a window: not SDL's off-screen or dummy ones, which would run the
        // intro unseen and never end; Wayland only where a compositor is named, and then first
        // (SDL 2 would take X11, on a Wayland desktop its X server for older programs: one more
        // process between our picture and the screen, and the window's scale left to it).
        const std::string x11 = env_value("DISPLAY"), wayland = env_value("WAYLAND_DISPLAY");
        std::string drivers = wayland.empty() ? "" : "wayland";
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const std::string name = SDL_GetVideoDriver(i);
            if (name == "offscreen" || name == "dummy" || name == "evdev" || name == "wayland") continue;
            drivers += (drivers.empty() ? "" : ",") + name;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        if (!drivers.empty() && SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
        if (x11.empty() && wayland.empty())
            why = "DISPLAY and WAYLAND_DISPLAY are not set";
        else
            why = "cannot open " +
                  (x11.empty() ? "" : "DISPLAY=" + printable(x11) + (wayland.empty() ? "" : " nor ")) +
                  (wayland.empty() ? "" : "WAYLAND_DISPLAY=" + printable(wayland));
    }
    std::fprintf(stderr, "No display for a window (%s); set ZENOLITH_VIDEO=headless to run without one.\n",
                 why.c_str());
    return false;
}

int window_run(int (*program)())
{
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Without a GPU the window's surface is written directly (no renderer behind it).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!window_open_display()) return 1;
    int w, h;
    initial_window_size(w, h);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (host_settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const bool gpu_device = gpu_device_present();
    {
        // Without a GPU our own picture goes on a Wayland window: it needs no OpenGL.
        std::optional<WaylandWindowWithoutGl> without_gl;
        if (!gpu_device && std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0) without_gl.emplace();
        window = SDL_CreateWindow("ZENOLITH", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    }
    if (!window) {
        std::fprintf(stderr, "Cannot open a window: %s\n", SDL_GetError());
        window_close();
        return 1;
    }
    windowed_w = w;
    windowed_h = h;
    if (host_settings.fullscreen) place_window_without_window_manager(window, true, w, h);
    set_window_icon(window);
    if (gpu_device)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer && !renderer_is_gpu(renderer)) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    GpuPresenter* gpu = nullptr;
    if (!renderer) shared_picture = open_own_picture(renderer_name);
    SurfacePresenter surface(shared_picture.get());
    if (!shared_picture && !renderer) {
        if (SDL_GetWindowSurface(window)) {
            renderer_name = "surface";
        } else {
            // SDL gives no surface there (its Wayland driver has none without a renderer): any
            // renderer, one the CPU draws too.
            const std::string why = SDL_GetError();
            renderer = SDL_CreateRenderer(window, -1, 0);
            if (!renderer) {
                std::fprintf(stderr, "Cannot draw into the window: %s\n",
                             why.empty() ? "SDL gives neither a surface nor a renderer" : why.c_str());
                window_close();
                return 1;
            }
            renderer_is_gpu(renderer);   // for its name
        }
    }
    if (renderer) gpu = new GpuPresenter;
    // The program flow's clock starts here, and lives to the process's end (the audio thread reads it).
    static std::unique_ptr<WindowFlow> owned;
    owned = std::make_unique<WindowFlow>(host_settings.pacing_host);
    WindowFlow* started = owned.get();
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0)
        started->realtime.clock.set_refresh_period(1'000'000'000LL / mode.refresh_rate);
    // Our own picture on X11 is drawn on the program flow's thread (its own pacing, paced by the
    // clock, not by host refreshes); on Wayland the window's thread, woken for the frames, sleeps on
    // SDL's connection as well.
    if (shared_picture && !host_settings.pacing_host)
        started->set_polled(shared_picture->drawn_by_flow() ? &surface : nullptr, shared_picture->window_events_fd(),
                            shared_picture->frames_wait());
    flow = started;
    set_scripted_host_key_action([](HostKey key, const DisplayFrame&) { flow.load()->post_host_key(key); });

    WindowEvents events;
    events.surface = &surface;
    events.gpu = gpu;
    events.update_title();

    std::atomic<int> code{0};
    std::atomic<bool> events_ended{false};
    // The threads that pace and show the frames: the program flow and the window's own.
    std::thread program_flow([&] {
        flow_real_time = ask_for_real_time();
        code = program();
        started->post_done();
        // A display server that stopped answering (stopped, not gone) holds the window's thread in
        // Xlib: after a moment the connection is cut, and the end goes on as when it went away.
        const DisplayDeadline deadline;
        while (!events_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ask_for_real_time();
    events.run_events();
    events_ended = true;
    program_flow.join();
    started->set_polled(nullptr, -1);   // the platform's end shows no more frames in the window
    delete gpu;
    // The platform's end goes on in time (its last frame), paused or not.
    started->realtime.clock.resume(host_ns());
    set_host_paused(false);
    return code;
}

void window_close()
{
    if (display_connection_lost()) return;   // nothing to close on a connection that is gone
    // A display server that stopped answering would hold the end for ever (and SDL waits on a
    // dead one without end): the window is closed on a thread of its own, and left to it after
    // two seconds; the platform's end goes on.
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    std::thread closing([&] {
        shared_picture.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (SDL_WasInit(0)) SDL_Quit();
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    if (changed.wait_for(guard, std::chrono::seconds(2), [&] { return closed; })) {
        guard.unlock();
        closing.join();
        renderer = nullptr;
        window = nullptr;
    } else {
        guard.unlock();
        cut_display_connections();
        closing.detach();
        window_left = true;
    }
}

bool window_left_to_its_thread() { return window_left; }

} // namespace


namespace {

// The sound's side of the window's clock, for the audio device's thread.
SoundSource machine_sound;

int catch_up_sound()
{
    WindowFlow* f = flow.load();
    return f ? machine_sound.catch_up(f->realtime.now(), f->realtime.lead()) : 0;
}

void pace_clock(double correction)
{
    if (WindowFlow* f = flow.load()) f->realtime.pace(correction);
}

// The SDL desktop as the machine's host: the window, its program flow in real time, the audio
// device, child programs as processes.
class DesktopHost : public Host {
public:
    bool open_display() override { return window_open_display(); }
    int run(int (*program)()) override { return window_run(program); }
    void end(int code) override
    {
        window_close();
        leave_text_screen(code);
        if (window_left_to_its_thread()) {
            // First of the exit-time handlers: the rest would pull SDL away under that thread.
            static int exit_code;
            exit_code = code;
            std::atexit([] {
                std::fflush(nullptr);
                _exit(exit_code);
            });
        }
    }

    Ticks now() override
    {
        WindowFlow* f = flow.load();
        return f ? f->realtime.now() : 0;
    }
    void sleep_until(Ticks t) override { flow.load()->realtime.sleep_until(t); }
    void pass_until(Ticks t) override { flow.load()->realtime.pass_until(t); }
    void wake() override
    {
        if (WindowFlow* f = flow.load()) f->realtime.wake();
    }

    bool wants_frames() const override { return true; }
    // The machine snapshots each frame straight into one of the three that change hands.
    DisplayFrame* frame_to_fill() override { return flow.load()->frames.filling(); }
    void display(const DisplayFrame& frame) override { flow.load()->display(frame); }

    SoundFeed open_sound(const SoundSource& source) override
    {
        machine_sound = source;
        AudioFeed feed;
        feed.rate = source.rate;
        // Paced by the host's display the emulated clock leaves real time: the device keeps its own.
        feed.clocked = !host_settings.pacing_host;
        feed.catch_up = catch_up_sound;
        feed.pace = pace_clock;
        feed.pull = source.pull;
        if (!host_audio_open(feed)) return SoundFeed::none;
        return feed.clocked ? SoundFeed::clocked : SoundFeed::pulled;
    }
    void write_sound(const float* samples, int frames) override { host_audio_write(samples, frames); }
    void mute_sound(bool muted) override { host_audio_mute(muted); }
    void close_sound() override { host_audio_close(); }

    std::string command_interpreter() override { return host_command_interpreter(); }
    bool run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                   int& exit_code) override
    {
        return host_run_child(program, args, printed, exit_code);
    }
};

} // namespace

std::unique_ptr<Host> make_desktop_host() { return std::make_unique<DesktopHost>(); }
