// The intro's text screens: the ANSI title and its line rules, the detection lines, the credits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "intro/console_screens.h"
#include "platform/machine/dos/console.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/console_cells.h"
#include "tests/support/virtual_pc.h"

namespace {

// The attribute found under the cursor at the start: not the usual light grey on black, so cells
// the title skips can be told from cells it writes.
constexpr std::uint8_t start_attribute = 0x1e;

class TitleTest : public VirtualPcTest {
protected:
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        // The top bit of a text attribute is the blink bit, so the cell holds 0x9e while
        // console_start must come away with 0x1e. The assertion after it stops the set-up
        // otherwise, because the blank-cell comparisons in these tests rest on that value.
        vga.text[1] = 0x80 | start_attribute;  // blinking, under the cursor at column 1, row 1
        console_start();
        ASSERT_EQ(text_attribute, start_attribute);
        show_title();
    }
};

// The shade of a colour as the art writes it; '?' for colours the title never uses.
char foreground_shade(std::uint8_t attribute)
{
    switch (attribute & 0x0f) {
    case 0x00: return '.';
    case 0x08: return 'd';
    case 0x07: return 'l';
    case 0x0f: return 'W';
    default: return '?';
    }
}

char background_shade(std::uint8_t attribute)
{
    // The shift keeps the blink bit, so a blinking cell does not pass for a plain background: 0x87
    // >> 4 is 8, which gives '?'.
    switch (attribute >> 4) {
    case 0x0: return '.';
    case 0x7: return 'l';
    default: return '?';
    }
}

// A screen cell as the upper and lower half shades the art describes.
std::pair<char, char> halves(const Cell& c)
{
    // This test has to come first. The start attribute has background 1, which background_shade
    // does not know, so a skipped cell would otherwise come out as '?' in both halves.
    if (c == Cell{' ', start_attribute}) return {'.', '.'};  // skipped
    const char fg = foreground_shade(c.attribute), bg = background_shade(c.attribute);
    // Code page 437 blocks: 219 fills the cell, 220 its lower half, 223 its upper half, and the
    // background shows in the rest. Character 220 with attribute 0x78 has foreground 'd' and
    // background 'l', so it reads as 'l' above 'd'.
    switch (c.character) {
    case 219: return {fg, fg};
    case 220: return {bg, fg};
    case 223: return {fg, bg};
    case ' ': return {bg, bg};
    default: return {'?', '?'};
    }
}

TEST_F(TitleTest, RowsAroundTheTitleKeepTheClearedBlanks)
{
    for (const int row : {1, 10, 12, 13, 14, 20, 25}) EXPECT_TRUE(row_is_blank(row, start_attribute));
    for (int row = 2; row <= 9; ++row) {
        EXPECT_EQ(cell_at(1, row), (Cell{' ', start_attribute})) << row;
        EXPECT_EQ(cell_at(80, row), (Cell{' ', start_attribute})) << row;
    }
    EXPECT_EQ(cursor_column(), 1);
    // Row 13, not 12: the rule fills row 11 up to column 80, which wraps the cursor to row 12, and
    // the line end written after it goes down one more.
    EXPECT_EQ(cursor_row(), 13);
    EXPECT_EQ(ansi_attribute(), 0x07);
}

TEST_F(TitleTest, RowsTwoToNineShowTheArtInColumnsTwoTo79)
{
    // Each screen row stands for two strings of title_art, upper halves first: row 2 is compared
    // with strings 0 and 1, row 9 with strings 14 and 15. The first character of a string belongs
    // to column 2.
    for (int row = 2; row <= 9; ++row) {
        std::string top, bottom;
        for (int column = 2; column <= 79; ++column) {
            const Cell c = cell_at(column, row);
            const auto [upper, lower] = halves(c);
            if (upper == '?') ADD_FAILURE() << "row " << row << " column " << column << ": character "
                                            << int(c.character) << " attribute " << int(c.attribute);
            top += upper;
            bottom += lower;
        }
        EXPECT_EQ(top, title_art[2 * (row - 2)]) << "upper halves of row " << row;
        EXPECT_EQ(bottom, title_art[2 * (row - 2) + 1]) << "lower halves of row " << row;
    }
}

