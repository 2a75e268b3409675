#include "build.hpp"

#include <stdexcept>

namespace title {
namespace {

std::runtime_error art_error(int screen_row, const std::string& message)
{
    return std::runtime_error("screen row " + std::to_string(screen_row + art_first_row) + ": " + message);
}

std::size_t rendition_length(int list) { return rendition_lists[list].size() + 3; }

// Cheapest chains of escape sequences between colour states, as first steps.
struct RenditionPaths {
    int cost[colour_states][colour_states];
    int first[colour_states][colour_states];
};

RenditionPaths find_rendition_paths()
{
    constexpr int none = 1 << 20;
    RenditionPaths p{};
    for (int a = 0; a < colour_states; ++a)
        for (int b = 0; b < colour_states; ++b) {
            p.cost[a][b] = a == b ? 0 : none;
            p.first[a][b] = -1;
        }
    for (int a = 0; a < colour_states; ++a)
        for (int r = 0; r < static_cast<int>(rendition_lists.size()); ++r) {
            const int b = apply_rendition(Colours::from(a), rendition_lists[r]).index();
            const int cost = static_cast<int>(rendition_length(r));
            if (cost < p.cost[a][b]) {
                p.cost[a][b] = cost;
                p.first[a][b] = r;
            }
        }
    for (int k = 0; k < colour_states; ++k)
        for (int a = 0; a < colour_states; ++a)
            for (int b = 0; b < colour_states; ++b)
                if (p.cost[a][k] + p.cost[k][b] < p.cost[a][b]) {
                    p.cost[a][b] = p.cost[a][k] + p.cost[k][b];
                    p.first[a][b] = p.first[a][k];
                }
    return p;
}

const RenditionPaths rendition_paths = find_rendition_paths();

// The escape sequences that take the colours from state a to state b.
void append_renditions(std::string& out, int a, int b)
{
    while (a != b) {
        const int r = rendition_paths.first[a][b];
        out += esc;
        out += '[';
        out += rendition_lists[r];
        out += 'm';
        a = apply_rendition(Colours::from(a), rendition_lists[r]).index();
    }
}

void append_forward(std::string& out, int n)
{
    out += esc;
    out += '[';
    out += std::to_string(n);
    out += 'C';
}

// One way to draw a cell: a character and the colour state parts it needs (-1: any).
struct CellWay {
    char character;
    int bright, foreground, background;
    bool fits(Colours c) const
    {
        return (bright < 0 || c.bright == bright) && (foreground < 0 || c.foreground == foreground) &&
               (background < 0 || c.background == background);
    }
};

// Shade as foreground: bright and colour; as background only black and light grey exist.
int shade_bright(int s) { return s == dark_grey || s == white ? 1 : 0; }
int shade_foreground(int s) { return s == light_grey || s == white ? 1 : 0; }
bool shade_is_background(int s) { return s == black || s == light_grey; }
int shade_background(int s) { return s == light_grey ? 1 : 0; }

// The ways to draw a cell with the given upper and lower shades; 0 when there is none.
int cell_ways(int top, int bottom, CellWay ways[3])
{
    int n = 0;
    if (top == bottom) {
        ways[n++] = {static_cast<char>(full_block), shade_bright(top), shade_foreground(top), -1};
        if (top == light_grey) ways[n++] = {' ', -1, -1, 1};
    } else {
        if (shade_is_background(bottom))
            ways[n++] = {static_cast<char>(upper_half), shade_bright(top), shade_foreground(top),
                         shade_background(bottom)};
        if (shade_is_background(top))
            ways[n++] = {static_cast<char>(lower_half), shade_bright(bottom), shade_foreground(bottom),
                         shade_background(top)};
    }
    return n;
}

// A piece of a screen row: one drawn cell with the sequences before it, or a run of skipped cells.
struct Piece {
    std::string text;
    bool cell = false;
    int end_column = 0;  // 1-based column of the piece's last cell
};

// The art row's pieces, in the cheapest colour sequences from the given state; the state after
// them is returned through it. With a final state given, the row ends in it.
std::vector<Piece> art_row_pieces(const Art& art, int screen_row, int& state, int final_state)
{
    const std::string& top = art.lines[2 * screen_row];
    const std::string& bottom = art.lines[2 * screen_row + 1];

    // Cheapest colour states through the drawn cells (Viterbi over the 27 states).
    constexpr int none = 1 << 28;
    struct Step {
        int from = -1, way = 0;
    };
    std::vector<std::array<Step, colour_states>> steps;
    std::array<int, colour_states> cost{};
    for (int s = 0; s < colour_states; ++s) cost[s] = s == state ? 0 : none;
    std::vector<int> drawn;  // art columns (0-based) of drawn cells
    for (int x = 0; x < art_columns; ++x) {
        const int t = shade_of(top[x]), b = shade_of(bottom[x]);
        if (t == black && b == black) continue;
        CellWay ways[3];
        const int n = cell_ways(t, b, ways);
        if (n == 0)
            throw art_error(screen_row, "column " + std::to_string(x + art_first_column) +
                                            ": white and dark grey cannot share a cell");
        std::array<int, colour_states> next{};
        std::array<Step, colour_states> step{};
        for (int s = 0; s < colour_states; ++s) next[s] = none;
        // A drawn cell leaves every part of the colours known: 8 states to go to.
        for (int bright = 0; bright < 2; ++bright)
            for (int foreground = 0; foreground < 2; ++foreground)
                for (int background = 0; background < 2; ++background) {
                    const Colours c{bright, foreground, background};
                    int w = 0;
                    while (w < n && !ways[w].fits(c)) ++w;
                    if (w == n) continue;
                    const int to = c.index();
                    for (int from = 0; from < colour_states; ++from) {
                        if (cost[from] >= none) continue;
                        const int total = cost[from] + rendition_paths.cost[from][to] + 1;
                        if (total < next[to]) {
                            next[to] = total;
                            step[to] = {from, w};
                        }
                    }
                }
        cost = next;
        steps.push_back(step);
        drawn.push_back(x);
    }
    if (drawn.empty()) throw art_error(screen_row, "an art row without drawn cells");
    int end = -1, best = none;
    for (int s = 0; s < colour_states; ++s) {
        const int c = cost[s] + (final_state >= 0 ? rendition_paths.cost[s][final_state] : 0);
        if (c < best) best = c, end = s;
    }

    // Walk back for the state before each drawn cell.
    std::vector<int> before(drawn.size() + 1);
    std::vector<int> way(drawn.size());
    before[drawn.size()] = end;
    for (std::size_t i = drawn.size(); i-- > 0;) {
        const Step s = steps[i][before[i + 1]];
        way[i] = s.way;
        before[i] = s.from;
    }

    std::vector<Piece> pieces;
    int column = 1;  // the screen column the cursor is in
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const int x = drawn[i];
        const int screen_column = x + art_first_column;
        while (column < screen_column) {
            // Blank cells are skipped, a few at a time.
            const int skip = screen_column - column < longest_skip ? screen_column - column : longest_skip;
            Piece gap;
            append_forward(gap.text, skip);
            column += skip;
            gap.end_column = column - 1;
            pieces.push_back(std::move(gap));
        }
        CellWay ways[3];
        cell_ways(shade_of(top[x]), shade_of(bottom[x]), ways);
        Piece p;
        p.cell = true;
        p.end_column = screen_column;
        append_renditions(p.text, before[i], before[i + 1]);
        p.text += ways[way[i]].character;
        pieces.push_back(std::move(p));
        column = screen_column + 1;
    }
    if (final_state >= 0) append_renditions(pieces.back().text, end, final_state);
    state = final_state >= 0 ? final_state : end;
    return pieces;
}

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// Cuts a row's pieces into lines: every line but the row's last ends with ESC [ A, every line but
// its first starts with ESC [ n C, n the columns covered so far. Cuts fall between two drawn cells.
std::vector<std::string> cut_row(const std::vector<Piece>& pieces, const std::vector<std::size_t>& cuts)
{
    std::vector<std::string> lines;
    for (std::size_t l = 0; l <= cuts.size(); ++l) {
        const std::size_t from = l == 0 ? 0 : cuts[l - 1];
        const std::size_t to = l == cuts.size() ? pieces.size() : cuts[l];
        std::string line;
        if (l > 0) append_forward(line, pieces[from - 1].end_column);
        for (std::size_t i = from; i < to; ++i) line += pieces[i].text;
        if (l < cuts.size()) {
            line += esc;
            line += "[A";
        }
        lines.push_back(line);
    }
    return lines;
}

// Cuts into exactly the given number of lines, keeping the longest line as short as possible.
std::vector<std::string> cut_row_evenly(const std::vector<Piece>& pieces, int line_count, int screen_row)
{
    constexpr int none = 1 << 28;
    const int max_length = static_cast<int>(max_line_length);
    const int n = static_cast<int>(pieces.size());
    // Cuts fall between two drawn cells; a line from piece a on starts with ESC [ n C.
    std::vector<bool> can_cut(n + 1, false);
    std::vector<int> sizes(n + 1, 0);  // bytes of pieces 0..i-1
    std::vector<int> prefix(n + 1, 0);
    for (int i = 0; i < n; ++i) {
        sizes[i + 1] = sizes[i] + static_cast<int>(pieces[i].text.size());
        if (i > 0) {
            can_cut[i] = pieces[i - 1].cell && pieces[i].cell;
            prefix[i] = 3 + digits(pieces[i - 1].end_column);
        }
    }
    // longest[j][i]: the shortest longest line when j + 1 lines end at piece i (exclusive).
    std::vector<std::vector<int>> longest(line_count, std::vector<int>(n + 1, none));
    std::vector<std::vector<int>> back(line_count, std::vector<int>(n + 1, 0));
    for (int i = 1; i <= n; ++i) {
        const int len = sizes[i] + (line_count == 1 ? 0 : 3);
        if ((i == n || can_cut[i]) && len <= max_length) longest[0][i] = len;
    }
    for (int j = 1; j < line_count; ++j) {
        const int suffix = j == line_count - 1 ? 0 : 3;
        for (int i = j == line_count - 1 ? n : 1; i <= n; ++i) {
            if (i != n && !can_cut[i]) continue;
            // Starting the line earlier only makes it longer: stop at the first that is too long.
            for (int a = i - 1; a >= 1; --a) {
                const int len = prefix[a] + sizes[i] - sizes[a] + suffix;
                if (len > max_length) break;
                if (!can_cut[a] || longest[j - 1][a] >= none) continue;
                const int worst = len > longest[j - 1][a] ? len : longest[j - 1][a];
                if (worst < longest[j][i]) {
                    longest[j][i] = worst;
                    back[j][i] = a;
                }
            }
        }
    }
    if (longest[line_count - 1][n] >= none)
        throw art_error(screen_row, "does not fit in " + std::to_string(line_count) + " lines of at most " +
                                        std::to_string(max_line_length) + " characters");
    std::vector<std::size_t> cuts(line_count - 1);
    int i = n;
    for (int j = line_count - 1; j > 0; --j) {
        i = back[j][i];
        cuts[j - 1] = static_cast<std::size_t>(i);
    }
    return cut_row(pieces, cuts);
}

// The rule row: character 196 across the screen, PRODUCTIONS in it in white between light grey.
std::vector<std::string> rule_row_lines()
{
    // A cell of the rule, after the parameter list that sets its colours (none: as they are).
    auto cell = [](std::vector<Piece>& row, std::string_view list, char ch) {
        Piece p;
        p.cell = true;
        p.end_column = static_cast<int>(row.size()) + 1;
        if (!list.empty()) {
            p.text += esc;
            p.text += '[';
            p.text += list;
            p.text += 'm';
        }
        p.text += ch;
        row.push_back(p);
    };
    const char rule = static_cast<char>(rule_line);
    std::vector<Piece> row;
    while (static_cast<int>(row.size()) < rule_word_start - 1) cell(row, "", rule);  // dark grey, as the art left it
    for (std::size_t i = 0; i < rule_word.size(); ++i) {
        cell(row, "0", rule);
        cell(row, "1", rule_word[i]);
        cell(row, "0", rule);
        if (i + 1 < rule_word.size()) cell(row, "1;30", rule);
    }
    cell(row, "1;30", rule);
    while (row.size() < 80) cell(row, "", rule);
    row.back().text += "\x1b[0m";
    std::vector<std::size_t> cuts;
    for (std::size_t l = 1; l < rule_line_starts.size(); ++l)
        cuts.push_back(static_cast<std::size_t>(rule_line_starts[l] - 1));
    return cut_row(row, cuts);
}

} // namespace

std::vector<std::string> build_title_lines(const Art& art)
{
    std::vector<std::string> lines;
    lines.emplace_back(first_line);
    int state = Colours{unknown, unknown, 0}.index();  // only the background is known
    for (int r = 0; r < art_rows; ++r) {
        const auto pieces = art_row_pieces(art, r, state, r == art_rows - 1 ? rule_start_colours.index() : -1);
        for (auto& line : cut_row_evenly(pieces, art_row_lines[r], r)) lines.push_back(std::move(line));
    }
    lines.emplace_back();
    for (auto& line : rule_row_lines()) lines.push_back(std::move(line));
    return lines;
}

} // namespace title
