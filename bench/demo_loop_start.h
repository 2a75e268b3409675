// The demo loop entered as the intro enters it, for the benchmarks that run it on a fresh machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/settings.h"
#include "platform/timing.h"
#include "platform/vga.h"

// A fresh headless machine on host, with Escape typed at displayed frame escape_at_frame.
inline void fresh_machine(std::int64_t escape_at_frame, std::unique_ptr<HostBackend> host)
{
    host_settings = HostSettings{};
    host_settings.headless = true;
    std::string error;
    parse_keys(std::to_string(escape_at_frame) + "f=esc", host_settings.keys, error);
    set_host(std::move(host));
    machine_reset();
    set_clock_start_time_of_day(TimeOfDay{12, 0, 0, 0});
}

// The stars placed, mode 0x13, the scroll text drawn and the star colours set; then the loop, until
// the scripted Escape ends it.
inline void run_demo_loop_from_its_start()
{
    init_stars();
    set_video_mode(0x13);
    prerender_scroll_text();
    set_star_colours();
    scroll_column = 0;
    timeline = 255;
    first_pass = true;
    run_demo_loop();
}