TEST_F(TitleTest, TheRuleRowSpellsProductionsInWhite)
{
    const std::string word = "PRODUCTIONS";
    // Index 0 stays unused so that the index is the screen column.
    Cell expected[81];
    for (int c = 1; c <= 80; ++c) expected[c] = {196, 0x08};
    // The letters stand four columns apart, each between two lighter dashes, with one dark dash
    // left between the groups. For i = 0 the group is columns 21 to 23, for i = 10 it is 61 to 63,
    // and column 24 keeps 0x08.
    for (int i = 0; i < 11; ++i) {
        expected[21 + 4 * i] = {196, 0x07};
        expected[22 + 4 * i] = {static_cast<std::uint8_t>(word[i]), 0x0f};
        expected[23 + 4 * i] = {196, 0x07};
    }
    for (int c = 1; c <= 80; ++c) {
        EXPECT_EQ(cell_at(c, 11), expected[c]) << "column " << c;
    }
    EXPECT_EQ(row_text(11, 22, 22) + row_text(11, 26, 26) + row_text(11, 62, 62), "PRS");
}

TEST_F(TitleTest, TheDriversColoursBeforeDoNotShowInTheTitle)
{
    // The 4000 bytes are the whole page, 80 by 25 cells of two bytes, so the comparison at the end
    // covers characters and attributes alike.
    const std::vector<std::uint8_t> first(vga.text, vga.text + 4000);
    reset();
    vga.text[1] = start_attribute;
    console_start();
    // Bold red on blue is left active in the ANSI driver. The second screen can equal the first
    // only if the title sets its own colours before it draws anything that shows them.
    ansi_write("\x1b[1;31;44m");
    show_title();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), vga.text));
}

TEST_F(TitleTest, DetectionLinesFollowTheTitle)
{
    struct Case {
        std::uint16_t device;
        std::string result;
    } cases[] = {
        {0, "Soundblaster NOT detected.  Using PC Squeaker."},
        {7, "Soundblaster Detected and Utilized."},
        {3, ""},
    };
    // Rows 1 to 13 are 2080 bytes. They are copied once, before the first case, so damage done by
    // one case would also show in the later ones.
    const std::vector<std::uint8_t> title(vga.text, vga.text + 2 * 80 * 13);
    // The cursor is not put back between cases. From the second case on it starts at row 16 or 17,
    // so the heading can land in row 14 only by choosing its row itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        sound_device = c.device;
        show_detection_heading();
        show_detection_result();
        const std::string heading = "SoundBlaster Autodetection...";
        for (int column = 1; column <= 80; ++column) {
            const int i = column - 1;
            const int n14 = static_cast<int>(heading.size()), n16 = static_cast<int>(c.result.size());
            ASSERT_EQ(cell_at(column, 14), (i < n14 ? Cell{static_cast<std::uint8_t>(heading[i]), 15}
                                                    : Cell{' ', start_attribute}));
            ASSERT_EQ(cell_at(column, 16), (i < n16 ? Cell{static_cast<std::uint8_t>(c.result[i]), 15}
                                                    : Cell{' ', start_attribute}));
        }
        EXPECT_TRUE(row_is_blank(15, start_attribute));
        EXPECT_TRUE(row_is_blank(17, start_attribute));
        EXPECT_EQ(cursor_column(), 1);
        // With device 3 no result line is written, so the cursor stays where the result would have
        // begun. With a result, its line end takes the cursor one row further.
        EXPECT_EQ(cursor_row(), c.result.empty() ? 16 : 17);
        EXPECT_TRUE(std::equal(title.begin(), title.end(), vga.text)) << "rows 1 to 13 untouched";
        // Clear the two lines for the next case.
        for (int i = 2 * 80 * 13; i < 4000; i += 2) vga.text[i] = ' ', vga.text[i + 1] = start_attribute;
    }
}

TEST_F(TitleTest, EachLineIsOneWriteToTheConsoleDevice)
{
    // SetUp has already drawn the title once, so the machine is reset and the trace started before
    // a second drawing, which is the one counted.
    reset();
    start_trace();
    show_title();
    std::vector<std::string> writes;
    for (const std::string& line : trace_lines())
        if (line.find("\"ev\": \"con\"") != std::string::npos) writes.push_back(line);
    ASSERT_EQ(writes.size(), 50u);
    // The bytes are title_lines[0], ESC [255D and ESC [40m, followed by 0d 0a: the line end
    // belongs to the same write. Entry 43 is empty, so its write is the line end alone.
    EXPECT_NE(writes[0].find("\"bytes\": \"1b5b323535441b5b34306d0d0a\""), std::string::npos) << writes[0];
    EXPECT_NE(writes[43].find("\"bytes\": \"0d0a\""), std::string::npos) << writes[43];
}

