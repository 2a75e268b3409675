// The web host (Emscripten): the intro in a page. The program flow runs on the page's thread and
// its waits yield to the browser (ASYNCIFY), so the page stays live; the emulated clock follows
// the page's monotonic clock. The frames go to a canvas, the sound output to an AudioWorklet, and
// the page's keys and controls come back through memory the flow reads whenever it wakes (a call
// into the module while the flow sleeps would take over its pending resume). With
// ZENOLITH_VIDEO=headless the clock is virtual, as on a desktop. page.js is the other half.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/frame_render.h"
#include "platform/host/host_clock.h"
#include "platform/host/hotkeys.h"
#include "platform/host/key_route.h"
#include "platform/host/settings.h"
#include "platform/keyboard.h"

namespace {

// What the page hands the program. The page writes the keys at key_tail and the flags; the flow
// takes the keys from key_head.
struct PageInput {
    std::int32_t key_head = 0;
    std::int32_t key_tail = 0;
    struct Key {
        char name[12];
        std::int32_t modifiers;  // 1 shift, 2 ctrl, 4 alt
    } keys[32] = {};
    std::int32_t stop = 0;    // the Stop control: a console break
    std::int32_t paused = 0;  // the pause control, or the tab hidden
};
static_assert(sizeof(PageInput) == 8 + 32 * 16 + 8);

PageInput page_input;

// The sound output's samples not yet handed to the page: unsigned 8-bit at the timer's rate.
std::vector<std::uint8_t> sound_pending;

// clang-format off
EM_JS(void, page_sleep, (double ms), {
    return Asyncify.handleSleep(function(wake_up) { Module.zenolithPage.sleep(ms, wake_up); });
});
EM_JS(void, page_running, (void* input, int headless), { Module.zenolithPage.running(input, headless); });
EM_JS(void, page_sound, (const void* samples, int count), {
    Module.zenolithPage.sound(HEAPU8.slice(samples, samples + count));
});
// The picture as RGBA, and what it was made of: the text cells and the graphics mode's colour indices.
EM_JS(void, page_frame, (const void* rgba, int width, int height, int number, int mode, const void* text,
                         const void* graphics, double late_ms), {
    Module.zenolithPage.frame(new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height, number,
                              mode, HEAPU8.subarray(text, text + 4000), HEAPU8.subarray(graphics, graphics + 64000),
                              late_ms);
});
EM_JS(void, page_host_key, (int key), { Module.zenolithPage.hostKey(key); });
EM_JS(void, page_ended, (int code), { Module.zenolithPage.ended(code); });
// clang-format on

std::int64_t host_ns() { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }

void sound_tap(const std::uint8_t* samples, std::size_t count, Ticks)
{
    sound_pending.insert(sound_pending.end(), samples, samples + count);
}

void flush_sound()
{
    if (sound_pending.empty()) return;
    page_sound(sound_pending.data(), static_cast<int>(sound_pending.size()));
    sound_pending.clear();
}

// The keys typed on the page and its Stop control, since the flow last looked.
void take_page_keys()
{
    while (page_input.key_head != page_input.key_tail) {
        const PageInput::Key& k = page_input.keys[page_input.key_head & 31];
        KeyPress press;
        press.name.assign(k.name, strnlen(k.name, sizeof k.name));
        press.shift = k.modifiers & 1;
        press.ctrl = k.modifiers & 2;
        press.alt = k.modifiers & 4;
        page_input.key_head = (page_input.key_head + 1) & 31;
        HostKey host_key;
        BiosKey bios;
        switch (route_key(press, host_key, bios)) {
        case KeyRoute::program: keyboard_type(bios); break;
        case KeyRoute::console_break: request_console_break(); break;
        case KeyRoute::host: page_host_key(static_cast<int>(host_key)); break;
        case KeyRoute::none: break;
        }
    }
    if (page_input.stop) {
        page_input.stop = 0;
        request_console_break();
    }
}

class WebBackend : public HostBackend {
public:
    WebBackend() : clock_(false, host_ns()) {}

