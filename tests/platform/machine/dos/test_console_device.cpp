// The console device "CON" and the ANSI.SYS driver behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/machine/dos/console.h"
#include "platform/machine/dos/dos.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/console_cells.h"
#include "tests/support/virtual_pc.h"

namespace {

const std::string esc = "\x1b";

using AnsiTest = VirtualPcTest;

// Positions count from 1. In the H and f sequences the row comes first, so "[12;40H" ends at
// column 40, row 12. A missing or zero parameter counts as 1, and moves past an edge stop there:
// 200 columns right from 10 gives 80.
TEST_F(AnsiTest, CursorSequencesMoveAndStopAtTheEdges)
{
    struct Case {
        int column, row;
        std::string bytes;
        int end_column, end_row;
    } cases[] = {
        {10, 5, esc + "[5C", 15, 5},
        {10, 5, esc + "[C", 11, 5},
        {10, 5, esc + "[0C", 11, 5},
        {10, 5, esc + "[200C", 80, 5},
        {10, 5, esc + "[3D", 7, 5},
        {10, 5, esc + "[255D", 1, 5},
        {10, 5, esc + "[A", 10, 4},
        {10, 5, esc + "[9A", 10, 1},
        {10, 5, esc + "[2B", 10, 7},
        {10, 5, esc + "[99B", 10, 25},
        {10, 5, esc + "[H", 1, 1},
        {10, 5, esc + "[12;40H", 40, 12},
        {10, 5, esc + "[12;40f", 40, 12},
        {10, 5, esc + "[;7H", 7, 1},
        {10, 5, esc + "[7H", 1, 7},
        {10, 5, esc + "[0;0H", 1, 1},
        {10, 5, esc + "[30;90H", 80, 25},
        {10, 5, esc + "[s" + esc + "[20;70H" + esc + "[u", 10, 5},
        {10, 5, esc + "[s" + esc + "[3B" + esc + "[s" + esc + "[H" + esc + "[u", 10, 8},
        // Modes, status report and key assignment do nothing on the screen.
        {10, 5, esc + "[=7h" + esc + "[?7h" + esc + "[=3l" + esc + "[?7l" + esc + "[6n" + esc + "[0q", 10, 5},
        {10, 5, esc + "[0;59;\"dir\";13p", 10, 5},
        {10, 5, esc + "[2;5H" + esc + "[A" + esc + "[A", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        // A fresh machine for each row, so that a saved cursor position or an unfinished sequence
        // cannot leak into the next one.
        reset();
        move_cursor(c.column, c.row);
        ansi_write(c.bytes);
        EXPECT_EQ(cursor_column(), c.end_column);
        EXPECT_EQ(cursor_row(), c.end_row);
        // Cursor sequences must leave no character behind, so the whole screen is checked, not
        // just the end position.
        for (int row = 1; row <= 25; ++row) ASSERT_TRUE(row_is_blank(row, 0x07));
    }
}

// In an attribute, bits 0 to 2 are the foreground, bit 3 is intensity, bits 4 to 6 are the
// background and bit 7 is blinking. Parameters act from left to right on the current value: from
// 0x07, "1;30" sets bit 3 to give 0x0f, then clears the foreground to give 0x08.
TEST_F(AnsiTest, SelectGraphicRenditionSetsTheAttributeAsAnsiSysDid)
{
    struct Case {
        std::uint8_t before;
        std::string parameters;
        std::uint8_t after;
    } cases[] = {
        {0x4e, "0", 0x07},     {0x4e, "", 0x07},       {0x07, "1", 0x0f},     {0x07, "0;1", 0x0f},
        {0x07, "1;30", 0x08},  {0x07, "30", 0x00},     {0x08, "37", 0x0f},    {0x70, "40", 0x00},
        {0x07, "47", 0x77},    {0x07, "30;40", 0x00},  {0x0f, "37;40", 0x0f}, {0x07, "30;47", 0x70},
        {0x07, "37;47", 0x77}, {0x07, "1;30;47", 0x78}, {0x07, "31", 0x04},   {0x07, "32", 0x02},
        {0x07, "33", 0x06},    {0x07, "34", 0x01},     {0x07, "35", 0x05},    {0x07, "36", 0x03},
        {0x07, "41", 0x47},    {0x07, "44", 0x17},     {0x07, "46", 0x37},    {0x07, "5", 0x87},
        {0x87, "0", 0x07},     {0x0f, "7", 0x78},      {0x1e, "7", 0x78},     {0x9f, "8", 0x88},
        {0x1e, "8", 0x08},     {0x07, "4", 0x01},      {0x1e, "2;3;6;9;38;48;99", 0x1e},
        {0x07, "1;", 0x07},    {0x07, "300", 0x07},    {0x07, "0001", 0x0f},  {0x07, "=1", 0x0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        ansi_reset();
        ansi_write(esc + "[0m");
        // Build the starting attribute from its parts.
        if (c.before & 0x08) ansi_write(esc + "[1m");
        // Intensity and blinking are set before the colours because a colour parameter leaves
        // those two bits alone.
        if (c.before & 0x80) ansi_write(esc + "[5m");
        // Indexed by the attribute's three colour bits, whose order differs from the ANSI numbers:
        // red and blue are swapped, so index 1, blue, is "34" and index 4, red, is "31".
        const char* fg[] = {"30", "34", "32", "36", "31", "35", "33", "37"};
        const char* bg[] = {"40", "44", "42", "46", "41", "45", "43", "47"};
        // For 0x4e the foreground is 6 and the background 4, which sends "33;41"; with the
        // intensity set above this gives 0x4e.
        ansi_write(esc + "[" + fg[c.before & 7] + ";" + bg[(c.before >> 4) & 7] + "m");
        // Stops if the starting attribute was not reached, since the result of the tested
        // parameters would then mean nothing.
        ASSERT_EQ(ansi_attribute(), c.before);
        ansi_write(esc + "[" + c.parameters + "m");
        EXPECT_EQ(ansi_attribute(), c.after);
    }
}

TEST_F(AnsiTest, TextIsWrittenInTheDriversAttribute)
{
    move_cursor(3, 4);
    // Bright white on blue is 0x0f with 0x10 added, or 0x1f. The reset before "!" brings back 0x07
    // for that cell without touching the two already written.
    ansi_write(esc + "[1;37;44mHi" + esc + "[0m!");
    EXPECT_EQ(cell_at(3, 4), (Cell{'H', 0x1f}));
    EXPECT_EQ(cell_at(4, 4), (Cell{'i', 0x1f}));
    EXPECT_EQ(cell_at(5, 4), (Cell{'!', 0x07}));
    EXPECT_EQ(cursor_column(), 6);
}

TEST_F(AnsiTest, EraseDisplayFillsWithTheAttributeAndGoesHome)
{
    ansi_write("some text\r\nmore");
    move_cursor(30, 10);
    // Setting the background to blue turns 0x07 into 0x17, and the erased cells take that
    // attribute, not the default one.
    ansi_write(esc + "[44m" + esc + "[2J");
    for (int row = 1; row <= 25; ++row) ASSERT_TRUE(row_is_blank(row, 0x17));
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 1);
}

TEST_F(AnsiTest, EraseLineClearsFromTheCursorToTheEndOfItsRow)
{
    // The rows above and below are filled as well, so that erasing too much would show. The cursor
    // is placed for each row, because writing 80 characters wraps it to the next.
    for (int row = 2; row <= 4; ++row) {
        move_cursor(1, row);
        console_write(std::string(80, 'x'));
    }
    move_cursor(30, 3);
    ansi_write(esc + "[41m" + esc + "[K");
    EXPECT_EQ(row_text(3, 1, 29), std::string(29, 'x'));
    // The cell under the cursor is erased too: columns 1 to 29 keep their text and 30 to 80 become
    // blanks in 0x47.
    for (int c = 30; c <= 80; ++c) ASSERT_EQ(cell_at(c, 3), (Cell{' ', 0x47})) << c;
    EXPECT_EQ(row_text(2), std::string(80, 'x'));
    EXPECT_EQ(row_text(4), std::string(80, 'x'));
    EXPECT_EQ(cursor_column(), 30);
}

// Wrapping happens as soon as column 80 is written, not when the next character arrives. The same
// holds on the last row, where it scrolls the screen at once.
TEST_F(AnsiTest, TextWrapsAfterColumn80AndScrollsInTheDriversAttribute)
{
    move_cursor(79, 10);
    ansi_write("ab");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 11);
    ansi_write("c");
    EXPECT_EQ(cell_at(1, 11).character, 'c');

    move_cursor(78, 25);
    ansi_write(esc + "[42m" + "xyz");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 25);
    // The "z" in column 80 scrolled the screen, so the text written on row 25 now stands on row
    // 24. The new bottom row is filled with the driver's 0x27, while cells that merely moved keep
    // their old attribute.
    EXPECT_EQ(row_text(24, 78, 80), "xyz");
    EXPECT_EQ(cell_at(79, 24), (Cell{'y', 0x27}));
    EXPECT_EQ(cell_at(1, 24), (Cell{' ', 0x07}));
    EXPECT_TRUE(row_is_blank(25, 0x27));
    EXPECT_EQ(row_text(9, 79, 80), "ab") << "the screen moved up";
    EXPECT_EQ(cell_at(1, 10).character, 'c');
}

