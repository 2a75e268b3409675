#include "graphics/stars.h"

#include "graphics/display.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "platform/machine/devices/vga.h"

Star stars[star_count];
std::uint16_t star_prev_x[star_count];

namespace {

// Linear offset of column c on the star's row; a column past 319 runs on into the next row.
int star_offset(const Star& s, int column) { return (s.y - 1) * screen_width + column; }

bool on_screen(int offset) { return offset >= 0 && offset < screen_size; }

} // namespace

void init_stars()
{
    seed_random();
    for (Star& s : stars) {
        s.x = static_cast<std::int16_t>(random_below(320));
        s.y = static_cast<std::int16_t>(random_below(191));
        s.speed = static_cast<std::uint8_t>(random_below(5) + 1);
        s.colour = static_cast<std::uint8_t>(random_below(19) + 1);
    }
}

void set_star_colours()
{
    for (int i = 1; i <= 20; ++i) video_bios_write_register(i, 0, 0, static_cast<std::uint8_t>(66 - 3 * i));
}

void draw_stars()
{
    for (const Star& s : stars) {
        const int at = star_offset(s, s.x);
        if (on_screen(at) && screen[at] < first_foreground_index) screen[at] = s.colour;
    }
    // Clear where each star was drawn a frame ago, if the pixel it moved from is still background.
    for (int i = 0; i < star_count; ++i) {
        const Star& s = stars[i];
        const int tested = star_offset(s, s.x + s.speed);
        if (on_screen(tested) && screen[tested] < first_foreground_index) {
            const int old = star_offset(s, star_prev_x[i]);
            if (on_screen(old)) screen[old] = 0;
        }
        star_prev_x[i] = static_cast<std::uint16_t>(s.x);
    }
}

void move_stars()
{
    for (Star& s : stars) {
        s.x = wrap16(s.x - s.speed);
        if (s.x < 5) s.x = 314;
    }
}
