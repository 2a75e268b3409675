/*
 * Replays the title's lines on a small model of the screen and throws at the first difference from
 * the rules or the art. A line is split into tokens, the tokens are played into a row of cells,
 * and the finished row is compared with what it should show. Colours are one running state handed
 * from row to row, so the rows have to be played in screen order, art first and rule row last.
 * Errors inside a line are thrown without its number, which is added where the row is played.
 */
#include "check.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace title {
namespace {

// The kind decides which other field counts; the rest keep their defaults, and up uses none of
// them.
struct Token {
    enum Kind { character, forward, up, rendition } kind;
    int count = 0;            // forward
    std::string parameters;   // rendition
    unsigned char ch = 0;     // character
};

// Carries only the message, because tokens_of does not know which line it was given; play_row
// catches it and puts the line's number in front.
struct LineError {
    std::string message;
};

// The line as characters and escape sequences; only ESC [ n C, ESC [ A and ESC [ list m.
std::vector<Token> tokens_of(const std::string& line)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c != static_cast<unsigned char>(esc)) {
            // The model supplies the CR LF after a line itself, so one inside the line would move
            // the cursor without the model noticing.
            if (c == '\r' || c == '\n') throw LineError{"holds a line end"};
            tokens.push_back({Token::character, 0, "", c});
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (j >= line.size() || line[j] != '[') throw LineError{"ESC not followed by ["};
        std::string parameters;
        for (++j; j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';'); ++j) parameters += line[j];
        if (j >= line.size()) throw LineError{"an unfinished escape sequence"};
        const char command = line[j];
        // One number of at most three digits, so std::stoi gets 999 at most and cannot overflow.
        const bool number = !parameters.empty() && parameters.find(';') == std::string::npos && parameters.size() <= 3;
        if (command == 'C' && number) tokens.push_back({Token::forward, std::stoi(parameters), "", 0});
        else if (command == 'A' && parameters.empty()) tokens.push_back({Token::up, 0, "", 0});
        else if (command == 'm') {
            // The text must match exactly: "1;30" passes, but "30;1" and an empty list do not,
            // even where the colours would come out the same.
            if (std::find(rendition_lists.begin(), rendition_lists.end(), parameters) == rendition_lists.end())
                throw LineError{"SGR parameters \"" + parameters + "\" are not among the allowed lists"};
            tokens.push_back({Token::rendition, 0, parameters, 0});
        } else throw LineError{"escape sequence ESC [" + parameters + command + " is not allowed"};
        // j stands on the command letter, so the next token starts one past it.
        i = j + 1;
    }
    return tokens;
}

struct Cell {
    unsigned char character = ' ';
    // Laid out as Colours::attribute() gives it: foreground in the low four bits, background in
    // the high four.
    unsigned char attribute = 0;
    // Stays false for cells that were skipped over, which is how they differ from a drawn black
    // space.
    bool drawn = false;
    bool operator==(const Cell&) const = default;
};

// The screen rows the title draws, columns 1..80 (index 0 unused).
using Row = std::array<Cell, 81>;