TEST_F(AnsiTest, ControlCharactersAndTabs)
{
    move_cursor(10, 5);
    // Step by step: "ab" fills columns 10 and 11, backspace returns to 11 and X replaces b. After
    // the carriage return ">" takes column 1, the bell moves nothing, and the tab goes from column
    // 2 to 9 for T. The line feed keeps column 10, so "!" lands there on row 6.
    ansi_write("ab\bX\r>\a\tT\n!");
    EXPECT_EQ(row_text(5, 1, 12), std::string(">") + std::string(7, ' ') + "TaX ");
    EXPECT_EQ(cell_at(9, 6).character, ' ');
    EXPECT_EQ(cell_at(10, 6).character, '!');
}

// Bad input must neither stall the driver nor swallow the text after it, so most rows end with
// plain characters that have to appear.
TEST_F(AnsiTest, UnknownAndMalformedSequences)
{
    struct Case {
        std::string bytes;
        std::string shown;  // row 1 from column 1
        int end_column;
    } cases[] = {
        {esc + "[5xY", "xY", 3},           // an unknown command is dropped, its character written
        {esc + "X", "X", 2},               // ESC without '[' is dropped
        {esc + esc + "[3CZ", "   Z", 5},   // a second ESC starts over
        {esc + "[3;" + "\r" + "Q", "Q", 2},  // a control character ends a sequence and acts
        {esc + "[\"abc\"m" + "k", "k", 2}, // a quoted string inside a sequence is skipped
        {esc + "[?25h" + "ok", "ok", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(1));
        reset();
        ansi_write(c.bytes);
        EXPECT_EQ(row_text(1, 1, static_cast<int>(c.shown.size())), c.shown);
        // The rest of the row must be blank, which catches pieces of a sequence that were written
        // as text.
        EXPECT_EQ(row_text(1, static_cast<int>(c.shown.size()) + 1), std::string(80 - c.shown.size(), ' '));
        EXPECT_EQ(cursor_column(), c.end_column);
        EXPECT_EQ(cursor_row(), 1);
    }
}

