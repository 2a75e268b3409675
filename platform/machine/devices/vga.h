// The VGA adapter of the virtual PC: its memory, colour registers and cursor, reached through
// the video BIOS services the program calls (interrupt 10h functions 00h, 01h, 10h).
#pragma once

#include <cstdint>

constexpr int vga_graphics_width = 320;
constexpr int vga_graphics_height = 200;
constexpr int vga_text_columns = 80;
constexpr int vga_text_rows = 25;

struct VgaState {
    std::uint8_t mode = 3;               // BIOS video mode: 3 (80x25 text) or 0x13 (320x200x256)
    std::uint8_t dac[768] = {};          // 256 colour registers, red/green/blue, 6 bits each
    std::uint8_t graphics[65536] = {};   // the mode-0x13 memory window at A000:0000
    std::uint8_t text[4000] = {};        // page 0 of the text memory at B800:0000, character and attribute
    std::uint8_t cursor_column = 0;      // BIOS cursor position of page 0, counted from 0
    std::uint8_t cursor_row = 0;
    std::uint8_t cursor_start = 6;       // cursor shape as set through function 01h (CH, CL)
    std::uint8_t cursor_end = 7;
};

// The adapter. Program code reaches it only through the BIOS calls below and the memory windows.
extern VgaState vga;

// A000:0000, the frame buffer of mode 0x13.
inline std::uint8_t* const vga_a000 = vga.graphics;
// B800:0000, the text screen of mode 3: cell (column c, row r), 0-based, at 2 * (r * 80 + c).
inline std::uint8_t* const vga_b800 = vga.text;

// INT 10h AH=00h: set the mode, clear its memory, load its default colours and cursor shape.
void video_bios_set_mode(std::uint8_t mode);
// INT 10h AH=01h: set the cursor shape; bit 5 of start hides the cursor.
void video_bios_set_cursor_shape(std::uint8_t start, std::uint8_t end);
// INT 10h AH=02h: set the cursor position of page 0 (0-based).
void video_bios_set_cursor_position(std::uint8_t column, std::uint8_t row);
// INT 10h AX=1010h: write one colour register.
void video_bios_write_register(int reg, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// INT 10h AX=1012h: write count registers from 3 * count bytes.
void video_bios_write_registers(int first, int count, const std::uint8_t* source);
// INT 10h AX=1017h: read count registers into 3 * count bytes.
void video_bios_read_registers(int first, int count, std::uint8_t* destination);

// F000:FA6E, the ROM BIOS 8x8 character set for codes 0..127: 8 bytes a code, bit 7 leftmost.
const std::uint8_t* bios_rom_font_8x8();

// The default colours a mode switch loads (the standard VGA tables).
void vga_default_palette(std::uint8_t mode, std::uint8_t palette[768]);
// The colour register that text colour 0..15 is shown through (the attribute controller's map).
int vga_text_colour_register(int colour);
// A fresh adapter: mode 3, a blank light-grey-on-black screen, default colours.
void vga_reset();