// Plays one screen row's lines from the cursor at column 1 of the row, every line after CR LF.
// Checks the continuations: all lines but the last end with ESC [ A, all but the first start with
// ESC [ n C to the column the one before stopped at, and draw there.
void play_row(const std::vector<std::string>& lines, int first, int count, bool rule, Colours& colours, Row& row,
              std::vector<int>& starts)
{
    // Also the count the next line's opening ESC [ n C must have: after 26 columns it is ESC [26C,
    // which puts the cursor on column 27.
    int covered = 0;  // columns covered so far
    for (int l = 0; l < count; ++l) {
        const int number = first + l + 1;
        try {
            const std::string& line = lines[first + l];
            // Counts bytes, those of the escape sequences included.
            if (line.size() > max_line_length)
                throw LineError{std::to_string(line.size()) + " characters, more than " +
                                std::to_string(max_line_length)};
            const auto tokens = tokens_of(line);
            const bool first_line = l == 0, last_line = l == count - 1;
            // The tokens from..to-1 are the ones to play once the row's framing, the opening skip
            // and the closing ESC [A, is taken off.
            std::size_t from = 0, to = tokens.size();
            if (!last_line) {
                if (tokens.empty() || tokens.back().kind != Token::up)
                    throw LineError{"a row's line before its last must end with ESC [A"};
                // With the closing ESC [A left out, one met in the loop below is out of place,
                // even at the end of the row's last line.
                --to;
            }
            int column = 0;  // columns covered after the line's tokens so far
            if (!first_line) {
                // from >= to comes first, so tokens[0] is not read on an empty line.
                if (from >= to || tokens[0].kind != Token::forward || tokens[0].count != covered)
                    throw LineError{"a continuing line must start with ESC [" + std::to_string(covered) +
                                    "C, where the line before stopped"};
                column = covered;
                from = 1;
                // Colour changes may stand between the opening skip and the first character, but
                // another skip may not.
                std::size_t t = from;
                while (t < to && tokens[t].kind == Token::rendition) ++t;
                if (t >= to || tokens[t].kind != Token::character)
                    throw LineError{"a continuing line must draw where it starts"};
            }
            starts.push_back(column + 1);
            for (std::size_t t = from; t < to; ++t) {
                const Token& k = tokens[t];
                switch (k.kind) {
                case Token::character: {
                    // For the rule row this only asks whether the letter occurs somewhere in the
                    // word; its place is checked when the whole row is compared.
                    const bool allowed =
                        rule ? k.ch == rule_line || rule_word.find(static_cast<char>(k.ch)) != std::string_view::npos
                             : k.ch == ' ' || k.ch == full_block || k.ch == lower_half || k.ch == upper_half;
                    if (!allowed) throw LineError{"character " + std::to_string(k.ch) + " does not belong in this row"};
                    // Colours start partly unknown, so a cell drawn too early would depend on
                    // whatever the screen was set to before the title.
                    if (!colours.known()) throw LineError{"a cell drawn before its colours are all set"};
                    ++column;
                    // Has to come before the write, as 80 is the last index of row.
                    if (column > 80) throw LineError{"draws past column 80"};
                    row[column] = {k.ch, colours.attribute(), true};
                    break;
                }
                case Token::forward:
                    // A continuing line's opening skip was passed over by from = 1, so it may be
                    // longer than this limit.
                    if (k.count < 1 || k.count > longest_skip)
                        throw LineError{"skips " + std::to_string(k.count) + " cells; 1 to " +
                                        std::to_string(longest_skip) + " at a time"};
                    column += k.count;
                    break;
                // colours belongs to the caller, so a change lasts into the following lines and
                // rows.
                case Token::rendition: colours = apply_rendition(colours, k.parameters); break;
                case Token::up: throw LineError{"ESC [A inside a line"};
                }
            }
            covered = column;
        } catch (const LineError& e) {
            throw std::runtime_error("title line " + std::to_string(number) + ": " + e.message);
        }
    }
}

char foreground_shade(unsigned char attribute)
{
    // Bright adds 8 to the foreground: black 0 becomes dark grey 8, and light grey 7 becomes white
    // 15.
    switch (attribute & 0x0f) {
    case 0x00: return '.';
    case 0x08: return 'd';
    case 0x07: return 'l';
    case 0x0f: return 'W';
    default: return '?';
    }
}

char background_shade(unsigned char attribute) { return attribute >> 4 == 0 ? '.' : attribute >> 4 == 7 ? 'l' : '?'; }

// A cell as the upper and lower half shades it shows.
std::pair<char, char> halves(const Cell& c)
{
    // A skipped cell counts as black, so the art's black may be either skipped or drawn as spaces.
    if (!c.drawn) return {'.', '.'};
    // For example, attribute 0x78 gives 'd' over 'l' with upper_half, and 'l' over 'd' with
    // lower_half.
    const char fg = foreground_shade(c.attribute), bg = background_shade(c.attribute);
    switch (c.character) {
    case full_block: return {fg, fg};
    case lower_half: return {bg, fg};
    case upper_half: return {fg, bg};
    case ' ': return {bg, bg};
    default: return {'?', '?'};
    }
}

} // namespace

