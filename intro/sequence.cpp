// The program's main sequence: from the start to the exit with code 0.
#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/dos.h"

void program_entry()
{
    scroll_column = 0;
    first_pass = true;

    init_stars();
    set_video_mode(0x13);
    prerender_scroll_text();
    timeline = 255;
    set_star_colours();
    run_demo_loop();

    set_video_mode(3);
    hide_cursor();
    restore_cursor();
    exit_program(0);
}
