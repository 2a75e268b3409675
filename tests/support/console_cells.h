// Reading the text screen in tests: cells by 1-based column and row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/machine/devices/vga.h"

// The defaulted comparison covers both bytes, so two cells with the same character in different
// colours are unequal.
struct Cell {
    std::uint8_t character;
    std::uint8_t attribute;
    bool operator==(const Cell&) const = default;
};

inline Cell cell_at(int column, int row)
{
    // Each cell takes two bytes, character first. With 80 columns, column 3 of row 2 starts at 2 *
    // (80 + 2) = 164, and its attribute is at 165. Nothing checks the range, so both arguments
    // must lie on the screen.
    const int i = 2 * ((row - 1) * vga_text_columns + (column - 1));
    return {vga.text[i], vga.text[i + 1]};
}

// The characters of columns from..to of a row.
inline std::string row_text(int row, int from = 1, int to = vga_text_columns)
{
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(cell_at(c, row).character);
    return s;
}

// Output position, 1-based.
inline int cursor_column() { return vga.cursor_column + 1; }
inline int cursor_row() { return vga.cursor_row + 1; }

inline ::testing::AssertionResult row_is_blank(int row, std::uint8_t attribute)
{
    // Blank means a space in exactly this attribute; a zero byte fails too. The first cell that
    // differs ends the check and is named in the message.
    for (int c = 1; c <= vga_text_columns; ++c)
        if (!(cell_at(c, row) == Cell{' ', attribute}))
            return ::testing::AssertionFailure() << "row " << row << " column " << c << ": character "
                                                 << int(cell_at(c, row).character) << " attribute "
                                                 << int(cell_at(c, row).attribute);
    return ::testing::AssertionSuccess();
}
