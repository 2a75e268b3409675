/*
 * Turns a displayed frame into pixels. Mode 0x13 goes through a table of 256 colours straight into
 * the picture; any other mode is drawn as 80x25 text cells. One template draws the cells both as
 * RGB pixels and as colour register numbers, so the two outputs agree on glyphs, blink and cursor.
 * Nothing is kept between calls: the blink and cursor phases come from the frame's number alone.
 */
#include "platform/render/frame_render.h"

#include "platform/machine/devices/vga.h"

extern const std::uint8_t text_font_8x16[256 * 16];

namespace {

// Scan lines of the cursor within the 16-line cell, from the shape set through the BIOS: values of
// an 8-line cell are scaled to 16 lines as the VGA BIOS's cursor emulation does.
bool cursor_lines(const DisplayFrame& f, int& first, int& last)
{
    // Bit 5 of the start value hides the cursor; only the low five bits of either value are line
    // numbers.
    if (f.cursor_start & 0x20) return false;
    int start = f.cursor_start & 0x1f, end = f.cursor_end & 0x1f;
    if (start <= 7 && end <= 7) {
        if (start == end) {
            start = end = 2 * end;
        } else {
            start = 2 * start + 1;
            end = 2 * end;
        }
    }
    if (start > end || start > 15) return false;
    first = start;
    last = end > 15 ? 15 : end;
    return true;
}

} // namespace

void render_frame(const DisplayFrame& f, std::vector<std::uint32_t>& pixels, int& width, int& height)
{
    if (f.mode == 0x13) {
        width = 320;
        height = 200;
        pixels.resize(64000);
        std::uint32_t colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = register_rgb(f.dac, i);
        for (int i = 0; i < 64000; ++i) pixels[i] = colours[f.graphics[i]];
        return;
    }
    width = 720;
    height = 400;
    pixels.resize(720 * 400);
    for (int row = 0; row < 25; ++row) render_text_cells(f, row, 0, 80, pixels.data());
}

namespace {

// Text cells first..last-1 of a row into a 720x400 picture of Pixel, colours[c] the pixel of
// text colour c.
template <class Pixel>
void text_cells(const DisplayFrame& f, int row, int first, int last, const Pixel* colours, Pixel* picture)
{
    int cursor_first = 0, cursor_last = -1;
    const bool show_cursor = text_cursor_shown(f.number) && cursor_lines(f, cursor_first, cursor_last);
    for (int column = first; column < last; ++column) {
        const std::uint8_t ch = f.text[2 * (row * 80 + column)];
        const std::uint8_t attr = f.text[2 * (row * 80 + column) + 1];
        // Bit 7 of the attribute is blink, which leaves three bits for the background: 0x9e is
        // colour 14 on colour 1, blinking.
        const Pixel fg = colours[attr & 15], bg = colours[(attr >> 4) & 7];
        const bool hidden = (attr & 0x80) && !text_blink_shown(f.number);
        const bool line_graphics = ch >= 0xc0 && ch <= 0xdf;
        const bool cursor_here = show_cursor && row == f.cursor_row && column == f.cursor_column;
        for (int y = 0; y < 16; ++y) {
            Pixel* out = &picture[(row * 16 + y) * 720 + column * 9];
            const std::uint8_t bits = hidden ? 0 : text_font_8x16[ch * 16 + y];
            for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
            // The ninth column repeats the eighth for 0xc0..0xdf, so that horizontal box lines
            // join across cells.
            out[8] = line_graphics && (bits & 1) ? fg : bg;
            // Drawn after the glyph, so the cursor still shows over a character that blink has
            // hidden.
            if (cursor_here && y >= cursor_first && y <= cursor_last)
                for (int x = 0; x < 8; ++x) out[x] = fg;
        }
    }
}

} // namespace

void render_text_cells(const DisplayFrame& f, int row, int first, int last, std::uint32_t* picture)
{
    std::uint32_t colours[16];
    for (int c = 0; c < 16; ++c) colours[c] = register_rgb(f.dac, vga_text_colour_register(c));
    text_cells(f, row, first, last, colours, picture);
}

void render_text_registers(const DisplayFrame& f, std::uint8_t* picture)
{
    std::uint8_t registers[16];
    for (int c = 0; c < 16; ++c) registers[c] = static_cast<std::uint8_t>(vga_text_colour_register(c));
    for (int row = 0; row < 25; ++row) text_cells(f, row, 0, 80, registers, picture);
}
