// The window's per-frame work without a GPU: a displayed frame rendered and scaled sharp to a
// 960x720 window, whole and by changed rows (the demo loop changes a part of its rows a frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/host/backend.h"
#include "platform/host/capture.h"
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

} // namespace

BENCHMARK(ScaleWholeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleChangedRows)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
