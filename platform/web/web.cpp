// The web host (Emscripten): the intro in a page. The program flow runs on the page's thread and
// its waits yield to the browser (ASYNCIFY), so the page stays live; the emulated clock follows
// the page's monotonic clock. The frames go to a canvas, the sound output to an AudioWorklet, and
// the page's keys and controls come back through memory the flow reads whenever it wakes (a call
// into the module while the flow sleeps would take over its pending resume). With
// ZENOLITH_VIDEO=headless the clock is virtual, as on a desktop. page.js is the other half.
#include "platform/web/web.h"

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/sound/sound_output.h"
#include "platform/processes/child_program.h"
#include "platform/machine/door.h"
#include "platform/render/frame_render.h"
#include "platform/realtime/host_clock.h"
#include "platform/host_keys/host_keys.h"
#include "platform/host_keys/key_route.h"
#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"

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
// The end, with the trace's name as the program opened it (the memory file system's name for it)
// and as its messages show it.
EM_JS(void, page_ended, (int code, const char* trace, const char* trace_shown), {
    Module.zenolithPage.ended(code, UTF8ToString(trace), UTF8ToString(trace_shown));
});
// clang-format on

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

// What the page and its headless run have in common: the sound handed to the page as the machine
// makes it, the command interpreter in process, the end shown on the page.
class PageHostBase : public Host {
public:
    // The page has no audio thread that could pull the sound: the sound output is handed to it as
    // the emulated clock makes it, and Web Audio plays it at the timer's own rate.
    SoundFeed open_sound(const SoundSource&) override
    {
        sound_output_add_tap(sound_tap);
        return SoundFeed::none;
    }
    void close_sound() override
    {
        sound_output_remove_tap(sound_tap);
        flush_sound();
    }
    void end(int code) override
    {
        page_ended(code, host_settings.trace.c_str(), printable(host_settings.trace).c_str());
    }

    std::string command_interpreter() override { return host_command_interpreter(); }
    bool run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                   int& exit_code) override
    {
        return host_run_child(program, args, printed, exit_code);
    }
};

// The page in real time: the frames to its canvas, its keys and controls to the machine.
class PageHost : public PageHostBase {
public:
    int run(int (*program)()) override
    {
        clock_ = std::make_unique<HostClock>(false, host_ns());
        set_scripted_host_key_action([](HostKey key, const DisplayFrame&) { page_host_key(static_cast<int>(key)); });
        page_input = PageInput{};  // nothing typed or pressed for the run before
        page_running(&page_input, 0);
        return program();
    }

    Ticks now() override { return clock_ ? clock_->now(host_ns()) : 0; }

    void sleep_until(Ticks t) override
    {
        take_page_input();
        if (woken_) {
            woken_ = false;
            return;
        }
        const std::int64_t now = host_ns();
        const std::int64_t deadline = clock_->host_time_of(t, now);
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
        // How late the flow came to this retrace, by the page's clock.
        const double late_ms = ticks_to_ms(clock_->now(host_ns()) - frame.time);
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
                clock_->pause(host_ns());
            else
                clock_->resume(host_ns());
            set_host_paused(paused);
        }
    }

    std::unique_ptr<HostClock> clock_;
    bool woken_ = false;
    std::vector<std::uint32_t> pixels_, rgba_;
};

// Headless in the page: the virtual clock of the headless host, the same run event for event;
// only, every 50 ms of the page's time the flow lets the page in (a run without keys, whose demo
// loop never ends, keeps the page and its Stop control alive).
class PageHeadlessHost : public PageHostBase {
public:
    int run(int (*program)()) override
    {
        page_input = PageInput{};
        page_running(&page_input, 1);
        return program();
    }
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
    std::unique_ptr<Host> inner_ = make_headless_host();
    double last_yield_ms_ = emscripten_get_now();
};

} // namespace

std::unique_ptr<Host> make_page_host() { return std::make_unique<PageHost>(); }
std::unique_ptr<Host> make_page_headless_host() { return std::make_unique<PageHeadlessHost>(); }
