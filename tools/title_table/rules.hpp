// What the title's lines must keep to: their number and length, how the art rows are cut into
// lines, the escape sequences allowed, and the rule row under the art.
#pragma once

#include <array>
#include <string_view>

namespace title {

constexpr char esc = 27;

constexpr int line_count = 50;
constexpr std::size_t max_line_length = 60;

// The art covers screen rows 2..9, columns 2..79, in two lines of half cells a screen row.
constexpr int art_rows = 8;
constexpr int art_columns = 78;
constexpr int art_first_row = 2;
constexpr int art_first_column = 2;

// The first line: cursor to column 1, black background.
constexpr std::string_view first_line = "\x1b[255D\x1b[40m";
// Lines each art row is cut into; the line after the art is empty, then the rule row.
constexpr std::array<int, art_rows> art_row_lines = {4, 5, 6, 6, 6, 6, 6, 3};
constexpr int empty_line = 1 + 4 + 5 + 6 + 6 + 6 + 6 + 6 + 3;  // 0-based: line 44
constexpr int rule_row = 11;
// The rule row's lines start in these columns.
constexpr std::array<int, 6> rule_line_starts = {1, 27, 36, 44, 52, 60};
constexpr std::string_view rule_word = "PRODUCTIONS";
constexpr int rule_word_start = 21;  // column of the light grey rule before the word's first letter

// Cells skipped inside a line: ESC [ n C with n at most this.
constexpr int longest_skip = 7;

// The SGR parameter lists the title may use.
constexpr std::array<std::string_view, 13> rendition_lists = {
    "0", "1", "0;1", "30", "37", "40", "47", "1;30", "30;40", "37;40", "30;47", "37;47", "1;30;47"};

// Code page 437.
constexpr unsigned char full_block = 219, lower_half = 220, upper_half = 223, rule_line = 196;

// The colours ESC [ ... m steers, each part possibly not yet known (2): bright (0, 1), foreground
// (0 black, 1 light grey), background (0 black, 1 light grey).
struct Colours {
    int bright, foreground, background;
    constexpr int index() const { return bright * 9 + foreground * 3 + background; }
    static constexpr Colours from(int i) { return {i / 9, i / 3 % 3, i % 3}; }
    constexpr bool known() const { return bright < 2 && foreground < 2 && background < 2; }
    // The text attribute of fully known colours.
    constexpr unsigned char attribute() const
    {
        return static_cast<unsigned char>((bright ? 8 : 0) | (foreground ? 7 : 0) | (background ? 0x70 : 0));
    }
    friend constexpr bool operator==(Colours, Colours) = default;
};
constexpr int colour_states = 27;
constexpr int unknown = 2;

// After the art the rule row starts in dark grey (1;30) on black; after the rule, ESC [ 0 m.
constexpr Colours rule_start_colours = {1, 0, 0};
constexpr Colours end_colours = {0, 1, 0};

// The colours after one parameter list.
constexpr Colours apply_rendition(Colours c, std::string_view list)
{
    int value = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ';') {
            value = value * 10 + (list[i] - '0');
            continue;
        }
        if (value == 0) c = {0, 1, 0};
        else if (value == 1) c.bright = 1;
        else if (value == 30) c.foreground = 0;
        else if (value == 37) c.foreground = 1;
        else if (value == 40) c.background = 0;
        else if (value == 47) c.background = 1;
        value = 0;
    }
    return c;
}

} // namespace title
