#include "intro/console_screens.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"

namespace {
constexpr std::uint16_t io_source_number = 2;
}

// The art of screen rows 2..9, columns 2..79, in half cells: each screen row is two lines here,
// its upper halves and its lower halves. KORVANEX in block letters, white above a grey scan line
// and a black cut, light grey below it, with a dark grey drop shadow.
constexpr std::array<std::string_view, 2 * title_art_rows> title_art = {
    // screen columns
   //000000001111111111222222222233333333334444444444555555555566666666667777777777
   //234567890123456789012345678901234567890123456789012345678901234567890123456789
    "WW....WW....WWWW....WWWWWW....WW....WW....WWWW....WWW...WW..WWWWWWW..WW....WW.",
    "WWd..WWWd..WWWWWW...WWWWWWW...WWd...WWd..WWWWWW...WWWW..WWd.WWWWWWWd.WWW..WWWd",
    "WWd.WWWdd.WWWddWWW..WWdddWWW..WWd...WWd.WWWddWWW..WWWWd.WWd.WWdddddd..WW..WWdd",
    "WWdWWW.d..WW.d..WWd.WWd...WWd.WWd...WWd.WW.d..WWd.WWWWd.WWd.WWd.......WWWWWWd.",
    "llllldd...lld...lld.lld...lld.lld...lld.lld...lld.lldll.lld.lld........lllldd.",
    "WWWWdd....WWd...WWd.WWd..WWWd.WWd...WWd.WWd...WWd.WWdWWdWWd.WWd........WWWWd..",
    "...dd.......d.....d........dd.........d...d.....d...d..d..d...d............d..",
    "llll......lld...lld.lllllldd...lld.lldd.lld...lld.lld.lllld.lllll......lllld..",
    "lllll.....lld...lld.lldllld....lld.lld..lllllllld.lld.lllld.llllld.....lllld..",
    "lldlll....lld...lld.lld.lll....lllllld..lllllllld.lld.lllld.lldddd....llllll..",
    "lld.lll...lld...lld.lld..lll....lllldd..llddddlld.lld..llld.lld.......llddlld.",
    "lld..lll..lll..llld.lld...lld...lllld...lld...lld.lld..llld.lld......llld.lll.",
    "lld...lld..lllllldd.lld...lld....lldd...lld...lld.lld...lld.lllllll..lldd..lld",
    "lld...lld...lllldd..lld...lld....lld....lld...lld.lld...lld.llllllld.lld...lld",
    ".dd....dd....dddd....dd....dd.....dd.....dd....dd..dd....dd..ddddddd..dd....dd",
    "..............................................................................",
};