void check_title_lines(const std::vector<std::string>& lines, const Art& art)
{
    if (lines.size() != line_count)
        throw std::runtime_error(std::to_string(lines.size()) + " title lines, not " + std::to_string(line_count));
    if (lines[0] != first_line) throw std::runtime_error("title line 1 must be ESC [255D ESC [40m");
    // Only the background is known, from the ESC [40m in the first line; brightness and foreground
    // must be set before the first cell is drawn.
    Colours colours{unknown, unknown, 0};

    int line = 1;
    for (int r = 0; r < art_rows; ++r) {
        const int screen_row = r + art_first_row;
        Row row{};
        std::vector<int> starts;
        play_row(lines, line, art_row_lines[r], false, colours, row, starts);
        line += art_row_lines[r];
        // The comparison below covers only columns 2 to 79, so the two outer columns are tested
        // here.
        if (row[1].drawn || row[80].drawn)
            throw std::runtime_error("screen row " + std::to_string(screen_row) + " draws outside columns 2 to 79");
        std::string top, bottom;
        for (int column = art_first_column; column < art_first_column + art_columns; ++column) {
            const auto [upper, lower] = halves(row[column]);
            top += upper;
            bottom += lower;
        }
        for (int half = 0; half < 2; ++half) {
            const std::string& shown = half == 0 ? top : bottom;
            const std::string& wanted = art.lines[2 * r + half];
            if (shown != wanted) {
                // Walks wanted for the length of shown, so the art's lines must be at least
                // art_columns long.
                const auto x = std::mismatch(shown.begin(), shown.end(), wanted.begin()).first - shown.begin();
                throw std::runtime_error("screen row " + std::to_string(screen_row) + " column " +
                                         std::to_string(x + art_first_column) + ": the " +
                                         (half == 0 ? "upper" : "lower") + " half shows '" + shown[x] +
                                         "', the art has '" + wanted[x] + "'");
            }
        }
    }
    if (colours != rule_start_colours)
        throw std::runtime_error("the last art row must leave the colours at 1;30 on black for the rule row");

    // The first test ties the sum of art_row_lines to empty_line: 1 + 42 lines lead to index 43,
    // the 44th line.
    if (line != empty_line || !lines[line].empty())
        throw std::runtime_error("title line " + std::to_string(empty_line + 1) + " must be empty (screen row 10)");
    ++line;

    Row row{};
    std::vector<int> starts;
    play_row(lines, line, static_cast<int>(rule_line_starts.size()), true, colours, row, starts);
    // With both ends given, std::equal also compares the lengths.
    if (!std::equal(starts.begin(), starts.end(), rule_line_starts.begin(), rule_line_starts.end()))
        throw std::runtime_error("the rule row's lines must start in columns 1, 27, 36, 44, 52 and 60");
    Row wanted{};
    // Dark grey rule across all 80 columns, drawn throughout, so a column left skipped in the rule
    // row fails the comparison.
    for (int c = 1; c <= 80; ++c) wanted[c] = {rule_line, 0x08, true};
    for (std::size_t i = 0; i < rule_word.size(); ++i) {
        // A letter takes four columns: light rule, white letter, light rule, and one left dark. P
        // is in column 22 with light rule in 21 and 23; the last S is in column 62.
        const int c = rule_word_start + 4 * static_cast<int>(i);
        wanted[c] = {rule_line, 0x07, true};
        wanted[c + 1] = {static_cast<unsigned char>(rule_word[i]), 0x0f, true};
        wanted[c + 2] = {rule_line, 0x07, true};
    }
    for (int c = 1; c <= 80; ++c)
        if (row[c] != wanted[c])
            throw std::runtime_error("rule row column " + std::to_string(c) + ": not as the rule's table has it");
    const std::string& last = lines.back();
    // The size test keeps last.size() - 4 from wrapping round on a shorter line.
    if (colours != end_colours || last.size() < 4 || last.compare(last.size() - 4, 4, "\x1b[0m") != 0)
        throw std::runtime_error("the rule row must end with ESC [0m");
}

} // namespace title
