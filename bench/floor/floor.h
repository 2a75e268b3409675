// The window's floor: what a bare program needs to do the window's work, through the same libraries
// and with the same sizes as the program, and nothing else. bench/window_floor.sh runs the four
// programs made of these parts beside the program:
//
//   f1_sleep:         a sleep to a deadline every VGA frame (14.268 ms), on a futex as the program's
//                     flow sleeps;
//   f2_picture:       f1 + each frame of the demo loop (replayed from floor_frames' file) drawn as
//                     the window draws it: each run of changed bytes converted through the colours
//                     and scaled sharp into a 640x480 MIT-SHM image, one clipped put through
//                     XCB and one flush, no wait for the server; SDL's events looked at every 100 ms;
//   f3_sound:         the module through libxmp (one context, 9000 Hz, ProTracker mode, nearest
//                     sample), one 8-bit sample a timer tick (9039.3 Hz), four sub-samples each, to
//                     SDL's audio callback at 36,157 Hz, 768 frames a request (the program's device);
//   f4_picture_sound: f2 and f3 in one process.
//
// Each runs until killed (SIGTERM, SIGINT) or for the seconds given as its last argument.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <linux/futex.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xmp.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace floor_bench {

// ---- The sleep ----------------------------------------------------------------------------

// A VGA frame: 800 x 449 dots at 25.175 MHz.
constexpr std::int64_t frame_ns = 800LL * 449 * 1'000'000'000 / 25'175'000;

inline std::atomic<bool> stop{false};

