// The window's per-frame work without a GPU: a displayed frame rendered and scaled sharp to a
// 960x720 window, whole and by changed rows (the demo loop changes a part of its rows a frame).
#include <benchmark/benchmark.h>

#include "bench/demo_loop_start.h"

#include <cstring>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/machine/dos/dos.h"
#include "platform/headless/headless.h"
#include "platform/machine/door.h"
#include "platform/outputs/capture.h"
#include "platform/render/damage_render.h"
#include "platform/render/scaler.h"
#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/devices/vga.h"

#include <chrono>
#include <memory>

namespace {

// Measures how fast displayed frames become window pixels, either by rendering a frame and passing
// it through a Scaler or by letting a DamageRenderer repaint what changed. The frames are computed
// patterns, the same pattern with moving stars and a shifting band, or frames kept from a run of
// the demo loop. The graphics pattern lives in one static frame: this function refills it on each
// call, so edits made through the returned reference last only until the next call. The timed
// loops reuse their buffers and renderers from one iteration to the next, so changes are painted
// over an earlier picture.
DisplayFrame& graphics_frame()
{
    static DisplayFrame frame;
    frame.mode = 0x13;
    for (int i = 0; i < 768; ++i) frame.dac[i] = static_cast<std::uint8_t>((i * 7) & 63);
    for (int i = 0; i < 64000; ++i) frame.graphics[i] = static_cast<std::uint8_t>(i / 320 + (i % 320) / 40);
    return frame;
}

DisplayFrame& text_frame()
{
    static DisplayFrame frame;
    frame.mode = 3;
    // The mask keeps each colour component in 0..63: i = 13 gives 65, stored as 1.
    for (int i = 0; i < 768; ++i) frame.dac[i] = static_cast<std::uint8_t>((i * 5) & 63);
    // 2000 cells of a character byte and an attribute byte. Characters run 32..127 and attributes
    // 1..15, so cell 100 holds character 36 with attribute 11.
    for (int i = 0; i < 2000; ++i) {
        frame.text[2 * i] = static_cast<std::uint8_t>(32 + i % 96);
        frame.text[2 * i + 1] = static_cast<std::uint8_t>(1 + i % 15);
    }
    return frame;
}

void ScaleWholeFrame(benchmark::State& state)
{
    DisplayFrame& frame = state.range(0) ? text_frame() : graphics_frame();
    std::vector<std::uint32_t> pixels, window(960 * 720);
    Scaler scaler;
    for (auto _ : state) {
        int w, h;
        // w and h have no value until render_frame sets them, so it must come before configure.
        // Both calls are inside the timed loop and count in the result.
        render_frame(frame, pixels, w, h);
        scaler.configure(w, h, 960, 720, ScaleMode::sharp);
        scaler.scale(pixels.data(), window.data(), 960);
        benchmark::DoNotOptimize(window.data());
    }
    state.SetLabel(state.range(0) ? "text 720x400 -> 960x720" : "graphics 320x200 -> 960x720");
}

void ScaleChangedRows(benchmark::State& state)
{
    // A quarter of the rows change each frame.
    DisplayFrame& frame = graphics_frame();
    std::vector<std::uint32_t> pixels, window(960 * 720);
    Scaler scaler;
    std::uint8_t n = 0;
    for (auto _ : state) {
        ++n;
        // One pixel is written in every fourth row: n = 5 puts the value 5 at column 5 of rows 1,
        // 5, 9 and so on to 197, 50 rows in all.
        for (int row = n % 4; row < 200; row += 4) frame.graphics[row * 320 + n % 320] = n;
        int w, h;
        render_frame(frame, pixels, w, h);
        scaler.configure(w, h, 960, 720, ScaleMode::sharp);
        benchmark::DoNotOptimize(scaler.scale_changes(pixels.data(), window.data(), 960));
    }
    state.SetLabel("graphics, a quarter of the rows changed");
}

// The demo loop's kind of frame: 105 stars moving left by 1..3 pixels over a still picture, and a
// scroller band (rows 191..198) shifted by one column.
class DemoLoopFrames {
public:
    DemoLoopFrames()
    {
        for (int i = 0; i < 105; ++i) {
            // Columns start in 5..314 and rows in 0..189, above the scroller band. Star 4 starts
            // at column 83, row 22, with speed 2.
            x_[i] = (i * 97) % 310 + 5;
            y_[i] = (i * 53) % 190;
            speed_[i] = 1 + i % 3;
        }
    }
    DisplayFrame& next()
    {
        DisplayFrame& frame = graphics_frame();
        for (int i = 0; i < 105; ++i) {
            frame.graphics[y_[i] * 320 + x_[i]] = 0;
            x_[i] -= speed_[i];
            // Keeps the column in 5..314: a star at 6 with speed 3 reaches 3 and comes back at
            // 313.
            if (x_[i] < 5) x_[i] += 310;
            frame.graphics[y_[i] * 320 + x_[i]] = 15;
        }
        // Source and destination overlap, hence memmove. The band is moved as one run of bytes, so
        // each row's last pixel takes the first of the row below; the length is one short of 8
        // rows so that nothing past row 198 is read, and that row's last pixel stays as it was.
        std::memmove(frame.graphics + 191 * 320, frame.graphics + 191 * 320 + 1, 8 * 320 - 1);
        return frame;
    }

private:
    int x_[105], y_[105], speed_[105];
};

// Such frames repainted by their changes into a window (the window's way).
void DamageRenderDemoLoopFrame(benchmark::State& state)
{
    // Keeps the window at 4:3: widths 640, 960 and 1280 give heights 480, 720 and 960.
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    std::vector<std::uint32_t> window(static_cast<std::size_t>(w) * h);
    DamageRenderer renderer;
    renderer.configure(w, h, ScaleMode::sharp);
    DemoLoopFrames frames;
    long long rects = 0, pixels = 0, n = 0;
    for (auto _ : state) {
        // The stars and the band are moved inside the timed loop, so the time includes next() as
        // well as the repaint.
        for (const DamageRect& r : renderer.update(frames.next(), window.data(), static_cast<std::size_t>(w))) {
            ++rects;
            pixels += static_cast<long long>(r.w) * r.h;
        }
        ++n;
    }
    // Averages per frame; the divisor falls back to 1 so that a run without iterations doesn't
    // divide by zero.
    state.counters["rects"] = static_cast<double>(rects) / static_cast<double>(n ? n : 1);
    state.counters["pixels_sent"] = static_cast<double>(pixels) / static_cast<double>(n ? n : 1);
    state.SetLabel("stars and scroller -> " + std::to_string(w) + "x" + std::to_string(h) + ", by changes");
}

// The same frames drawn whole and scaled by changed rows (the recorder's way, and the window's before).
void ChangedRowsDemoLoopFrame(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    std::vector<std::uint32_t> pixels, window(static_cast<std::size_t>(w) * h);
    Scaler scaler;
    DemoLoopFrames frames;
    long long rows = 0, n = 0;
    for (auto _ : state) {
        int sw, sh;
        render_frame(frames.next(), pixels, sw, sh);
        scaler.configure(sw, sh, w, h, ScaleMode::sharp);
        const RowSpans spans = scaler.scale_changes(pixels.data(), window.data(), static_cast<std::size_t>(w));
        // last is taken as one past the span's end: first 10 and last 14 add 4 rows.
        for (int i = 0; i < spans.count; ++i) rows += spans.spans[i].last - spans.spans[i].first;
        ++n;
    }
    // Rows are counted over the full window width, so 100 rows at width 640 count as 64,000
    // pixels.
    state.counters["pixels_sent"] = static_cast<double>(rows) * w / static_cast<double>(n ? n : 1);
    state.SetLabel("stars and scroller -> " + std::to_string(w) + "x" + std::to_string(h) + ", by rows");
}

// A headless host that keeps the displayed frames.
class KeepingBackend : public HeadlessHost {
public:
    Ticks now() override { return now_; }
    // Time is only a number here: sleeping sets it forward at once without waiting, and a moment
    // already past leaves it alone, so now() never goes back.
    void sleep_until(Ticks t) override
    {
        if (t > now_) now_ = t;
    }
    bool wants_frames() const override { return true; }
    // Each frame is copied into its own allocation, so it stays as displayed whatever the caller
    // later does with its frame.
    void display(const DisplayFrame& frame) override { frames.push_back(std::make_unique<DisplayFrame>(frame)); }
    std::vector<std::unique_ptr<DisplayFrame>> frames;

private:
    Ticks now_ = 0;
};

// 400 frames of the real demo loop.
const std::vector<std::unique_ptr<DisplayFrame>>& demo_loop_frames()
{
    static std::vector<std::unique_ptr<DisplayFrame>> frames;
    // The demo loop is run on the first call; later calls, such as the second cache setting, get
    // the same frames.
    if (!frames.empty()) return frames;
    auto owned = std::make_unique<KeepingBackend>();
    // Ownership of the host passes to fresh_machine, so this reference is the way back to its
    // frames after the run.
    KeepingBackend& kept = *owned;
    fresh_machine(400, std::move(owned));
    run_demo_loop_from_its_start();
    // The frames are taken out before another host is set, since kept must not be used once its
    // host has been replaced.
    frames = std::move(kept.frames);
    set_host(make_headless_host());
    return frames;
}

// The real demo loop's frames repainted by their changes, as the window thread does: between two
// frames (argument 1) the caches are filled with other work, as 14 ms of other programs leave them.
void DamageRenderRealFrames(benchmark::State& state)
{
    const auto& frames = demo_loop_frames();
    const int w = 640, h = 480;
    std::vector<std::uint32_t> window(static_cast<std::size_t>(w) * h);
    std::vector<std::uint8_t> other(16 << 20);
    DamageRenderer renderer;
    renderer.configure(w, h, ScaleMode::sharp);
    std::size_t i = 0;
    long long rects = 0, pixels = 0, n = 0;
    for (auto _ : state) {
        // Writes one byte in every 64 of 16 MiB, 262,144 writes, to push the renderer's data out
        // of the caches. It runs before the clock is read, so its own cost isn't measured.
        if (state.range(0))
            for (std::size_t k = 0; k < other.size(); k += 64) other[k] = static_cast<std::uint8_t>(other[k] + 1);
        const auto start = std::chrono::steady_clock::now();
        for (const DamageRect& r : renderer.update(*frames[i], window.data(), static_cast<std::size_t>(w))) {
            ++rects;
            pixels += static_cast<long long>(r.w) * r.h;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Starts over after the last frame, so that one update goes from the end of the recording
        // back to its beginning.
        i = (i + 1) % frames.size();
        ++n;
    }
    benchmark::DoNotOptimize(other.data());
    state.counters["rects"] = static_cast<double>(rects) / static_cast<double>(n ? n : 1);
    state.counters["pixels_sent"] = static_cast<double>(pixels) / static_cast<double>(n ? n : 1);
    state.SetLabel(state.range(0) ? "real demo loop -> 640x480, cold caches" : "real demo loop -> 640x480");
}

} // namespace

// UseManualTime makes the benchmark report the times given to SetIterationTime; without it the
// cache filling would be counted too. Argument 0 leaves the caches alone and 1 fills them.
BENCHMARK(DamageRenderRealFrames)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DamageRenderDemoLoopFrame)->Arg(640)->Arg(960)->Arg(1280)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChangedRowsDemoLoopFrame)->Arg(640)->Arg(960)->Arg(1280)->Unit(benchmark::kMicrosecond);
// Argument 0 scales the graphics frame, 1 the text frame.
BENCHMARK(ScaleWholeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleChangedRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
