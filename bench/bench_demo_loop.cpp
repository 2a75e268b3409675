// Displayed frames per second of the demo loop on the headless virtual PC.
#include <benchmark/benchmark.h>

#include "bench/demo_loop_start.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/settings.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/timing.h"

namespace {

void fresh_machine(std::int64_t escape_at_frame)
{
    host_settings = HostSettings{};
    host_settings.headless = true;
    ScriptedKey esc;
    esc.when = escape_at_frame;
    bios_key_by_name("esc", esc.key);
    host_settings.keys.push_back(esc);
    set_host(make_headless_backend());
    machine_reset();
    set_clock_start_time_of_day(TimeOfDay{12, 0, 0, 0});
}

void DemoLoopFrames(benchmark::State& state)
{
    const std::int64_t frames = state.range(0);
    for (auto _ : state) {
        fresh_machine(frames);
        run_demo_loop_from_its_start();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetLabel("items = displayed frames");
}

} // namespace

BENCHMARK(DemoLoopFrames)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