// The parser keeps its state between calls, even in the middle of a number: "1" and "2;" from
// separate writes make row 12.
TEST_F(AnsiTest, ASequenceMaySpanWrites)
{
    ansi_write(esc);
    ansi_write("[1");
    ansi_write("2;");
    ansi_write("5H");
    ansi_write("Z");
    EXPECT_EQ(cell_at(5, 12).character, 'Z');
    ansi_write(esc + "[1;3");
    ansi_write("7;44mW");
    EXPECT_EQ(cell_at(6, 12), (Cell{'W', 0x1f}));
}

// The numbers are far too long for an integer, so the driver has to limit them while it reads the
// digits; an overflow could send the cursor the wrong way.
TEST_F(AnsiTest, HugeParametersAreClamped)
{
    move_cursor(40, 12);
    ansi_write(esc + "[" + std::string(5000, '9') + "C");
    EXPECT_EQ(cursor_column(), 80);
    ansi_write(esc + "[" + std::string(5000, '9') + "D");
    EXPECT_EQ(cursor_column(), 1);
    ansi_write(esc + "[99999999999;99999999999H");
    EXPECT_EQ(cursor_column(), 80);
    EXPECT_EQ(cursor_row(), 25);
    // Any number of parameters: the screen stays as it was, text after the sequence appears.
    ansi_write(esc + "[H" + esc + "[" + std::string(3000, ';') + "1;" + std::string(3000, '7') + "mA");
    EXPECT_EQ(cell_at(1, 1).character, 'A');
    ansi_write(esc + "[" + std::string(100000, '5') + "m" + esc + "[0mB");
    // The reset just before B removes whatever the long parameter did to the attribute, so 0x07
    // can be expected exactly.
    EXPECT_EQ(cell_at(2, 1), (Cell{'B', 0x07}));
}

// Random byte streams rich in sequence characters: the driver never leaves the screen.
TEST_F(AnsiTest, AnyByteStreamKeepsTheCursorOnTheScreenAndTheMemoryAround)
{
    // Repeated characters are drawn more often, which makes complete sequences likelier. The zero
    // byte is appended separately because a C string would end at it.
    const std::string alphabet = std::string("\x1b\x1b\x1b[[[[;;;;0123456789=?\"'ABCDHfJKsumhlnpqR\r\n\b\a\t x") + '\0';
    // The fixed seed repeats the same streams, so a failure can be reproduced.
    std::mt19937 random(1993);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1), byte(0, 255), coin(0, 9),
        length(1, 64);
    const std::uint8_t start = vga.cursor_start, end = vga.cursor_end;
    for (int stream = 0; stream < 3000; ++stream) {
        // The driver is reset once in 500 streams, so a stream usually begins in whatever state
        // the one before left, perhaps inside a sequence or a quoted string.
        if (stream % 500 == 0) ansi_reset();
        std::string bytes;
        const int n = length(random);
        // About one byte in ten is drawn from the full range of 0 to 255, the others from the
        // alphabet.
        for (int i = 0; i < n; ++i)
            bytes += static_cast<char>(coin(random) == 0 ? byte(random) : alphabet[pick(random)]);
        ansi_write(bytes);
        // These fields count from 0, unlike cursor_column() and cursor_row(), so 79 and 24 are the
        // last valid values.
        ASSERT_LT(vga.cursor_column, 80) << "stream " << stream;
        ASSERT_LT(vga.cursor_row, 25) << "stream " << stream;
    }
    EXPECT_EQ(vga.cursor_start, start);
    EXPECT_EQ(vga.cursor_end, end);
    for (const std::uint8_t b : vga.graphics) ASSERT_EQ(b, 0) << "nothing written before the text screen";
    // The driver still works after all that.
    ansi_write(std::string("\"'") + esc + "[0m" + esc + "[H" + "ok");
    EXPECT_EQ(row_text(1, 1, 2), "ok");
}

