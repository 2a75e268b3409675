// The demo loop entered as the intro enters it, for the benchmarks that run it on a fresh machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/machine/dos/dos.h"
#include "platform/headless/headless.h"
#include "platform/start/platform.h"
#include "platform/machine/door.h"
#include "platform/settings/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "platform/machine/devices/vga.h"

// A fresh headless machine on host, with Escape typed at displayed frame escape_at_frame.
inline void fresh_machine(std::int64_t escape_at_frame, std::unique_ptr<Host> host)
{
    host_settings = HostSettings{};
    host_settings.headless = true;
    std::string error;
    parse_keys(std::to_string(escape_at_frame) + "f=esc", host_settings.keys, error);
    host_settings.clock = TimeOfDay{12, 0, 0, 0};
    platform_start(host_settings, std::move(host));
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