// ---- The table of lines ----

struct Token {
    enum Kind { character, forward, up, back, rendition } kind;
    int count = 0;              // forward, back
    std::string parameters;     // rendition
    std::uint8_t ch = 0;        // character
};

// Splits a line into characters and cursor or colour sequences, so that the row rules can be
// checked without a screen. A sequence outside the few kinds accepted here fails the test instead
// of being passed over.
std::vector<Token> tokens_of(std::string_view line)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != 27) {
            tokens.push_back({Token::character, 0, "", static_cast<std::uint8_t>(line[i])});
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        EXPECT_LT(j, line.size());
        EXPECT_EQ(line[j], '[');
        ++j;
        std::string parameters;
        while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == ';')) parameters += line[j++];
        if (j >= line.size()) {
            ADD_FAILURE() << "unterminated sequence";
            break;
        }
        const char command = line[j];
        // A sequence without a number counts as 1, as in ANSI. For a list such as 1;30 atoi stops
        // at the semicolon, which does no harm because a rendition keeps the full text.
        const int n = parameters.empty() ? 1 : std::atoi(parameters.c_str());
        if (command == 'C') tokens.push_back({Token::forward, n, "", 0});
        else if (command == 'A' && parameters.empty()) tokens.push_back({Token::up, 0, "", 0});
        else if (command == 'D') tokens.push_back({Token::back, n, "", 0});
        else if (command == 'm') tokens.push_back({Token::rendition, 0, parameters, 0});
        else ADD_FAILURE() << "sequence " << parameters << command;
        i = j + 1;
    }
    return tokens;
}

TEST(TitleLines, FollowTheRowRules)
{
    ASSERT_EQ(title_lines.size(), 50u);
    for (std::size_t i = 0; i < title_lines.size(); ++i) {
        EXPECT_LE(title_lines[i].size(), 60u) << "line " << i + 1;
        EXPECT_EQ(title_lines[i].find_first_of("\r\n"), std::string_view::npos) << "line " << i + 1;
    }
    EXPECT_EQ(title_lines[0], "\x1b[255D\x1b[40m");
    EXPECT_EQ(title_lines[43], "");

    // Apart from reset and bold, the lists use only colours 30, 37, 40 and 47. Together with bold
    // these make the four foregrounds and two backgrounds that the shade functions know: bold with
    // 30 is 0x08, bold with 37 is 0x0f.
    const std::set<std::string> lists = {"0",     "1",     "0;1",   "30",    "37",    "40",     "47",
                                         "1;30",  "30;40", "37;40", "30;47", "37;47", "1;30;47"};
    const std::set<std::uint8_t> art_characters = {' ', 219, 220, 223};
    const std::set<std::uint8_t> rule_characters = {196, 'P', 'R', 'O', 'D', 'U', 'C', 'T', 'I', 'N', 'S'};
    // Screen rows and their lines: 8 art rows, then the rule row.
    const int row_lines[] = {4, 5, 6, 6, 6, 6, 6, 3, 6};
    std::size_t line = 1;
    for (int r = 0; r < 9; ++r) {
        const bool rule = r == 8;
        if (rule) line = 44;
        int covered = 0;  // columns the row's lines have covered so far
        std::vector<int> starts;
        for (int l = 0; l < row_lines[r]; ++l, ++line) {
            SCOPED_TRACE("line " + std::to_string(line + 1));
            const bool first = l == 0, last = l == row_lines[r] - 1;
            const auto tokens = tokens_of(title_lines[line]);
            ASSERT_FALSE(tokens.empty());
            std::size_t from = 0, to = tokens.size();
            // Every line is written with a line end, which would move on to the next row. Going up
            // first cancels that, so the next line returns to column 1 of the same row. A row's
            // last line has no such ending and lets the cursor go down.
            if (!last) {
                EXPECT_EQ(tokens.back().kind, Token::up) << "a row's earlier lines end going up";
                --to;
            }
            int column = 0;
            // The opening move is checked here and then left out of the token loop, where a
            // forward move may be 7 columns at most. A line that resumes after 26 covered columns
            // opens with a move of 26 and starts at column 27.
            if (!first) {
                ASSERT_EQ(tokens[0].kind, Token::forward);
                EXPECT_EQ(tokens[0].count, covered) << "a continuing line starts where the one before stopped";
                column = covered;
                from = 1;
                EXPECT_NE(tokens[1].kind, Token::forward) << "and draws there";
            }
            starts.push_back(column + 1);
            // The count follows the cursor: characters and forward moves both advance it, colour
            // changes do not. It must match the next line's opening move, or that line would
            // overwrite cells or leave a gap.
            for (std::size_t t = from; t < to; ++t) {
                const Token& k = tokens[t];
                switch (k.kind) {
                case Token::character:
                    EXPECT_TRUE((rule ? rule_characters : art_characters).count(k.ch)) << int(k.ch);
                    ++column;
                    break;
                case Token::forward:
                    EXPECT_TRUE(k.count >= 1 && k.count <= 7) << k.count;
                    column += k.count;
                    break;
                case Token::rendition: EXPECT_TRUE(lists.count(k.parameters)) << k.parameters; break;
                default: ADD_FAILURE() << "cursor up or back inside a line";
                }
            }
            covered = column;
        }
        if (rule) {
            EXPECT_EQ(starts, (std::vector<int>{1, 27, 36, 44, 52, 60}));
            EXPECT_EQ(covered, 80);
        } else {
            EXPECT_LE(covered, 79) << "art row " << r + 2 << " draws within columns 2 to 79";
        }
    }
    EXPECT_EQ(line, 50u);
}