inline std::int64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Sleeps until the deadline (CLOCK_MONOTONIC) on a futex nobody wakes: one system call.
inline void sleep_until(std::int64_t deadline)
{
    static std::uint32_t word = 0;
    timespec at{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Stops on SIGTERM/SIGINT or after the seconds of argv's last argument (when it is a number).
inline std::int64_t start(int argc, char** argv)
{
    std::signal(SIGTERM, [](int) { stop = true; });
    std::signal(SIGINT, [](int) { stop = true; });
    const double seconds = argc > 1 ? std::atof(argv[argc - 1]) : 0;
    return seconds > 0 ? now_ns() + static_cast<std::int64_t>(seconds * 1e9) : INT64_MAX;
}

// Calls frame() at each deadline until stopped.
template <typename F>
void every_frame(std::int64_t end, F frame)
{
    std::int64_t deadline = now_ns() + frame_ns;
    while (!stop && deadline < end) {
        sleep_until(deadline);
        frame();
        deadline += frame_ns;
    }
}

// ---- The picture --------------------------------------------------------------------------

// The demo loop's frames from floor_frames' file, each made from the one before.
class Frames {
public:
    bool load(const char* path)
    {
        std::FILE* in = std::fopen(path, "rb");
        if (!in) return false;
        std::fseek(in, 0, SEEK_END);
        data_.resize(static_cast<std::size_t>(std::ftell(in)));
        std::fseek(in, 0, SEEK_SET);
        const bool read = std::fread(data_.data(), 1, data_.size(), in) == data_.size();
        std::fclose(in);
        if (!read || data_.size() < 8 + 64000 + 768 || std::memcmp(data_.data(), "ZFLR", 4) != 0) return false;
        std::memcpy(&count_, data_.data() + 4, 4);
        rewind();
        return true;
    }
    // The next frame into graphics and dac; after the last, the first again.
    void next()
    {
        if (++index_ >= count_ || at_ >= data_.size()) {
            rewind();
            return;
        }
        std::uint32_t n = 0;
        std::memcpy(&n, data_.data() + at_, 4);
        at_ += 4;
        for (std::uint32_t i = 0; i < n; ++i, at_ += 3) graphics[data_[at_] | data_[at_ + 1] << 8] = data_[at_ + 2];
        std::uint16_t m = 0;
        std::memcpy(&m, data_.data() + at_, 2);
        at_ += 2;
        for (std::uint16_t i = 0; i < m; ++i, at_ += 3) dac[data_[at_] | data_[at_ + 1] << 8] = data_[at_ + 2];
    }

    std::uint8_t graphics[64000] = {};
    std::uint8_t dac[768] = {};

private:
    void rewind()
    {
        std::memcpy(graphics, data_.data() + 8, 64000);
        std::memcpy(dac, data_.data() + 8 + 64000, 768);
        at_ = 8 + 64000 + 768;
        index_ = 0;
    }
    std::vector<std::uint8_t> data_;
    std::uint32_t count_ = 0, index_ = 0;
    std::size_t at_ = 0;
};

inline std::uint32_t blend(std::uint32_t x, std::uint32_t y, std::uint32_t w)
{
    const std::uint32_t v = 256 - w;
    return ((((x & 0xff00ffu) * v + (y & 0xff00ffu) * w) >> 8) & 0xff00ffu) |
           ((((x & 0x00ff00u) * v + (y & 0x00ff00u) * w) >> 8) & 0x00ff00u);
}

// A 640x480 SDL window whose picture is a MIT-SHM image put through XCB, as the program's window
// on a local X server without a GPU.
class Picture {
public:
    static constexpr int w = 640, h = 480;

    bool open(const char* frames_path)
    {
        if (!frames_.load(frames_path)) return fail("cannot read the frames file");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail(SDL_GetError());
        window_ = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
        if (!window_) return fail(SDL_GetError());
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return fail("not on X11");
        display_ = XOpenDisplay(DisplayString(info.info.x11.display));
        if (!display_) return fail("XOpenDisplay");
        c_ = XGetXCBConnection(display_);
        XSetEventQueueOwner(display_, XCBOwnsEventQueue);
        window_id_ = static_cast<xcb_window_t>(info.info.x11.window);
        gc_ = xcb_generate_id(c_);
        const std::uint32_t no_exposures = 0;
        xcb_create_gc(c_, gc_, window_id_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
        const int id = shmget(IPC_PRIVATE, static_cast<std::size_t>(w) * h * 4, IPC_CREAT | 0600);
        if (id < 0) return fail("shmget");
        pixels_ = static_cast<std::uint32_t*>(shmat(id, nullptr, 0));
        segment_ = xcb_generate_id(c_);
        xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment_, static_cast<std::uint32_t>(id), 1));
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            return fail("the server refused the shared segment");
        }
        // Sharp: each column twice; the rows twice, then a smooth fit of 400 to 480.
        for (int y = 0; y < h; ++y) {
            const long long num = std::max(0LL, (2LL * y + 1) * 400 - h), den = 2LL * h;
            const int i = static_cast<int>(std::min(num / den, 399LL));
            row_a_[y] = i / 2;
            row_b_[y] = std::min(199, (i + 1) / 2);
            row_w_[y] = row_a_[y] == row_b_[y] ? 0 : static_cast<int>(((num % den) * 256 + den / 2) / den);
            if (row_w_[y] >= 256) row_a_[y] = row_b_[y], row_w_[y] = 0;
        }
        // The output rows that read each source row.
        for (int r = 0; r < 200; ++r) {
            out_first_[r] = h;
            out_last_[r] = -1;
        }
        for (int y = 0; y < h; ++y)
            for (const int r : {row_a_[y], row_b_[y]}) {
                out_first_[r] = std::min(out_first_[r], y);
                out_last_[r] = std::max(out_last_[r], y);
            }
        // The first frame is drawn whole, with its colours.
        std::memset(last_, 0xff, sizeof last_);
        std::memset(last_dac_, 0xff, sizeof last_dac_);
        return true;
    }

    // One frame: the next of the loop, its changes drawn and put.
    void frame()
    {
        frames_.next();
        if (std::memcmp(frames_.dac, last_dac_, sizeof last_dac_) != 0) {
            std::memcpy(last_dac_, frames_.dac, sizeof last_dac_);
            for (int i = 0; i < 256; ++i) {
                auto c = [&](int k) { const std::uint32_t v = frames_.dac[3 * i + k] & 63; return (v << 2) | (v >> 4); };
                palette_[i] = c(0) << 16 | c(1) << 8 | c(2);
            }
            std::memset(last_, 0xff, sizeof last_);
        }
        // Each run of changed bytes (gaps of a few bytes joined): the output rows that read its row
        // redrawn over its columns, and a rectangle for the put's clip.
        int count = 0, top = h, bottom = 0, left = w, right = 0;
        for (int y = 0; y < 200; ++y) {
            const std::uint8_t* now = frames_.graphics + y * 320;
            std::uint8_t* was = last_ + y * 320;
            if (std::memcmp(now, was, 320) == 0) continue;
            for (int x = 0; x < 320;) {
                // Eight bytes at a time where nothing changed.
                std::uint64_t n8, w8;
                if (x % 8 == 0 && (std::memcpy(&n8, now + x, 8), std::memcpy(&w8, was + x, 8), n8 == w8)) {
                    x += 8;
                    continue;
                }
                if (now[x] == was[x]) {
                    ++x;
                    continue;
                }
                const int a = x;
                int b = x;
                for (++x; x < 320 && x - b <= 4; ++x)
                    if (now[x] != was[x]) b = x;
                std::memcpy(was + a, now + a, static_cast<std::size_t>(b - a + 1));
                for (int o = out_first_[y]; o <= out_last_[y]; ++o) {
                    const std::uint8_t* ra = frames_.graphics + row_a_[o] * 320;
                    const std::uint8_t* rb = frames_.graphics + row_b_[o] * 320;
                    std::uint32_t* out = pixels_ + o * w;
                    const std::uint32_t weight = static_cast<std::uint32_t>(row_w_[o]);
                    for (int i = a; i <= b; ++i)
                        out[2 * i] = out[2 * i + 1] = weight ? blend(palette_[ra[i]], palette_[rb[i]], weight) : palette_[ra[i]];
                }
                add_rect(count, 2 * a, out_first_[y], 2 * (b - a + 1), out_last_[y] - out_first_[y] + 1);
                top = std::min(top, out_first_[y]);
                bottom = std::max(bottom, out_last_[y] + 1);
                left = std::min(left, 2 * a);
                right = std::max(right, 2 * b + 2);
            }
        }
        if (count > 0) {
            xcb_set_clip_rectangles(c_, XCB_CLIP_ORDERING_UNSORTED, gc_, 0, 0, static_cast<std::uint32_t>(count), rects_);
            xcb_shm_put_image(c_, window_id_, gc_, w, h, static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                              static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top),
                              static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), 24, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              0, segment_, 0);
            xcb_flush(c_);
        }
        // SDL's events every 100 ms.
        if (++since_events_ >= 7) {
            since_events_ = 0;
            SDL_Event event;
            while (SDL_PollEvent(&event))
                if (event.type == SDL_QUIT) stop = true;
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
        }
    }

