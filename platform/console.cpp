/*
 * Emulates direct text output on an 80 by 25 screen held as character and attribute byte pairs.
 * Strings pass byte by byte through put_character, which handles control codes, stores the rest at
 * the cursor and calls advance_line when a row is full. The cursor in vga is counted from 0 and
 * stays inside the screen between calls, so cell offsets need no further check; move_cursor
 * converts from positions counted from 1.
 */
#include "platform/console.h"

#include "platform/timing.h"
#include "platform/vga.h"

std::uint8_t text_attribute = 0x07;

namespace {

// Move the output position on by one cell: wrap after column 80, scroll at the bottom.
void advance_line()
{
    vga.cursor_column = 0;
    if (vga.cursor_row < vga_text_rows - 1) {
        ++vga.cursor_row;
        return;
    }
    // Rows 1..24 move up to 0..23. Source and target overlap, so the copy must run from low to
    // high addresses.
    for (int i = 0; i < 2 * 80 * 24; ++i) vga.text[i] = vga.text[i + 160];
    for (int c = 0; c < 80; ++c) {
        // The freed bottom row takes the current attribute, not that of the text above it.
        vga.text[2 * (24 * 80 + c)] = ' ';
        vga.text[2 * (24 * 80 + c) + 1] = text_attribute;
    }
}

void put_character(std::uint8_t ch)
{
    switch (ch) {
    case 13: vga.cursor_column = 0; return;
    case 10:
        if (vga.cursor_row < vga_text_rows - 1) {
            ++vga.cursor_row;
        } else {
            // A line feed keeps its column, but advance_line resets it, so it is saved across the
            // scroll.
            const std::uint8_t column = vga.cursor_column;
            advance_line();
            vga.cursor_column = column;
        }
        return;
    case 7: return;  // the bell
    case 8:
        if (vga.cursor_column > 0) --vga.cursor_column;
        return;
    default: break;
    }
    const int cell = 2 * (vga.cursor_row * 80 + vga.cursor_column);
    vga.text[cell] = ch;
    vga.text[cell + 1] = text_attribute;
    // Wrapping happens as soon as column 80 is filled, not at the next character.
    if (++vga.cursor_column >= vga_text_columns) advance_line();
}

} // namespace

void clear_screen()
{
    clock_sync();
    for (int i = 0; i < 2000; ++i) {
        vga.text[2 * i] = ' ';
        vga.text[2 * i + 1] = text_attribute;
    }
    vga.cursor_column = 0;
    vga.cursor_row = 0;
}

void move_cursor(int column, int row)
{
    clock_sync();
    // A position off the screen is ignored and the cursor stays where it was.
    if (column < 1 || column > vga_text_columns || row < 1 || row > vga_text_rows) return;
    vga.cursor_column = static_cast<std::uint8_t>(column - 1);
    vga.cursor_row = static_cast<std::uint8_t>(row - 1);
}

void console_write(std::string_view text)
{
    clock_sync();
    for (const char c : text) put_character(static_cast<std::uint8_t>(c));
}

void console_write_line(std::string_view text)
{
    // Text that ends exactly in column 80 has already wrapped, so the line end then leaves an
    // empty row.
    console_write(text);
    put_character(13);
    put_character(10);
}

void console_start()
{
    text_attribute = vga.text[2 * (vga.cursor_row * 80 + vga.cursor_column) + 1] & 0x7f;
}
