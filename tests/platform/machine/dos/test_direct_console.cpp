// The direct text console: characters in text_attribute at the output position, wrap, scroll,
// the control characters, and the platform start.
#include <gtest/gtest.h>

#include "platform/machine/dos/console.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/console_cells.h"
#include "tests/support/virtual_pc.h"

namespace {

using DirectConsoleTest = VirtualPcTest;

TEST_F(DirectConsoleTest, ClearScreenBlanksEveryCellInTheAttributeAndGoesHome)
{
    // The junk is written before the attribute changes, so the clear has to replace both the
    // characters and the attributes of cells already used.
    move_cursor(40, 12);
    console_write("junk");
    text_attribute = 0x1e;
    clear_screen();
    for (int row = 1; row <= 25; ++row) ASSERT_TRUE(row_is_blank(row, 0x1e));
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 1);
}

TEST_F(DirectConsoleTest, WritesInTheAttributeAtTheOutputPosition)
{
    move_cursor(10, 5);
    text_attribute = 0x4e;
    console_write("AB");
    text_attribute = 0x0f;
    console_write("C");
    EXPECT_EQ(cell_at(10, 5), (Cell{'A', 0x4e}));
    EXPECT_EQ(cell_at(11, 5), (Cell{'B', 0x4e}));
    EXPECT_EQ(cell_at(12, 5), (Cell{'C', 0x0f}));
    // The cell to the left still holds the blank in 0x07 that the screen starts with, so the write
    // began exactly at column 10.
    EXPECT_EQ(cell_at(9, 5), (Cell{' ', 0x07}));
    EXPECT_EQ(cursor_column(), 13);
    EXPECT_EQ(cursor_row(), 5);
}

TEST_F(DirectConsoleTest, WrapsAfterColumn80)
{
    move_cursor(79, 3);
    console_write("XYZ");
    EXPECT_EQ(cell_at(79, 3).character, 'X');
    EXPECT_EQ(cell_at(80, 3).character, 'Y');
    EXPECT_EQ(cell_at(1, 4).character, 'Z');
    EXPECT_EQ(cursor_column(), 2);
    EXPECT_EQ(cursor_row(), 4);
}

TEST_F(DirectConsoleTest, ALineEndingInColumn80MovesOnByItself)
{
    move_cursor(1, 7);
    // The move to the next row comes with the 80th character itself, not with the one after it, so
    // a CR LF sent now would leave row 8 empty.
    console_write(std::string(80, '='));
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 8);
}

TEST_F(DirectConsoleTest, TheLastCellScrollsTheScreenWithABlankRowInTheAttribute)
{
    // Each row gets its own letter, 'a' in row 1 to 'y' in row 25, so a scroll by one row shows as
    // 'b' in row 1 and 'y' in row 24.
    for (int row = 1; row <= 25; ++row) {
        move_cursor(1, row);
        console_write(std::string(1, static_cast<char>('a' + row - 1)));
    }
    move_cursor(80, 25);
    text_attribute = 0x4f;
    console_write("Q");
    EXPECT_EQ(cell_at(1, 1).character, 'b');
    EXPECT_EQ(cell_at(1, 24).character, 'y');
    EXPECT_EQ(cell_at(80, 24), (Cell{'Q', 0x4f}));
    EXPECT_TRUE(row_is_blank(25, 0x4f));
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 25);
}

TEST_F(DirectConsoleTest, ControlCharactersMoveAsTheConsoleDid)
{
    struct Case {
        const char* name;
        int column, row;
        std::string text;
        int end_column, end_row;
    } cases[] = {
        {"CR", 30, 6, "\r", 1, 6},
        {"LF keeps the column", 30, 6, "\n", 30, 7},
        {"BS", 30, 6, "\b\b", 28, 6},
        {"BS stops at column 1", 2, 6, "\b\b\b", 1, 6},
        {"BEL", 30, 6, "\a", 30, 6},
        {"CR LF", 30, 6, "\r\n", 1, 7},
        {"LF on the bottom row", 30, 25, "\n", 30, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh screen and attribute, or the blank check in 0x07 would see what
        // an earlier case left.
        reset();
        move_cursor(c.column, c.row);
        console_write(c.text);
        EXPECT_EQ(cursor_column(), c.end_column);
        EXPECT_EQ(cursor_row(), c.end_row);
        for (int row = 1; row <= 25; ++row) ASSERT_TRUE(row_is_blank(row, 0x07)) << "nothing is drawn";
    }
}

TEST_F(DirectConsoleTest, BackspaceMovesWithoutErasing)
{
    move_cursor(1, 2);
    // After "abc" the cursor is in column 4; two backspaces take it to column 2, where X replaces
    // only the b.
    console_write("abc\b\bX");
    EXPECT_EQ(row_text(2, 1, 3), "aXc");
}

TEST_F(DirectConsoleTest, LineFeedOnTheBottomRowScrolls)
{
    move_cursor(5, 25);
    console_write("last");
    // Changed after the text is written, so row 25 shows that the scroll fills with the attribute
    // current at the line feed.
    text_attribute = 0x20;
    console_write("\n");
    EXPECT_EQ(row_text(24, 5, 8), "last");
    EXPECT_TRUE(row_is_blank(25, 0x20));
    EXPECT_EQ(cursor_column(), 9);
    EXPECT_EQ(cursor_row(), 25);
}

TEST_F(DirectConsoleTest, WriteLineEndsAtColumn1OfTheNextRow)
{
    move_cursor(20, 9);
    console_write_line("text");
    EXPECT_EQ(row_text(9, 20, 23), "text");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 10);
}

TEST_F(DirectConsoleTest, PositionsOffTheScreenAreIgnored)
{
    // Columns run from 1 to 80 and rows from 1 to 25. One bad coordinate drops the whole move:
    // {1000, 1} must not change the row to 1.
    const int positions[][2] = {{0, 5}, {81, 5}, {10, 0}, {10, 26}, {-3, -3}, {1000, 1}};
    for (const auto& p : positions) {
        move_cursor(10, 5);
        move_cursor(p[0], p[1]);
        EXPECT_EQ(cursor_column(), 10) << p[0] << "," << p[1];
        EXPECT_EQ(cursor_row(), 5) << p[0] << "," << p[1];
    }
    move_cursor(80, 25);
    EXPECT_EQ(cursor_column(), 80);
    EXPECT_EQ(cursor_row(), 25);
}

TEST_F(DirectConsoleTest, PlatformStartTakesTheAttributeUnderTheCursorWithoutBlink)
{
    video_bios_set_cursor_position(6, 3);
    // The BIOS position counts from 0 and a cell is two bytes, character then attribute, so column
    // 6 of row 3 has its attribute at offset 493. Bit 7 of 0x9e is the blink bit; without it 0x1e
    // remains.
    vga.text[2 * (3 * 80 + 6) + 1] = 0x9e;
    console_start();
    EXPECT_EQ(text_attribute, 0x1e);
    vga.text[2 * (3 * 80 + 6) + 1] = 0x31;
    console_start();
    EXPECT_EQ(text_attribute, 0x31);
}

TEST_F(DirectConsoleTest, PlatformStartInGraphicsModeSwitchesToText)
{
    video_bios_set_mode(0x13);
    console_start();
    EXPECT_EQ(vga.mode, 3);
    EXPECT_EQ(text_attribute, 0x07);
}

} // namespace