// ---- The device ----

using ConsoleDeviceTest = VirtualPcTest;

TEST_F(ConsoleDeviceTest, OpenedForWritingItDrawsEachLineAndEndsIt)
{
    ConsoleFile con;
    con_open_write(con);
    EXPECT_EQ(io_result(), 0);
    // The line ends with a carriage return and a line feed, which is why "more" starts at column 1
    // of row 2.
    con_write_line(con, esc + "[1;37mtitle");
    EXPECT_EQ(io_result(), 0);
    con_write(con, "more");
    EXPECT_EQ(io_result(), 0);
    con_close(con);
    EXPECT_EQ(io_result(), 0);
    EXPECT_EQ(con.mode, ConsoleFile::closed);
    EXPECT_EQ(cell_at(1, 1), (Cell{'t', 0x0f}));
    EXPECT_EQ(row_text(2, 1, 4), "more");
    EXPECT_EQ(cursor_column(), 5);
    EXPECT_EQ(cursor_row(), 2);
}

TEST_F(ConsoleDeviceTest, ErrorsOfItsStates)
{
    // A null open leaves the file in its initial closed state. The lambdas capture nothing, so
    // they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*open)(ConsoleFile&);
        void (*operation)(ConsoleFile&);
        int error;
    } cases[] = {
        {"write to a closed file", nullptr, [](ConsoleFile& f) { con_write_line(f, "x"); }, 103},
        {"write to a file open for reading", con_open_read, [](ConsoleFile& f) { con_write_line(f, "x"); }, 105},
        {"close a closed file", nullptr, con_close, 103},
        {"close a file open for reading", con_open_read, con_close, 0},
        {"open for writing over reading", con_open_read, con_open_write, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ConsoleFile con;
        if (c.open) {
            c.open(con);
            ASSERT_EQ(io_result(), 0);
        }
        c.operation(con);
        EXPECT_EQ(io_result(), c.error);
        // No row may draw anything, whether its operation fails or succeeds.
        EXPECT_TRUE(row_is_blank(1, 0x07));
    }
    // The table checks error codes alone, so the change of mode from reading to writing is checked
    // separately.
    ConsoleFile con;
    con_open_read(con);
    con_open_write(con);
    EXPECT_EQ(con.mode, ConsoleFile::output);
}

// The error is set by hand, as if an earlier operation had failed. Until io_result() fetches and
// clears it, file operations neither act nor replace it with an error of their own.
TEST_F(ConsoleDeviceTest, APendingErrorMakesEveryOperationDoNothing)
{
    ConsoleFile con;
    dos_error = 2;
    con_open_write(con);
    EXPECT_EQ(con.mode, ConsoleFile::closed);
    con_write_line(con, "x");
    EXPECT_EQ(dos_error, 2);
    EXPECT_EQ(io_result(), 2);
    // The error has been fetched, so this open works. The next error then blocks the close as
    // well, and the mode is still output at the end.
    con_open_write(con);
    dos_error = 5;
    con_write_line(con, "x");
    con_close(con);
    EXPECT_EQ(io_result(), 5);
    EXPECT_EQ(con.mode, ConsoleFile::output);
    EXPECT_TRUE(row_is_blank(1, 0x07));
}

TEST_F(ConsoleDeviceTest, EachWriteIsTracedWithItsBytes)
{
    start_trace();
    ConsoleFile con;
    con_open_write(con);
    con_write_line(con, esc + "[A");
    con_write(con, "\xdb");
    con_close(con);
    std::vector<std::string> events;
    for (const std::string& line : trace_lines())
        if (line.find("\"ev\": \"con\"") != std::string::npos) events.push_back(line);
    // Opening and closing add no event of this kind. The bytes are traced as hexadecimal before
    // the driver interprets them, and the first event includes the line ending 0d0a.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("\"bytes\": \"1b5b410d0a\""), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("\"bytes\": \"db\""), std::string::npos) << events[1];
}

} // namespace
