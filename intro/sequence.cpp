// The program's main sequence: from the start to the exit with code 0.
#include "intro/sequence.h"

#include "graphics/display.h"
#include "graphics/palette.h"
#include "graphics/pcx_loader.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/console_screens.h"
#include "intro/demo_loop.h"
#include "intro/module_file.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "sound/module_player.h"
#include "sound/sound_blaster.h"

// Recaptured after each change of colours, since the text screen and the picture do not share a
// palette.
Palette work_palette;
std::uint16_t sound_device = 0;
std::string module_file_name;
std::uint16_t mix_rate = 0;
std::uint16_t ignore_volume_slides = 0;
std::uint16_t song_end_mode = 0;
std::uint16_t music_status = 0;

namespace {

constexpr std::uint16_t detection_pause_ms = 1000;
constexpr std::uint16_t ramp_up_wait_ms = 10;
constexpr std::uint16_t ramp_down_wait_ms = 11;

// Sets all four channels to the level of the timeline, the ramps' counter.
void set_volumes_from_timeline()
{
    // The level follows timeline directly, so the ramps must keep it within 0..255.
    const auto level = static_cast<std::uint16_t>(timeline);
    player_set_volumes(level, level, level, level);
}

} // namespace

// Runs text start, graphics and text end in a fixed order. Detection comes before player_start,
// which is given the device number, and extract_module before it too, since it writes the file
// that module_file_name names. timeline is shared: it counts the volume ramps here and the frames
// in run_demo_loop, so its value at each handover matters.
void program_entry()
{
    // Text start
    scroll_column = 0;
    // Captured before the blackout, because the fade after show_title needs the original colours;
    // the title is thus written unseen.
    get_palette(work_palette);
    black_out_palette(work_palette);
    first_pass = true;
    detect_sound_blaster(sound_device);
    player_init();
    module_file_name = "ZENOLITH.PAL";
    mix_rate = 9000;
    ignore_volume_slides = 0;
    song_end_mode = 4;
    show_title();
    fade_palette(work_palette, false);
    show_detection_heading();
    extract_module();
    show_detection_result();
    delay_ms(detection_pause_ms);

    // Graphics
    init_stars();
    set_video_mode(0x13);
    prerender_scroll_text();
    player_start(music_status, sound_device, mix_rate, ignore_volume_slides, song_end_mode, module_file_name);
    // 246 steps of 10 ms raise the volume from 10 to 255 in about 2.5 seconds.
    for (timeline = 10; timeline <= 255; timeline = wrap16(timeline + 1)) {
        set_volumes_from_timeline();
        delay_ms(ramp_up_wait_ms);
    }
    // The ramp exits with 256. Starting the frame loop from 255 gives 131 frames, 255..385, before
    // the scroller first moves.
    timeline = 255;
    load_pcx_picture("ZENOLITH.DAT");
    set_star_colours();
    run_demo_loop();
    // Takes the colours now in use; fading from the earlier text palette would make the picture
    // jump to wrong colours.
    get_palette(work_palette);
    fade_palette(work_palette, true);

    // Text end
    set_video_mode(3);
    hide_cursor();
    // The mode change brings text colours back, so they are captured anew and blacked out until
    // the credits are written.
    get_palette(work_palette);
    black_out_palette(work_palette);
    // 186 steps of 11 ms lower the volume from 255 to 70 in about 2 seconds, leaving the music
    // audible under the credits.
    for (timeline = 255; timeline >= 70; timeline = wrap16(timeline - 1)) {
        set_volumes_from_timeline();
        delay_ms(ramp_down_wait_ms);
    }
    timeline = 70;
    show_credits();
    fade_palette(work_palette, false);
    delete_module_file();
    player_stop();
    restore_cursor();
    exit_program(0);
}
