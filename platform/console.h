// The text console of the virtual PC: the direct console the program writes through, and the
// console device "CON" with its ANSI escape sequences.
#pragma once

#include <cstdint>
#include <string_view>

// The attribute of directly written text.
extern std::uint8_t text_attribute;

// Every cell a blank in text_attribute; the output position to column 1, row 1.
void clear_screen();
// Output position: column 1..80, row 1..25.
void move_cursor(int column, int row);
// Characters in text_attribute at the output position, straight into the text screen.
void console_write(std::string_view text);
void console_write_line(std::string_view text);

// Platform start: text_attribute from the cell under the cursor, blink bit cleared.
void console_start();