    Ticks now() override { return clock_.now(host_ns()); }

    void sleep_until(Ticks t) override
    {
        take_page_input();
        if (woken_) {
            woken_ = false;
            return;
        }
        const std::int64_t now = host_ns();
        const std::int64_t deadline = clock_.host_time_of(t, now);
        // The page's controls are looked at ten times a second at least, also while paused.
        double ms = deadline == HostClock::never ? 100.0 : static_cast<double>(deadline - now) / 1e6;
        if (ms > 100.0) ms = 100.0;
        if (ms > 0) page_sleep(ms);
        take_page_input();
        woken_ = false;
    }

    bool wants_frames() const override { return true; }

    void display(const DisplayFrame& frame) override
    {
        scripted_host_keys_due(frame, [](HostKey key, const DisplayFrame&) { page_host_key(static_cast<int>(key)); });
        // How late the flow came to this retrace, by the page's clock.
        const double late_ms = ticks_to_ms(clock_.now(host_ns()) - frame.time);
        int w, h;
        render_frame(frame, pixels_, w, h);
        rgba_.resize(pixels_.size());
        for (std::size_t i = 0; i < pixels_.size(); ++i) {
            const std::uint32_t p = pixels_[i];  // 0xRRGGBB; the canvas wants R, G, B, A in memory order
            rgba_[i] = 0xff000000u | (p & 0xff) << 16 | (p & 0xff00) | (p >> 16 & 0xff);
        }
        flush_sound();
        page_frame(rgba_.data(), w, h, static_cast<int>(frame.number), frame.mode, frame.text, frame.graphics, late_ms);
    }

    void wake() override { woken_ = true; }

private:
    void take_page_input()
    {
        take_page_keys();
        const bool paused = page_input.paused != 0;
        if (paused != host_paused()) {
            if (paused)
                clock_.pause(host_ns());
            else
                clock_.resume(host_ns());
            set_host_paused(paused);
        }
    }

    HostClock clock_;
    bool woken_ = false;
    std::vector<std::uint32_t> pixels_, rgba_;
};

// Headless in the page: the virtual clock of the desktop's headless host, the same run event for
// event; only, every 50 ms of the page's time the flow lets the page in (a run without keys, whose
// demo loop never ends, keeps the page and its Stop control alive).
class WebHeadlessBackend : public HostBackend {
public:
    Ticks now() override { return inner_->now(); }
    void sleep_until(Ticks t) override
    {
        inner_->sleep_until(t);
        const double now = emscripten_get_now();
        if (now - last_yield_ms_ < 50) return;
        page_sleep(0);
        last_yield_ms_ = emscripten_get_now();
        take_page_keys();
    }
    bool wants_frames() const override { return inner_->wants_frames(); }
    void display(const DisplayFrame& frame) override { inner_->display(frame); }
    void wake() override { inner_->wake(); }

private:
    std::unique_ptr<HostBackend> inner_ = make_headless_backend();
    double last_yield_ms_ = emscripten_get_now();
};

class WebHost : public Host {
public:
    int run(int (*program)()) override
    {
        if (host_settings.headless)
            set_host(std::make_unique<WebHeadlessBackend>());
        else
            set_host(std::make_unique<WebBackend>());
        page_running(&page_input, host_settings.headless);
        return program();
    }

    // The page has no audio thread that could pull the sound: the sound output is handed to it as
    // the emulated clock makes it, and Web Audio plays it at the timer's own rate.
    bool open_sound(const HostSoundSource&) override
    {
        audio_set_output_tap(sound_tap);
        return false;
    }

    void close_sound() override
    {
        audio_set_output_tap(nullptr);
        flush_sound();
    }

    void end(int code) override
    {
        host_recordings_stop();
        page_ended(code);
    }
};

} // namespace

std::unique_ptr<Host> make_host() { return std::make_unique<WebHost>(); }
