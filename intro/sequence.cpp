// The program's main sequence: from the start to the exit with code 0.
#include <string>

#include "graphics/display.h"
#include "graphics/palette.h"
#include "graphics/pcx_loader.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "intro/module_file.h"
#include "platform/dos.h"
#include "platform/timing.h"

Palette work_palette;

void program_entry()
{
    // Text start
    scroll_column = 0;
    get_palette(work_palette);
    black_out_palette(work_palette);
    first_pass = true;
    fade_palette(work_palette, false);
    extract_module();
    delay_ms(1000);

    // Graphics
    init_stars();
    set_video_mode(0x13);
    prerender_scroll_text();
    for (timeline = 10; timeline <= 255; timeline = wrap16(timeline + 1)) delay_ms(10);
    timeline = 255;
    load_pcx_picture("ZENOLITH.DAT");
    set_star_colours();
    run_demo_loop();
    get_palette(work_palette);
    fade_palette(work_palette, true);

    // Text end
    set_video_mode(3);
    hide_cursor();
    get_palette(work_palette);
    black_out_palette(work_palette);
    for (timeline = 255; timeline >= 70; timeline = wrap16(timeline - 1)) delay_ms(11);
    fade_palette(work_palette, false);
    delete_module_file();
    restore_cursor();
    exit_program(0);
}