namespace {

// ---- Building the title's lines at compile time ----

constexpr char esc = 27;
constexpr int max_line_length = 60;

// The colour state the title's escape sequences steer, each part possibly not yet known:
// bright (0, 1), foreground (0 black, 1 light grey), background (0 black, 1 light grey); 2 unknown.
struct Colours {
    int bright, foreground, background;
    constexpr int index() const { return bright * 9 + foreground * 3 + background; }
    static constexpr Colours from(int i) { return {i / 9, i / 3 % 3, i % 3}; }
};
constexpr int colour_states = 27;

// The parameter lists the title may use.
constexpr std::string_view rendition_lists[] = {"0",     "1",     "0;1",   "30",    "37",    "40",      "47",
                                                "1;30",  "30;40", "37;40", "30;47", "37;47", "1;30;47"};
constexpr int rendition_count = sizeof rendition_lists / sizeof rendition_lists[0];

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

constexpr std::size_t rendition_length(int list) { return rendition_lists[list].size() + 3; }

// Cheapest chains of escape sequences between colour states, as first steps.
struct RenditionPaths {
    int cost[colour_states][colour_states];
    int first[colour_states][colour_states];
};

constexpr RenditionPaths find_rendition_paths()
{
    constexpr int none = 1 << 20;
    RenditionPaths p{};
    for (int a = 0; a < colour_states; ++a)
        for (int b = 0; b < colour_states; ++b) {
            p.cost[a][b] = a == b ? 0 : none;
            p.first[a][b] = -1;
        }
    for (int a = 0; a < colour_states; ++a)
        for (int r = 0; r < rendition_count; ++r) {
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

constexpr RenditionPaths rendition_paths = find_rendition_paths();

constexpr void append_number(std::string& out, int n)
{
    if (n >= 10) append_number(out, n / 10);
    out += static_cast<char>('0' + n % 10);
}

// The escape sequences that take the colours from state a to state b.
constexpr void append_renditions(std::string& out, int a, int b)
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

constexpr void append_forward(std::string& out, int n)
{
    out += esc;
    out += '[';
    append_number(out, n);
    out += 'C';
}

// Half-cell shades of the art as the colours of the text screen.
enum Shade { black, dark_grey, light_grey, white };

constexpr int shade_of(char c)
{
    switch (c) {
    case '.': return black;
    case 'd': return dark_grey;
    case 'l': return light_grey;
    case 'W': return white;
    default: throw "unknown shade in the title art";
    }
}

// One way to draw a cell: a character and the colour state parts it needs (-1: any).
struct CellWay {
    char character;
    int bright, foreground, background;
    constexpr bool fits(Colours c) const
    {
        return (bright < 0 || c.bright == bright) && (foreground < 0 || c.foreground == foreground) &&
               (background < 0 || c.background == background);
    }
};

constexpr char full_block = static_cast<char>(219), lower_half = static_cast<char>(220),
               upper_half = static_cast<char>(223), rule_line = static_cast<char>(196);

// Shade as foreground: bright and colour; as background only black and light grey exist.
constexpr int shade_bright(int s) { return s == dark_grey || s == white ? 1 : 0; }
constexpr int shade_foreground(int s) { return s == light_grey || s == white ? 1 : 0; }
constexpr bool shade_is_background(int s) { return s == black || s == light_grey; }
constexpr int shade_background(int s) { return s == light_grey ? 1 : 0; }

// The ways to draw a cell with the given upper and lower shades.
constexpr int cell_ways(int top, int bottom, CellWay ways[3])
{
    int n = 0;
    if (top == bottom) {
        ways[n++] = {full_block, shade_bright(top), shade_foreground(top), -1};
        if (top == light_grey) ways[n++] = {' ', -1, -1, 1};
    } else {
        if (shade_is_background(bottom))
            ways[n++] = {upper_half, shade_bright(top), shade_foreground(top), shade_background(bottom)};
        if (shade_is_background(top))
            ways[n++] = {lower_half, shade_bright(bottom), shade_foreground(bottom), shade_background(top)};
    }
    if (n == 0) throw "a cell of the title art cannot be drawn: white over dark grey or the reverse";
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
constexpr std::vector<Piece> art_row_pieces(int screen_row, int& state, int final_state)
{
    const std::string_view top = title_art[2 * screen_row];
    const std::string_view bottom = title_art[2 * screen_row + 1];
    if (top.size() != title_art_columns || bottom.size() != title_art_columns) throw "title art row of wrong length";

    // Cheapest colour states through the drawn cells (Viterbi over the 27 states).
    constexpr int none = 1 << 28;
    struct Step {
        int from = -1, way = 0;
    };
    std::vector<std::array<Step, colour_states>> steps;
    std::array<int, colour_states> cost{};
    for (int s = 0; s < colour_states; ++s) cost[s] = s == state ? 0 : none;
    std::vector<int> drawn;  // art columns (0-based) of drawn cells
    steps.reserve(title_art_columns);
    drawn.reserve(title_art_columns);
    for (int x = 0; x < title_art_columns; ++x) {
        const int t = shade_of(top[x]), b = shade_of(bottom[x]);
        if (t == black && b == black) continue;
        CellWay ways[3];
        const int n = cell_ways(t, b, ways);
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
    int end = -1, best = none;
    for (int s = 0; s < colour_states; ++s) {
        const int c = cost[s] + (final_state >= 0 ? rendition_paths.cost[s][final_state] : 0);
        if (c < best) best = c, end = s;
    }
    if (drawn.empty()) throw "an art row without drawn cells";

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
    pieces.reserve(2 * title_art_columns);
    int column = 1;  // the screen column the cursor is in
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const int x = drawn[i];
        const int screen_column = x + 2;
        while (column < screen_column) {
            // Blank cells are skipped, at most 7 at a time.
            const int skip = screen_column - column < 7 ? screen_column - column : 7;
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

constexpr int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// Cuts a row's pieces into lines: every line but the row's last ends with ESC [ A, every line but
// its first starts with ESC [ n C, n the columns covered so far. Cuts fall between two drawn cells.
constexpr std::vector<std::string> cut_row(const std::vector<Piece>& pieces, const std::vector<std::size_t>& cuts)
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
        if (line.size() > max_line_length) throw "a title line longer than 60 characters";
        lines.push_back(line);
    }
    return lines;
}

// Cuts into exactly the given number of lines, keeping the longest line as short as possible.
constexpr std::vector<std::string> cut_row_evenly(const std::vector<Piece>& pieces, int line_count)
{
    constexpr int max_pieces = 2 * title_art_columns + 2, max_lines = 8;
    constexpr int none = 1 << 28;
    const int n = static_cast<int>(pieces.size());
    if (n > max_pieces || line_count > max_lines) throw "an art row of too many pieces or lines";
    // Cuts fall between two drawn cells; a line from piece a on starts with ESC [ n C.
    bool can_cut[max_pieces + 1] = {};
    int sizes[max_pieces + 1] = {};  // bytes of pieces 0..i-1
    int prefix[max_pieces + 1] = {};
    for (int i = 0; i < n; ++i) {
        sizes[i + 1] = sizes[i] + static_cast<int>(pieces[i].text.size());
        if (i > 0) {
            can_cut[i] = pieces[i - 1].cell && pieces[i].cell;
            prefix[i] = 3 + digits(pieces[i - 1].end_column);
        }
    }
    // longest[j][i]: the shortest longest line when j + 1 lines end at piece i (exclusive).
    int longest[max_lines][max_pieces + 1];
    int back[max_lines][max_pieces + 1];
    for (int j = 0; j < line_count; ++j)
        for (int i = 0; i <= n; ++i) longest[j][i] = none, back[j][i] = 0;
    for (int i = 1; i <= n; ++i) {
        const int len = sizes[i] + (line_count == 1 ? 0 : 3);
        if ((i == n || can_cut[i]) && len <= max_line_length) longest[0][i] = len;
    }
    for (int j = 1; j < line_count; ++j) {
        const int suffix = j == line_count - 1 ? 0 : 3;
        for (int i = j == line_count - 1 ? n : 1; i <= n; ++i) {
            if (i != n && !can_cut[i]) continue;
            // Starting the line earlier only makes it longer: stop at the first that is too long.
            for (int a = i - 1; a >= 1; --a) {
                const int len = prefix[a] + sizes[i] - sizes[a] + suffix;
                if (len > max_line_length) break;
                if (!can_cut[a] || longest[j - 1][a] >= none) continue;
                const int worst = len > longest[j - 1][a] ? len : longest[j - 1][a];
                if (worst < longest[j][i]) {
                    longest[j][i] = worst;
                    back[j][i] = a;
                }
            }
        }
    }
    if (longest[line_count - 1][n] >= none) throw "an art row does not fit its lines";
    std::vector<std::size_t> cuts(line_count - 1);
    int i = n;
    for (int j = line_count - 1; j > 0; --j) {
        i = back[j][i];
        cuts[j - 1] = static_cast<std::size_t>(i);
    }
    return cut_row(pieces, cuts);
}

// The rule of row 11: character 196 across the screen, PRODUCTIONS in it.
constexpr std::vector<std::string> rule_row_lines()
{
    constexpr std::string_view word = "PRODUCTIONS";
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
    std::vector<Piece> row;
    for (int c = 1; c <= 20; ++c) cell(row, "", rule_line);  // dark grey, as the art left it
    for (std::size_t i = 0; i < word.size(); ++i) {
        cell(row, "0", rule_line);
        cell(row, "1", word[i]);
        cell(row, "0", rule_line);
        if (i + 1 < word.size()) cell(row, "1;30", rule_line);
    }
    cell(row, "1;30", rule_line);
    while (row.size() < 80) cell(row, "", rule_line);
    row.back().text += "\x1b[0m";
    // Lines start in columns 1, 27, 36, 44, 52 and 60.
    return cut_row(row, {26, 35, 43, 51, 59});
}

constexpr int art_row_line_counts[title_art_rows] = {4, 5, 6, 6, 6, 6, 6, 3};

constexpr std::vector<std::string> build_title_lines()
{
    std::vector<std::string> lines;
    lines.reserve(title_line_count);
    lines.push_back("\x1b[255D\x1b[40m");
    int state = Colours{2, 2, 0}.index();  // only the background is known
    const int rule_start_state = Colours{1, 0, 0}.index();
    for (int r = 0; r < title_art_rows; ++r) {
        const auto pieces = art_row_pieces(r, state, r == title_art_rows - 1 ? rule_start_state : -1);
        for (auto& line : cut_row_evenly(pieces, art_row_line_counts[r])) lines.push_back(std::move(line));
    }
    lines.push_back("");
    for (auto& line : rule_row_lines()) lines.push_back(std::move(line));
    if (lines.size() != title_line_count) throw "the title is not 50 lines";
    return lines;
}

// The title's bytes, lines one after the other; no line is longer than 60 characters.
struct TitleText {
    char bytes[title_line_count * max_line_length];
    std::size_t start[title_line_count + 1];
};

constexpr TitleText build_title_text()
{
    TitleText t{};
    std::size_t at = 0;
    int i = 0;
    for (const auto& line : build_title_lines()) {
        t.start[i++] = at;
        for (const char c : line) t.bytes[at++] = c;
    }
    t.start[i] = at;
    return t;
}

constexpr TitleText title_text = build_title_text();

constexpr std::array<std::string_view, title_line_count> title_line_views()
{
    std::array<std::string_view, title_line_count> v{};
    for (int i = 0; i < title_line_count; ++i)
        v[i] = std::string_view(title_text.bytes + title_text.start[i], title_text.start[i + 1] - title_text.start[i]);
    return v;
}

} // namespace

constexpr std::array<std::string_view, title_line_count> title_lines = title_line_views();

void show_title()
{
    clear_screen();
    ConsoleFile con;
    con_open_read(con);
    io_result();
    con_open_write(con);
    IO_CHECK();
    for (const std::string_view line : title_lines) {
        con_write_line(con, line);
        IO_CHECK();
    }
    con_close(con);
    IO_CHECK();
}

void show_detection_heading()
{
    move_cursor(1, 14);
    text_attribute = 15;
    console_write_line("SoundBlaster Autodetection...");
    IO_CHECK();
}

void show_detection_result()
{
    move_cursor(1, 16);
    if (sound_device == 0) {
        console_write_line("Soundblaster NOT detected.  Using PC Squeaker.");
        IO_CHECK();
    }
    if (sound_device == 7) {
        console_write_line("Soundblaster Detected and Utilized.");
        IO_CHECK();
    }
}

namespace {

// One write of the credits: a position (column 0: where the last write ended), the attribute,
// the text and whether a line end follows.
struct CreditsWrite {
    int column, row;
    std::uint8_t attribute;
    std::string_view text;
    bool line_end;
};

constexpr CreditsWrite credits[] = {
    {25, 2, 8, "\xfa\xf9", false}, {0, 0, 3, " Demo Coded by Mordax ", false}, {0, 0, 8, "\xf9\xfa", true},
    {29, 3, 8, "\xfa\xf9", false}, {0, 0, 3, " VGA by Kyrel ", false},         {0, 0, 8, "\xf9\xfa", true},
    {34, 4, 11, "K", false},       {0, 0, 3, "OR", false},                     {0, 0, 8, "VA", false},
    {0, 0, 3, "NE", false},        {0, 0, 11, "X", true},
};

} // namespace

void show_credits()
{
    for (const CreditsWrite& w : credits) {
        if (w.column != 0) move_cursor(w.column, w.row);
        text_attribute = w.attribute;
        if (w.line_end) console_write_line(w.text);
        else console_write(w.text);
        IO_CHECK();
    }
}