TEST(TitleLines, TheRuleRowsFirstLineLeavesItsColoursToTheArt)
{
    const auto tokens = tokens_of(title_lines[44]);
    // No colour sequence comes before these 20 dashes, so they take whatever the last art line
    // left active. The rule row expects 0x08 there, so changing the colours at the end of the art
    // also changes the start of the rule.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(tokens[i].kind, Token::character) << i;
        EXPECT_EQ(tokens[i].ch, 196) << i;
    }
    EXPECT_EQ(title_lines[49].substr(title_lines[49].size() - 4), "\x1b[0m");
}

// ---- Credits ----

using CreditsTest = VirtualPcTest;

TEST_F(CreditsTest, ThreeLinesInTheirColoursAndTheCursorBelow)
{
    // Mode 3 gives a screen of blanks in 0x07, which is what cells outside the expected text are
    // compared with below.
    video_bios_set_mode(3);
    show_credits();
    std::map<std::pair<int, int>, Cell> expected;
    // Returns the column after the text, so the pieces of a line can be chained. On row 2, 25 + 2
    // + 22 + 2 gives 51, which pins the length of the line as well as its start.
    auto put = [&](int column, int row, std::string_view text, std::uint8_t attribute) {
        for (std::size_t i = 0; i < text.size(); ++i)
            expected[{column + static_cast<int>(i), row}] = {static_cast<std::uint8_t>(text[i]), attribute};
        return column + static_cast<int>(text.size());
    };
    int c = put(25, 2, "\xfa\xf9", 8);
    c = put(c, 2, " Demo Coded by Mordax ", 3);
    EXPECT_EQ(put(c, 2, "\xf9\xfa", 8), 51);
    c = put(29, 3, "\xfa\xf9", 8);
    c = put(c, 3, " VGA by Kyrel ", 3);
    EXPECT_EQ(put(c, 3, "\xf9\xfa", 8), 47);
    put(34, 4, "K", 11);
    put(35, 4, "OR", 3);
    put(37, 4, "VA", 8);
    put(39, 4, "NE", 3);
    put(41, 4, "X", 11);
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            // Cells that are not in the map must still be blank, so stray output anywhere on the
            // page fails too.
            const auto it = expected.find({column, row});
            const Cell want = it == expected.end() ? Cell{' ', 0x07} : it->second;
            ASSERT_EQ(cell_at(column, row), want)
                << "column " << column << " row " << row;
        }
    EXPECT_EQ(row_text(4, 34, 41), "KORVANEX");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 5);
}

} // namespace
