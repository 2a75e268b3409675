// The window's per-frame work without a GPU: a displayed frame rendered and scaled sharp to a
// 960x720 window, whole and by changed rows (the demo loop changes a part of its rows a frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
#include "platform/host/damage_render.h"
#include "platform/host/scaler.h"

namespace {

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
    for (int i = 0; i < 768; ++i) frame.dac[i] = static_cast<std::uint8_t>((i * 5) & 63);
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
        for (int row = n % 4; row < 200; row += 4) frame.graphics[row * 320 + n % 320] = n;
        int w, h;
        render_frame(frame, pixels, w, h);
        scaler.configure(w, h, 960, 720, ScaleMode::sharp);
        benchmark::DoNotOptimize(scaler.scale_changes(pixels.data(), window.data(), 960));
    }
    state.SetLabel("graphics, a quarter of the rows changed");
}

// The demo loop's kind of frame: 105 stars moving left by 1..3 pixels over a still picture, and a
// scroller band (rows 191..198) shifted by one column; repainted by changes into a 640x480 window.
void DamageRenderDemoLoopFrame(benchmark::State& state)
{
    DisplayFrame& frame = graphics_frame();
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    std::vector<std::uint32_t> window(static_cast<std::size_t>(w) * h);
    DamageRenderer renderer;
    renderer.configure(w, h, ScaleMode::sharp);
    int star_x[105], star_y[105], speed[105];
    for (int i = 0; i < 105; ++i) {
        star_x[i] = (i * 97) % 310 + 5;
        star_y[i] = (i * 53) % 190;
        speed[i] = 1 + i % 3;
    }
    renderer.update(frame, window.data(), static_cast<std::size_t>(w));
    long long rects = 0, frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 105; ++i) {
            frame.graphics[star_y[i] * 320 + star_x[i]] = 0;
            star_x[i] -= speed[i];
            if (star_x[i] < 5) star_x[i] += 310;
            frame.graphics[star_y[i] * 320 + star_x[i]] = 15;
        }
        std::memmove(frame.graphics + 191 * 320, frame.graphics + 191 * 320 + 1, 8 * 320 - 1);
        rects += static_cast<long long>(renderer.update(frame, window.data(), static_cast<std::size_t>(w)).size());
        ++frames;
    }
    state.counters["rects"] = static_cast<double>(rects) / static_cast<double>(frames ? frames : 1);
    state.SetLabel("320x200, stars and scroller -> " + std::to_string(w) + "x" + std::to_string(h));
}

} // namespace

BENCHMARK(DamageRenderDemoLoopFrame)->Arg(640)->Arg(960)->Arg(1280)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleWholeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleChangedRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
