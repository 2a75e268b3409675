/*
 * Renders both texts once into columns of palette indices, then moves the band left a pixel per
 * step and copies one column in at the right edge. prerender_scroll_text has to run first, or the
 * steps draw colour 0; scroll_column keeps the place between steps.
 */
#include "graphics/scroller.h"

#include <cstring>

#include "graphics/display.h"

std::uint8_t scroll_bitmap[scroll_columns * 8];
std::int16_t scroll_column = 0;

std::uint8_t scroll_ramp_index(int a, int r)
{
    // By a + r = 2..16: a diagonal ramp over the odd star blues, darkest (15) at a + r = 8.
    static constexpr std::uint8_t ramp[17] = {0, 0, 3, 5, 7, 9, 11, 13, 15, 13, 11, 9, 7, 5, 3, 1, 1};
    return ramp[a + r];
}

void prerender_scroll_text()
{
    const std::uint8_t* font = bios_rom_font_8x8();
    int k = 0;
    for (const ScrollText* text : {&scroll_text_1, &scroll_text_2})
        for (int p = 1; p <= 225; ++p) {
            const std::uint8_t g = static_cast<std::uint8_t>(text->chars[p - 1]) & 0x7f;
            for (int a = 1; a <= 8; ++a)
                for (int r = 1; r <= 8; ++r) {
                    const std::uint8_t row = font[8 * g + (r - 1)];
                    // Bit 7 is the leftmost pixel, a = 1. With r innermost, k fills a column top
                    // to bottom: 2 * 225 * 8 * 8 = 28,800 entries, exactly the bitmap.
                    scroll_bitmap[k++] = (row >> (8 - a)) & 1 ? scroll_ramp_index(a, r) : 0;
                }
        }
}

void scroll_step()
{
    wait_vertical_retrace();
    for (int y = scroll_band_top; y < scroll_band_top + 8; ++y)
        std::memmove(screen + y * screen_width, screen + y * screen_width + 1, screen_width - 1);
    const int c = scroll_column;
    scroll_column = wrap16(c + 1 > scroll_last_column ? 0 : c + 1);
    // c is 0..3591, so columns 1..3592 are read, inside the 3600.
    const std::uint8_t* column = scroll_bitmap + 8 * (c + 1);
    for (int i = 0; i < 8; ++i) screen[(scroll_band_top + i) * screen_width + screen_width - 1] = column[i];
}
