// Displayed frames per second of the demo loop on the headless virtual PC.
#include <benchmark/benchmark.h>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/settings.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/timing.h"
#include "platform/vga.h"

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
        init_stars();
        set_video_mode(0x13);
        prerender_scroll_text();
        set_star_colours();
        scroll_column = 0;
        timeline = 255;
        first_pass = true;
        run_demo_loop();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetLabel("items = displayed frames");
}

} // namespace

BENCHMARK(DemoLoopFrames)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
