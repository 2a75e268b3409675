/*
 * Draws and moves the stars on each pass, then either waits or scrolls according to the timeline,
 * until the exit key is read.
 */
#include "intro/demo_loop.h"

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"

std::int16_t timeline = 0;
bool first_pass = true;

void run_demo_loop()
{
    for (;;) {
        draw_stars();
        move_stars();
        const std::int16_t now = timeline;
        if (now <= pause_limit) {
            delay_ms(pause_delay_ms);
            wait_vertical_retrace();
        } else {
            scroll_step();
        }
        if (now == rewind_point && first_pass) {
            first_pass = false;
            // The increment below still runs, so the next frame sees -99 and the scroller rests
            // for 485 frames, up to 385.
            timeline = rewind_value;
        }
        timeline = wrap16(timeline + 1);
        // Other keys are read and dropped, at most one per frame.
        if (key_waiting() && read_key() == exit_key) return;
    }
}
