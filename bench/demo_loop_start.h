// The demo loop entered as the intro enters it, for the benchmarks that run it on a fresh machine.
#pragma once

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/vga.h"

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
