// The text console of the virtual PC: the direct console the program writes through, and the
// console device "CON" with its ANSI escape sequences.
//
// Both write into the 80x25 text screen (vga.text) at the BIOS cursor (vga.cursor_column/row),
// which is the output position of both.
#pragma once

#include <cstdint>
#include <string_view>

// ---- The direct text console --------------------------------------------------------------

// The attribute of directly written text.
extern std::uint8_t text_attribute;

// Every cell a blank in text_attribute; the output position to column 1, row 1.
void clear_screen();
// Output position: column 1..80, row 1..25; a position off the screen is ignored.
void move_cursor(int column, int row);
// Characters in text_attribute at the output position, straight into the text screen: wrap after
// column 80, scroll at the bottom (the new row blank in text_attribute). CR goes to column 1, LF one
// row down in the same column, BS one column back (not past column 1, nothing erased), BEL writes
// nothing.
void console_write(std::string_view text);
// The text, then CR LF.
void console_write_line(std::string_view text);

// Platform start: a text mode on the display, text_attribute from the cell under the cursor with
// the blink bit cleared, and the console driver as after boot.
void console_start();

// ---- The console device "CON" -------------------------------------------------------------

// "CON" opened as a text file. Every operation sets dos_error (0 or a DOS error number) for the
// I/O check that follows it, and does nothing while dos_error is already set.
struct ConsoleFile {
    enum Mode : std::uint8_t { closed, input, output };
    Mode mode = closed;
};

// Open for reading or for writing; a file that is open is closed first.
void con_open_read(ConsoleFile& file);
void con_open_write(ConsoleFile& file);
// Send text (and, for con_write_line, CR LF) to the console driver in one write.
// Error 105 when the file is open for reading, 103 when it is closed.
void con_write(ConsoleFile& file, std::string_view text);
void con_write_line(ConsoleFile& file, std::string_view text);
// Error 103 when the file is not open.
void con_close(ConsoleFile& file);

// The console driver behind "CON", ANSI.SYS as DOS loaded it: it takes any byte stream and draws it
// at the output position. Escape sequences (ESC [ parameters command):
//   A B C D   cursor up, down, forward, back by n (0 or none: 1), stopping at the screen's edge
//   H f       cursor to row;column (0 or none: 1), clamped to the screen
//   s u       save, restore the cursor
//   J         erase the display in the current attribute, cursor home
//   K         erase from the cursor to the end of its row
//   m         attributes: 0 reset (light grey on black), 1 bright, 4 underline (blue on a colour
//             screen), 5 blink, 7 reverse, 8 concealed, 30..37 foreground, 40..47 background
//   h l n p q R   modes, status report, key assignment: recognised and dropped
// Parameters are bytes: larger numbers count as 255. A sequence ending in any other character is
// dropped and that character is written as ordinary text; ESC followed by anything but '[' drops
// the ESC. A sequence may be split across writes. Text wraps after column 80 and scrolls at the
// bottom (the new row blank in the current attribute); CR, LF, BS and BEL as for the direct
// console, TAB as blanks to the next multiple of 8 columns.
void ansi_write(std::string_view bytes);
// The driver as after boot: attribute 7, no sequence pending, saved cursor at the top left.
void ansi_reset();
// The attribute the driver writes text in.
std::uint8_t ansi_attribute();
