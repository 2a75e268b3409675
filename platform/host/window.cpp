/*
 * Runs the program on a second thread in real time, while the thread that called window_run
 * handles the SDL events and draws. A frame goes from display() into one shared slot under
 * frame_lock, and an event tells the loop, which copies the slot and draws it with present(). Keys
 * go the other way: handle_key turns them into BIOS keys, or into a console break. The event
 * numbers and the backend must be in place before the second thread starts, and the loop ends only
 * with the event that thread posts when the program returns.
 */
#include "platform/host/window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/host/settings.h"
#include "platform/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

Uint32 frame_event = 0;   // a new frame is waiting to be shown
Uint32 done_event = 0;    // the program has ended

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* source = nullptr;   // the frame at its own size
SDL_Texture* upscaled = nullptr; // the frame scaled up by whole factors
// The sizes the two textures were made with. They start at zero, so the first frame makes its
// source texture.
int source_w = 0, source_h = 0, upscaled_w = 0, upscaled_h = 0;

// The real-time host the program flow sees.
class WindowBackend : public HostBackend {
public:
    WindowBackend() : start_(Clock::now()) {}

    Ticks now() override
    {
        // The 128-bit product keeps the conversion exact on long runs. With a million ticks a
        // second, for example, a 64-bit product would overflow after about two and a half hours.
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        return static_cast<Ticks>(static_cast<__int128>(elapsed) * ticks_per_second / 1'000'000'000);
    }

    void sleep_until(Ticks t) override
    {
        const auto deadline =
            start_ + std::chrono::nanoseconds(static_cast<long long>(static_cast<__int128>(t) * 1'000'000'000 / ticks_per_second));
        std::unique_lock<std::mutex> lock(wake_lock_);
        // The predicate covers both a spurious wake-up and a wake() that came before the sleep:
        // the flag is still set then, and the sleep returns at once. The flag is used up here, so
        // one wake() ends one sleep.
        wake_cv_.wait_until(lock, deadline, [this] { return woken_; });
        woken_ = false;
    }

    bool wants_frames() const override { return true; }

    void display(const DisplayFrame& frame) override
    {
        bool post;
        {
            std::lock_guard<std::mutex> guard(frame_lock);
            latest = frame;
            // One event stands for whatever is in the slot. When frames come faster than they are
            // drawn, the newer one replaces the older and no second event is queued, so the queue
            // cannot fill with stale frames.
            post = !frame_pending;
            frame_pending = true;
        }
        if (post) {
            SDL_Event event{};
            event.type = frame_event;
            // Pushed after the lock is released, and SDL allows a push from any thread.
            SDL_PushEvent(&event);
        }
    }

    void wake() override
    {
        std::lock_guard<std::mutex> guard(wake_lock_);
        woken_ = true;
        wake_cv_.notify_all();
    }

    std::mutex frame_lock;
    DisplayFrame latest;
    bool frame_pending = false;

private:
    Clock::time_point start_;
    std::mutex wake_lock_;
    std::condition_variable wake_cv_;
    bool woken_ = false;
};

WindowBackend* backend = nullptr;

// The largest whole multiple of 320x240 (a 4:3 picture) that fits the desktop.
void initial_window_size(int& w, int& h)
{
    SDL_Rect usable{0, 0, 1280, 1024};
    SDL_GetDisplayUsableBounds(0, &usable);
    // A tenth of each side stays free. With 1920x1080 usable the limits are 1728 and 972, so k
    // stops at 4 (1280x960), as 5 would need 1200 rows. k never goes below 1, even on a smaller
    // desktop.
    int k = 1;
    while (320 * (k + 1) <= usable.w * 9 / 10 && 240 * (k + 1) <= usable.h * 9 / 10) ++k;
    w = 320 * k;
    h = 240 * k;
}

// Where the 4:3 picture goes in the window.
SDL_Rect picture_rect()
{
    int w, h;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    SDL_Rect r;
    // Compares w/h with 4/3 without fractions. An output of 1920x1080 is too wide (5760 > 4320),
    // so the picture is 1440x1080 with 240 columns free at each side; 1000x900 is too tall and
    // gives 1000x750 with 75 rows above and below.
    if (w * 3 > h * 4) {
        r.h = h;
        r.w = h * 4 / 3;
    } else {
        r.w = w;
        r.h = w * 3 / 4;
    }
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

void present(const DisplayFrame& frame)
{
    static std::vector<std::uint32_t> pixels;
    int w, h;
    render_frame(frame, pixels, w, h);
    // The texture is kept from frame to frame and made again only when the frame's size changes.
    // Its scale mode is set just here, when it is made.
    if (w != source_w || h != source_h) {
        if (source) SDL_DestroyTexture(source);
        source = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        source_w = w;
        source_h = h;
        SDL_SetTextureScaleMode(source, host_settings.scale == HostSettings::Scale::smooth ? SDL_ScaleModeLinear
                                                                                         : SDL_ScaleModeNearest);
    }
    SDL_UpdateTexture(source, nullptr, pixels.data(), w * 4);
    const SDL_Rect out = picture_rect();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (host_settings.scale == HostSettings::Scale::sharp) {
        // Whole-number upscale with hard pixel edges, then one smooth fit to the window.
        const int fx = std::clamp((out.w + w - 1) / w, 1, 4096 / w);
        const int fy = std::clamp((out.h + h - 1) / h, 1, 4096 / h);
        if (!upscaled || upscaled_w != w * fx || upscaled_h != h * fy) {
            if (upscaled) SDL_DestroyTexture(upscaled);
            upscaled_w = w * fx;
            upscaled_h = h * fy;
            upscaled = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, upscaled_w, upscaled_h);
            SDL_SetTextureScaleMode(upscaled, SDL_ScaleModeLinear);
        }
        // A renderer may be unable to make a target texture. The source then goes straight to the
        // window, and the next frame tries again.
        if (upscaled) {
            SDL_SetRenderTarget(renderer, upscaled);
            SDL_RenderCopy(renderer, source, nullptr, nullptr);
            // The target must be the window again before the second copy, as the upscaled texture
            // cannot be copied onto itself.
            SDL_SetRenderTarget(renderer, nullptr);
            SDL_RenderCopy(renderer, upscaled, nullptr, &out);
        } else {
            SDL_RenderCopy(renderer, source, nullptr, &out);
        }
    } else {
        SDL_RenderCopy(renderer, source, nullptr, &out);
    }
    SDL_RenderPresent(renderer);
}

// A key of the host's keyboard as the BIOS would have put it in its buffer.
bool bios_key_from_sdl(const SDL_Keysym& sym, BiosKey& key)
{
    const SDL_Keycode k = sym.sym;
    const bool shift = sym.mod & KMOD_SHIFT;
    char name[4] = {};
    switch (k) {
    case SDLK_ESCAPE: return bios_key_by_name("esc", key);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return bios_key_by_name("enter", key);
    case SDLK_SPACE: return bios_key_by_name("space", key);
    case SDLK_BACKSPACE: return bios_key_by_name("backspace", key);
    case SDLK_TAB: return bios_key_by_name("tab", key);
    case SDLK_UP: return bios_key_by_name("up", key);
    case SDLK_DOWN: return bios_key_by_name("down", key);
    case SDLK_LEFT: return bios_key_by_name("left", key);
    case SDLK_RIGHT: return bios_key_by_name("right", key);
    default: break;
    }
    // SDL numbers F1 to F12 in sequence, so the difference gives the name: SDLK_F1 + 11 becomes
    // "f12", which just fits the four bytes with its end mark.
    if (k >= SDLK_F1 && k <= SDLK_F12) {
        std::snprintf(name, sizeof name, "f%d", static_cast<int>(k - SDLK_F1 + 1));
        return bios_key_by_name(name, key);
    }
    if ((k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9)) {
        name[0] = static_cast<char>(k);
        if (!bios_key_by_name(name, key)) return false;
        // Only the character changes, from 'a' (97) to 'A' (65) for instance. Shifted digits stay
        // digits, and Caps Lock has no effect.
        if (shift && k >= SDLK_a && k <= SDLK_z) key.character = static_cast<std::uint8_t>(key.character - 32);
        return true;
    }
    return false;
}

void handle_key(const SDL_KeyboardEvent& e)
{
    const SDL_Keycode k = e.keysym.sym;
    const Uint16 mod = e.keysym.mod;
    // The host's own combinations are tested first and return, or Alt+Enter would also reach the
    // program as a plain Enter and Ctrl+C as a "c".
    if ((mod & KMOD_ALT) && (k == SDLK_RETURN || k == SDLK_KP_ENTER)) {
        // A held key repeats, and each repeat would switch the window back and forth. The repeats
        // are still swallowed.
        if (!e.repeat) {
            const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        return;
    }
    if (((mod & KMOD_CTRL) && (k == SDLK_c || k == SDLK_PAUSE)) || k == SDLK_CANCEL) {
        request_console_break();
        return;
    }
    BiosKey key;
    if (bios_key_from_sdl(e.keysym, key)) keyboard_type(key);
}

} // namespace

int window_run(int (*program)())
{
    // Asks SDL not to have the compositor bypassed for this window. It must be set before the
    // window is made.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "No display for a window (%s); set ZENOLITH_VIDEO=headless to run without one.\n",
                     SDL_GetError());
        return 1;
    }
    int w, h;
    initial_window_size(w, h);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (host_settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window = SDL_CreateWindow("ZENOLITH", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (window) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // The software renderer is the second choice, when no accelerated one can be had.
    if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!window || !renderer) {
        std::fprintf(stderr, "Cannot open a window: %s\n", SDL_GetError());
        window_close();
        return 1;
    }
    // One call reserves two numbers in sequence, and the second is used for the program's end.
    frame_event = SDL_RegisterEvents(2);
    done_event = frame_event + 1;

    auto owned = std::make_unique<WindowBackend>();
    // The loop needs the backend's own type for its lock and slot, so it keeps a plain pointer
    // while set_host takes the ownership. The pointer is good only as long as the host keeps that
    // object.
    backend = owned.get();
    set_host(std::move(owned));

    std::atomic<int> code{0};
    std::thread flow([&] {
        code = program();
        SDL_Event event{};
        event.type = done_event;
        SDL_PushEvent(&event);
    });

    bool done = false;
    // The loop's own copy of the last frame. An exposed window can be redrawn from it without the
    // lock and without waiting for the program.
    DisplayFrame* shown = new DisplayFrame;
    while (!done) {
        SDL_Event event;
        if (!SDL_WaitEventTimeout(&event, 100)) continue;
        // Everything already queued is handled before the next wait, also after the end event was
        // seen.
        do {
            if (event.type == done_event) {
                done = true;
            } else if (event.type == frame_event) {
                {
                    // Copied and marked as taken under one lock, so a frame that arrives during
                    // the drawing posts a new event.
                    std::lock_guard<std::mutex> guard(backend->frame_lock);
                    *shown = backend->latest;
                    backend->frame_pending = false;
                }
                present(*shown);
            } else if (event.type == SDL_QUIT) {
                // Closing the window only asks the program to stop. The loop goes on showing
                // frames until the program has really returned.
                request_console_break();
            } else if (event.type == SDL_KEYDOWN) {
                handle_key(event.key);
            } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                present(*shown);
            }
        } while (SDL_PollEvent(&event));
    }
    // The thread has posted its last event by now, so this wait is short. The backend and the exit
    // code are not read by two threads after it.
    flow.join();
    delete shown;
    return code;
}

// Also serves a start that failed halfway, since each handle is tested, and a second call finds
// nothing left to do. The textures go before the renderer that owns them, and the renderer before
// its window.
void window_close()
{
    if (upscaled) SDL_DestroyTexture(upscaled);
    if (source) SDL_DestroyTexture(source);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    upscaled = source = nullptr;
    renderer = nullptr;
    window = nullptr;
    if (SDL_WasInit(0)) SDL_Quit();
}
