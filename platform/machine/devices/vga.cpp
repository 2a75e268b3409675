/*
 * Keeps the adapter's whole state in one global and carries out the video BIOS calls by editing it
 * in place. Mode, cursor shape and colour register calls run clock_sync before they touch that
 * state, and those that change it then trace the result. A mode switch and a reset both rebuild
 * the colour registers through vga_default_palette, which builds them by rule from a few small
 * tables.
 */
#include "platform/machine/devices/vga.h"

#include <algorithm>
#include <cstring>

#include "platform/machine/clock.h"
#include "platform/machine/trace.h"

VgaState vga;

extern const std::uint8_t rom_font_8x8[256 * 8];

const std::uint8_t* bios_rom_font_8x8() { return rom_font_8x8; }

namespace {

// The 16 colours of the CGA/EGA text palette, 6-bit components.
constexpr std::uint8_t text_colours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

// Text colour c is shown through this register (the attribute controller's default map).
constexpr std::uint8_t attribute_map[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The colours are read back from vga.dac, so a caller stores them before tracing.
void trace_dac(int first, int count)
{
    if (trace_enabled())
        TraceEvent("dac").field("first", first).field("count", count).hex("rgb", vga.dac + 3 * first, 3u * count).emit();
}

// One hue circle of 24 colours of the mode-0x13 default palette, from five levels.
void hue_circle(std::uint8_t* out, const std::uint8_t level[5])
{
    // Six runs of four, each starting on a corner colour and stopping one step short of the next,
    // so no corner comes twice. With levels 0, 16, 31, 47, 63 the first run gives red 0, 16, 31,
    // 47 at blue 63, and the second opens with (63, 0, 63).
    const std::uint8_t lo = level[0], hi = level[4];
    int k = 0;
    auto put = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        out[3 * k] = r;
        out[3 * k + 1] = g;
        out[3 * k + 2] = b;
        ++k;
    };
    for (int i = 0; i < 4; ++i) put(level[i], lo, hi);      // blue to magenta
    for (int i = 4; i > 0; --i) put(hi, lo, level[i]);      // magenta to red
    for (int i = 0; i < 4; ++i) put(hi, level[i], lo);      // red to yellow
    for (int i = 4; i > 0; --i) put(level[i], hi, lo);      // yellow to green
    for (int i = 0; i < 4; ++i) put(lo, hi, level[i]);      // green to cyan
    for (int i = 4; i > 0; --i) put(lo, level[i], hi);      // cyan to blue
}

} // namespace

void vga_default_palette(std::uint8_t mode, std::uint8_t palette[768])
{
    // Neither branch fills all 256 registers: mode 0x13 sets 0..247 and text modes 0..63, so the
    // rest stay black.
    std::memset(palette, 0, 768);
    if (mode == 0x13) {
        for (int c = 0; c < 16; ++c) std::memcpy(palette + 3 * c, text_colours[c], 3);
        constexpr std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
        for (int i = 0; i < 16; ++i) std::memset(palette + 3 * (16 + i), greys[i], 3);
        constexpr std::uint8_t levels[9][5] = {
            {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
            {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
            {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
        };
        // Nine circles of 24 colours fill registers 32..247.
        for (int block = 0; block < 9; ++block) hue_circle(palette + 3 * (32 + 24 * block), levels[block]);
        return;
    }
    // Text modes: the 64 colours of the EGA, register i from its bits rgbRGB.
    for (int i = 0; i < 64; ++i) {
        // The low three bits add 42 and the high three add 21. Register 20 (binary 010100) becomes
        // (42, 21, 0), the brown that attribute_map gives text colour 6.
        const int r = ((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21;
        const int g = ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21;
        const int b = (i & 1) * 42 + ((i >> 3) & 1) * 21;
        palette[3 * i] = static_cast<std::uint8_t>(r);
        palette[3 * i + 1] = static_cast<std::uint8_t>(g);
        palette[3 * i + 2] = static_cast<std::uint8_t>(b);
    }
}

int vga_text_colour_register(int colour) { return attribute_map[colour & 15]; }

void video_bios_set_mode(std::uint8_t mode)
{
    clock_sync();
    // Bit 7 asks to keep the memory and is no part of the mode number: 0x93 selects mode 0x13
    // without clearing.
    const std::uint8_t m = mode & 0x7f;
    vga.mode = m == 0x13 ? 0x13 : 3;
    if (!(mode & 0x80)) {
        std::memset(vga.graphics, 0, sizeof vga.graphics);
        // Blank cells carry attribute 7 rather than 0, because console_start takes its text
        // attribute from the cell under the cursor.
        for (int i = 0; i < 2000; ++i) {
            vga.text[2 * i] = ' ';
            vga.text[2 * i + 1] = 0x07;
        }
    }
    // Needs vga.mode already stored. Colours and cursor return to their defaults even when bit 7
    // kept the memory.
    vga_default_palette(vga.mode, vga.dac);
    vga.cursor_column = 0;
    vga.cursor_row = 0;
    vga.cursor_start = 6;
    vga.cursor_end = 7;
    if (trace_enabled()) TraceEvent("mode").field("mode", vga.mode).emit();
}

void video_bios_set_cursor_shape(std::uint8_t start, std::uint8_t end)
{
    clock_sync();
    vga.cursor_start = start;
    vga.cursor_end = end;
    if (trace_enabled()) TraceEvent("cursor").field("start", start).field("end", end).emit();
}

void video_bios_set_cursor_position(std::uint8_t column, std::uint8_t row)
{
    vga.cursor_column = std::min<std::uint8_t>(column, vga_text_columns - 1);
    vga.cursor_row = std::min<std::uint8_t>(row, vga_text_rows - 1);
}

void video_bios_write_register(int reg, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    clock_sync();
    reg &= 0xff;
    // Components keep their low six bits, so 64 wraps to 0 instead of saturating.
    vga.dac[3 * reg] = red & 63;
    vga.dac[3 * reg + 1] = green & 63;
    vga.dac[3 * reg + 2] = blue & 63;
    trace_dac(reg, 1);
}

void video_bios_write_registers(int first, int count, const std::uint8_t* source)
{
    clock_sync();
    first &= 0xff;
    // The range stops at register 255: first 250 with count 10 writes 6, and a negative count
    // writes none. Masking first beforehand keeps the upper bound at 1 or more.
    count = std::clamp(count, 0, 256 - first);
    for (int i = 0; i < 3 * count; ++i) vga.dac[3 * first + i] = source[i] & 63;
    trace_dac(first, count);
}

void video_bios_read_registers(int first, int count, std::uint8_t* destination)
{
    clock_sync();
    first &= 0xff;
    count = std::clamp(count, 0, 256 - first);
    std::memcpy(destination, vga.dac + 3 * first, 3u * count);
}

void vga_reset()
{
    // Assigned in place, so vga_a000 and vga_b800 still point into the live arrays.
    vga = VgaState{};
    for (int i = 0; i < 2000; ++i) {
        vga.text[2 * i] = ' ';
        vga.text[2 * i + 1] = 0x07;
    }
    vga_default_palette(3, vga.dac);
}
