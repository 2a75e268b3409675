// Displayed frames per second of the demo loop on the headless virtual PC.
#include <benchmark/benchmark.h>

#include "bench/demo_loop_start.h"
#include "platform/headless/headless.h"
#include "platform/machine/door.h"
#include "platform/machine/trace.h"

namespace {

void DemoLoopFrames(benchmark::State& state)
{
    const std::int64_t frames = state.range(0);
    for (auto _ : state) {
        fresh_machine(frames, make_headless_host());
        run_demo_loop_from_its_start();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetLabel("items = displayed frames");
}

// The same with the trace on: its lines built and handed to a sink that only counts them.
std::size_t traced_bytes = 0;

void DemoLoopFramesTraced(benchmark::State& state)
{
    const std::int64_t frames = state.range(0);
    trace_set_sink([](std::string_view line) { traced_bytes += line.size(); });
    for (auto _ : state) {
        fresh_machine(frames, make_headless_host());
        run_demo_loop_from_its_start();
    }
    trace_set_sink(nullptr);
    benchmark::DoNotOptimize(traced_bytes);
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetLabel("items = displayed frames");
}

} // namespace

BENCHMARK(DemoLoopFrames)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(DemoLoopFramesTraced)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