private:
    static constexpr int max_rects = 400;
    // A rectangle of the put's clip: joined to the last when it continues it downwards; past
    // max_rects the last one grows over it.
    void add_rect(int& count, int x, int y, int width, int height)
    {
        if (count > 0) {
            xcb_rectangle_t& r = rects_[count - 1];
            const bool below = r.x == x && r.width == width && y <= r.y + r.height;
            if (below || count == max_rects) {
                const int l = std::min<int>(r.x, x), rr = std::max<int>(r.x + r.width, x + width);
                const int t = std::min<int>(r.y, y), bb = std::max<int>(r.y + r.height, y + height);
                r = xcb_rectangle_t{static_cast<std::int16_t>(l), static_cast<std::int16_t>(t),
                                    static_cast<std::uint16_t>(rr - l), static_cast<std::uint16_t>(bb - t)};
                return;
            }
        }
        rects_[count++] = xcb_rectangle_t{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    }
    static bool fail(const char* why)
    {
        std::fprintf(stderr, "floor picture: %s\n", why);
        return false;
    }

    Frames frames_;
    SDL_Window* window_ = nullptr;
    Display* display_ = nullptr;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_id_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_shm_seg_t segment_ = 0;
    std::uint32_t* pixels_ = nullptr;
    std::uint8_t last_[64000];
    std::uint8_t last_dac_[768];
    std::uint32_t palette_[256] = {};
    int row_a_[h], row_b_[h], row_w_[h];
    int out_first_[200], out_last_[200];
    xcb_rectangle_t rects_[max_rects];
    int since_events_ = 0;
};

// ---- The sound ----------------------------------------------------------------------------

// The module through libxmp to SDL's audio device, as the program's sound reaches it.
class Sound {
public:
    bool open(const char* module_path)
    {
        xmp_ = xmp_create_context();
        if (xmp_load_module(xmp_, module_path) < 0) return fail("libxmp cannot load the module");
        if (xmp_start_player(xmp_, 9000, XMP_FORMAT_MONO) < 0) return fail("libxmp cannot start");
        xmp_set_player(xmp_, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
        xmp_set_player(xmp_, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
        xmp_set_player(xmp_, XMP_PLAYER_DSP, 0);
        // 9000 Hz player samples at the timer's 1,193,182 / 132 Hz ticks (32.32 fixed point).
        step_ = (std::uint64_t{132} << 32) / (1'193'182 / 9000);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(SDL_GetError());
        SDL_AudioSpec want{}, have{};
        want.freq = 36157;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 768;
        want.callback = [](void* self, Uint8* bytes, int length) {
            static_cast<Sound*>(self)->fill(reinterpret_cast<float*>(bytes), length / static_cast<int>(sizeof(float)));
        };
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (device_ == 0) return fail(SDL_GetError());
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

private:
    void fill(float* out, int frames)
    {
        constexpr std::uint64_t one = std::uint64_t{1} << 32;
        for (int i = 0; i + 4 <= frames; i += 4) {
            phase_ += step_;
            while (phase_ >= one) {
                phase_ -= one;
                current_ = next_sample();
            }
            const float v = (current_ - 128) / 128.0f;
            out[i] = out[i + 1] = out[i + 2] = out[i + 3] = v;
        }
    }
    int next_sample()
    {
        while (used_ >= info_.buffer_size / 2) {
            xmp_play_frame(xmp_);
            xmp_get_frame_info(xmp_, &info_);
            used_ = 0;
        }
        const int s = static_cast<const std::int16_t*>(info_.buffer)[used_++];
        return std::clamp(s >> 8, -128, 127) + 128;
    }
    static bool fail(const char* why)
    {
        std::fprintf(stderr, "floor sound: %s\n", why);
        return false;
    }

    xmp_context xmp_ = nullptr;
    xmp_frame_info info_{};
    int used_ = 0;
    std::uint64_t step_ = 0, phase_ = 0;
    int current_ = 128;
    SDL_AudioDeviceID device_ = 0;
};

} // namespace floor_bench
