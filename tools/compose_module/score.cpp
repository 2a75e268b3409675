// Score parser: a line-based text format, see assets/music/zenolith.score for its description.
#include "tools/compose_module/score.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace compose {
namespace {

// quoted keeps the difference between a word and text in quotation marks, which a track refuses.
struct Token {
    std::string text;
    bool quoted = false;
};

// Every fault in a score ends here: the exception leaves the parser at once, so the first fault
// found is the one reported.
[[noreturn]] void fail(int line, const std::string& message) { throw ScoreError(line, message); }

// Splits a line into words; ';' starts a comment, "..." is one word.
std::vector<Token> tokenize(std::string_view line, int line_number) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A ';' inside quotation marks does not get here, because the quoted branch below takes
        // the whole text in one step.
        if (c == ';') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token token;
        if (c == '"') {
            // A quotation mark opens a text only at the start of a word. There is no escape, so
            // the next mark closes it, and the text may be empty.
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) fail(line_number, "unterminated quoted text");
            token.text = std::string(line.substr(i + 1, close - i - 1));
            token.quoted = true;
            i = close + 1;
        } else {
            // A word ends at a space or directly at a ';', so "C-2;low" is the word "C-2" and a
            // comment.
            const std::size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ';') ++i;
            token.text = std::string(line.substr(start, i - start));
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Names are kept free of the signs that references are cut at: '*' and '!' in cells, '+', '-' and
// '@' in patterns. Without this rule a track called "a-1" would be read as track "a" moved down by
// 1.
bool is_identifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The limits lo and hi are themselves allowed. The number must fill the whole word, so "5x" is
// refused, and infinity and NaN are refused as not being numbers.
double parse_real(const Token& token, int line, double lo, double hi, const char* what) {
    const char* begin = token.text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (token.text.empty() || *end != '\0' || !std::isfinite(value))
        fail(line, std::string(what) + ": '" + token.text + "' is not a number");
    if (value < lo || value > hi) {
        char range[96];
        std::snprintf(range, sizeof range, " must be between %g and %g", lo, hi);
        fail(line, std::string(what) + " " + token.text + range);
    }
    return value;
}

// Base 10 is fixed, so "010" is ten. The range is tested on the long, before the narrowing, so the
// cast at the end cannot change the value.
int parse_int(const Token& token, int line, int lo, int hi, const char* what) {
    const char* begin = token.text.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    if (token.text.empty() || *end != '\0')
        fail(line, std::string(what) + ": '" + token.text + "' is not a whole number");
    if (value < lo || value > hi)
        fail(line, std::string(what) + " " + token.text + " must be between " + std::to_string(lo) + " and " +
                       std::to_string(hi));
    return static_cast<int>(value);
}

// Returns -1 for a character that is no hex digit; parse_cell relies on this to refuse an effect.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "C-2" / "C#2" -> 0..35, or nullopt when the text is not shaped like a note.
std::optional<int> parse_note(std::string_view s, int line) {
    // There are two ways to say no. Text that does not look like a note returns nullopt, so that
    // parse_cell can try it as an alias; text shaped like a note but impossible, such as "E#2" or
    // "C-4", is an error at once.
    if (s.size() != 3 || s[0] < 'A' || s[0] > 'G' || (s[1] != '-' && s[1] != '#')) return std::nullopt;
    static constexpr int semitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const int base = semitone[s[0] - 'A'];
    if (s[1] == '#' && (s[0] == 'E' || s[0] == 'B')) fail(line, "there is no note " + std::string(s));
    if (s[2] < '1' || s[2] > '3')
        fail(line, "note " + std::string(s) + " is outside octaves 1..3 of the period table");
    // "C#2" gives 1 * 12 + 0 + 1 = 13. The highest is "B-3" with 24 + 11 = 35, as B# was refused
    // above.
    return (s[2] - '1') * 12 + base + (s[1] == '#' ? 1 : 0);
}

// A finished track with its short form already repeated to full pattern length. row_lines
// remembers the score line of each row, because some faults show only when a pattern uses the
// track.
struct TrackDef {
    std::string name;
    int line = 0;
    std::array<Cell, rows_per_pattern> rows{};
    std::array<int, rows_per_pattern> row_lines{};
};

// Reads the score in one pass. run() gives each line that has words to the handler of the open
// block: top_level outside a block, instrument_line or track_line inside one. Finished definitions
// wait in maps by slot or name, and a pattern or order list can refer only to what stands above
// it. After the last line, run() copies the instruments and the patterns that are played into
// score_ and moves it out, so a Parser serves for one score.
class Parser {
public:
    Score run(std::string_view text);

private:
    enum class Block { none, instrument, track };

    void top_level(const std::vector<Token>& t, int line);
    void instrument_line(const std::vector<Token>& t, int line);
    void finish_instrument(int line);
    void track_line(const std::vector<Token>& t, int line);
    void finish_track(int line);
    void pattern_statement(const std::vector<Token>& t, int line);
    void order_statement(const std::vector<Token>& t, int line);
    Cell parse_cell(const std::string& text, int line, int default_instrument, const Cell* previous, int& repeat);
    void place_speed_and_tempo();

    Score score_;
    Block block_ = Block::none;
    // The line that opened the current block, for the message when its 'end' never comes.
    int block_line_ = 0;
    // The instrument being read. It enters instruments_ at its 'end', once the checks across its
    // settings have passed.
    Instrument instrument_;
    // Ordered by slot, which gives the finished score its instruments in slot order.
    std::map<int, Instrument> instruments_;
    std::map<std::string, Cell> aliases_;
    std::map<std::string, TrackDef> tracks_;
    TrackDef track_;
    int track_instrument_ = 0;
    // The cells of the open track as written, before repetition, with the line of each cell at the
    // same index in track_cell_lines_.
    std::vector<Cell> track_cells_;
    std::vector<int> track_cell_lines_;
    std::map<std::string, Pattern> patterns_;
    // Holds only patterns that are played, with their index in score_.patterns; patterns_ holds
    // all that are defined.
    std::map<std::string, int> pattern_index_;
    std::vector<std::string> order_names_;
    // Runs parallel to order_names_, so an error about a position can name its line.
    std::vector<int> order_lines_;
    int speed_line_ = 0;  // 0 = the score does not set it
    int tempo_line_ = 0;
    int last_line_ = 0;   // last line with something on it
};

Score Parser::run(std::string_view text) {
    int line = 0;
    std::size_t pos = 0;
    // "<=" gives a last line without a newline its turn: next becomes the text's size, and pos
    // then passes it and ends the loop. Text that ends in a newline gets one more, empty line,
    // which does no harm.
    while (pos <= text.size()) {
        std::size_t next = text.find('\n', pos);
        if (next == std::string_view::npos) next = text.size();
        std::string_view raw = text.substr(pos, next - pos);
        // Accepts scores with CR LF line ends.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        ++line;
        const auto tokens = tokenize(raw, line);
        if (!tokens.empty()) {
            last_line_ = line;
            switch (block_) {
            case Block::none: top_level(tokens, line); break;
            case Block::instrument: instrument_line(tokens, line); break;
            case Block::track: track_line(tokens, line); break;
            }
        }
        pos = next + 1;
    }
    if (block_ == Block::instrument) fail(block_line_, "instrument has no 'end'");
    if (block_ == Block::track) fail(block_line_, "track '" + track_.name + "' has no 'end'");
    // An empty text has last_line_ 0, so this error then carries no line number.
    if (order_names_.empty()) fail(last_line_, "the score has no 'order' list");
    // Entry max_orders is the first one too many, and the size test makes sure that it exists.
    if (order_names_.size() > static_cast<std::size_t>(max_orders))
        fail(order_lines_[max_orders], "the order list is longer than " + std::to_string(max_orders) + " positions");

    // Patterns are numbered in the order they are first played.
    for (std::size_t i = 0; i < order_names_.size(); ++i) {
        const std::string& name = order_names_[i];
        auto found = pattern_index_.find(name);
        // A pattern gets its number the first time it is played: the order "a b a c" becomes 0, 1,
        // 0, 2. Defined patterns that are not played are left out of the score.
        if (found == pattern_index_.end()) {
            if (score_.patterns.size() == static_cast<std::size_t>(max_patterns))
                fail(order_lines_[i], "more than " + std::to_string(max_patterns) + " different patterns are played");
            found = pattern_index_.emplace(name, static_cast<int>(score_.patterns.size())).first;
            score_.patterns.push_back(patterns_.at(name));
        }
        score_.order.push_back(found->second);
    }
    for (auto& [slot, instrument] : instruments_) score_.instruments.push_back(instrument);
    // Must come after the loop above, since it looks up the first played pattern through
    // score_.order and score_.patterns.
    place_speed_and_tempo();
    return std::move(score_);
}

void Parser::top_level(const std::vector<Token>& t, int line) {
    const std::string& word = t[0].text;
    auto expect_args = [&](std::size_t n) {
        // n counts the values behind the statement's word, hence the + 1.
        if (t.size() != n + 1) fail(line, "'" + word + "' takes " + std::to_string(n) + " value(s)");
    };
    if (word == "title") {
        expect_args(1);
        // 20 characters is the width of the title field that write_module fills; a longer title
        // would be cut there.
        if (t[1].text.size() > 20) fail(line, "title is longer than 20 characters");
        score_.title = t[1].text;
    } else if (word == "speed") {
        expect_args(1);
        // Speed and tempo share effect F and are told apart by value alone: below 32 is speed,
        // from 32 up is tempo. The two ranges therefore must not overlap.
        score_.speed = parse_int(t[1], line, 1, 31, "speed");
        // The line number also serves as the sign that the score sets a speed. If the statement is
        // repeated, the last one counts.
        speed_line_ = line;
    } else if (word == "tempo") {
        expect_args(1);
        score_.tempo = parse_int(t[1], line, 32, 255, "tempo");
        tempo_line_ = line;
    } else if (word == "instrument") {
        if (t.size() != 3) fail(line, "usage: instrument SLOT NAME");
        // Starts from the defaults, so that no setting of the instrument before carries over.
        instrument_ = Instrument{};
        instrument_.slot = parse_int(t[1], line, 1, sample_slots, "instrument slot");
        if (instruments_.count(instrument_.slot))
            fail(line, "instrument " + t[1].text + " is defined twice (first on line " +
                           std::to_string(instruments_.at(instrument_.slot).line) + ")");
        if (t[2].text.size() > 22) fail(line, "instrument name is longer than 22 characters");
        instrument_.name = t[2].text;
        instrument_.line = line;
        // A different starting seed for each slot, unless a 'seed' line replaces it. The product
        // wraps at 32 bits: slot 2 gives 0x3C6EF372.
        instrument_.seed = 0x9E3779B9u * static_cast<std::uint32_t>(instrument_.slot);
        block_ = Block::instrument;
        block_line_ = line;
    } else if (word == "alias") {
        if (t.size() != 3) fail(line, "usage: alias NAME CELL");
        const std::string& name = t[1].text;
        if (!is_identifier(name)) fail(line, "alias name '" + name + "' must be a word of letters, digits and _");
        if (aliases_.count(name)) fail(line, "alias '" + name + "' is defined twice");
        int repeat = 1;
        // An alias gets neither a default instrument nor a row above. A note in it must name its
        // instrument, as in C-2:05, and '-' is refused. It may build on an alias defined earlier.
        const Cell cell = parse_cell(t[2].text, line, 0, nullptr, repeat);
        if (repeat != 1) fail(line, "an alias stands for a single cell");
        aliases_[name] = cell;
    } else if (word == "track") {
        if (t.size() < 2 || t.size() > 3) fail(line, "usage: track NAME [INSTRUMENT]");
        if (!is_identifier(t[1].text)) fail(line, "track name '" + t[1].text + "' must be a word of letters, digits and _");
        if (tracks_.count(t[1].text))
            fail(line, "track '" + t[1].text + "' is defined twice (first on line " +
                           std::to_string(tracks_.at(t[1].text).line) + ")");
        track_ = TrackDef{};
        track_.name = t[1].text;
        track_.line = line;
        // 0 stands for no default instrument. Whether the instrument exists is checked when a
        // pattern uses the track, so it may be defined after the track.
        track_instrument_ = t.size() == 3 ? parse_int(t[2], line, 1, sample_slots, "track instrument") : 0;
        track_cells_.clear();
        track_cell_lines_.clear();
        block_ = Block::track;
        block_line_ = line;
    } else if (word == "pattern") {
        pattern_statement(t, line);
    } else if (word == "order") {
        order_statement(t, line);
    } else if (word == "end") {
        fail(line, "'end' without an instrument or track");
    } else {
        fail(line, "unknown statement '" + word + "'");
    }
}

Wave parse_wave(const Token& token, int line) {
    static const std::map<std::string, Wave> waves = {{"none", Wave::none},   {"sine", Wave::sine},
                                                      {"triangle", Wave::triangle}, {"saw", Wave::saw},
                                                      {"square", Wave::square}, {"pulse", Wave::pulse},
                                                      {"fm", Wave::fm}};
    const auto found = waves.find(token.text);
    if (found == waves.end())
        fail(line, "unknown wave '" + token.text + "' (sine, triangle, saw, square, pulse, fm or none)");
    return found->second;
}

Filter parse_filter(const Token& token, int line) {
    static const std::map<std::string, Filter> filters = {{"none", Filter::none},
                                                          {"lowpass", Filter::lowpass},
                                                          {"highpass", Filter::highpass},
                                                          {"bandpass", Filter::bandpass}};
    const auto found = filters.find(token.text);
    if (found == filters.end())
        fail(line, "unknown noise filter '" + token.text + "' (lowpass, highpass, bandpass or none)");
    return found->second;
}

// Stores one setting at a time, and a repeated setting replaces the earlier one. Checks that need
// several settings together wait for finish_instrument, so the order of the lines inside a block
// is mostly free.
void Parser::instrument_line(const std::vector<Token>& t, int line) {
    Instrument& in = instrument_;
    const std::string& key = t[0].text;
    const std::size_t n = t.size() - 1;
    auto need = [&](std::size_t lo, std::size_t hi, const char* usage) {
        if (n < lo || n > hi) fail(line, std::string("usage: ") + usage);
    };
    constexpr double max_hz = 20000.0;
    if (key == "end") {
        need(0, 0, "end");
        finish_instrument(line);
    } else if (key == "volume") {
        need(1, 1, "volume 0..64");
        in.volume = parse_int(t[1], line, 0, 64, "volume");
    } else if (key == "finetune") {
        need(1, 1, "finetune -8..7");
        in.finetune = parse_int(t[1], line, -8, 7, "finetune");
    } else if (key == "wave") {
        need(1, 1, "wave sine|triangle|saw|square|pulse|fm|none");
        in.wave = parse_wave(t[1], line);
    } else if (key == "level") {
        need(1, 1, "level TONE_LEVEL");
        in.tone_level = parse_real(t[1], line, 0.0, 4.0, "level");
    } else if (key == "pitch") {
        need(1, 3, "pitch HZ [FROM_HZ TIME]");
        // The start value and the glide time belong together, so one without the other is refused.
        // fm, cutoff and the noise filter treat their optional pairs the same way.
        if (n == 2) fail(line, "usage: pitch HZ [FROM_HZ TIME]");
        in.pitch = parse_real(t[1], line, 1.0, max_hz, "pitch");
        if (n == 3) {
            in.pitch_from = parse_real(t[2], line, 1.0, max_hz, "glide start");
            in.pitch_time = parse_real(t[3], line, 0.0001, 10.0, "glide time");
        }
    } else if (key == "pulse") {
        need(1, 2, "pulse WIDTH [PWM_DEPTH]");
        in.pulse_width = parse_real(t[1], line, 0.01, 0.99, "pulse width");
        if (n == 2) in.pwm_depth = parse_real(t[2], line, 0.0, 0.49, "pwm depth");
        // The width swings by the depth to both sides: 0.5 with 0.4 runs from 0.1 to 0.9 and
        // passes, 0.7 with 0.4 would reach 1.1. A depth set by an earlier 'pulse' line still
        // counts when this line gives none.
        if (in.pulse_width - in.pwm_depth < 0.01 || in.pulse_width + in.pwm_depth > 0.99)
            fail(line, "pulse width plus or minus its modulation depth must stay inside 0.01..0.99");
    } else if (key == "fm") {
        need(2, 4, "fm RATIO INDEX [FROM_INDEX TIME]");
        if (n == 3) fail(line, "usage: fm RATIO INDEX [FROM_INDEX TIME]");
        in.fm_ratio = parse_int(t[1], line, 1, 16, "fm ratio");
        in.fm_index = parse_real(t[2], line, 0.0, 10.0, "fm index");
        if (n == 4) {
            in.fm_index_from = parse_real(t[3], line, 0.0, 10.0, "fm start index");
            in.fm_time = parse_real(t[4], line, 0.0001, 10.0, "fm time");
        }
    } else if (key == "detune") {
        need(1, 1, "detune CENTS");
        in.detune_cents = parse_real(t[1], line, -100.0, 100.0, "detune");
    } else if (key == "cutoff") {
        need(1, 3, "cutoff HZ [FROM_HZ TIME]");
        if (n == 2) fail(line, "usage: cutoff HZ [FROM_HZ TIME]");
        in.cutoff = parse_real(t[1], line, 10.0, max_hz, "cutoff");
        if (n == 3) {
            in.cutoff_from = parse_real(t[2], line, 10.0, max_hz, "cutoff start");
            in.cutoff_time = parse_real(t[3], line, 0.0001, 10.0, "cutoff time");
        }
    } else if (key == "envelope") {
        need(3, 3, "envelope ATTACK DECAY SUSTAIN");
        in.attack = parse_real(t[1], line, 0.0, 10.0, "attack");
        in.decay = parse_real(t[2], line, 0.0001, 10.0, "decay");
        in.sustain = parse_real(t[3], line, 0.0, 1.0, "sustain");
    } else if (key == "noise") {
        need(2, 5, "noise LEVEL DECAY [FILTER HZ [Q]]");
        if (n == 3) fail(line, "usage: noise LEVEL DECAY [FILTER HZ [Q]]");
        in.noise_level = parse_real(t[1], line, 0.0, 4.0, "noise level");
        in.noise_decay = parse_real(t[2], line, 0.0001, 10.0, "noise decay");
        if (n >= 4) {
            in.noise_filter = parse_filter(t[3], line);
            in.noise_freq = parse_real(t[4], line, 10.0, 4000.0, "noise filter frequency");
        }
        if (n == 5) in.noise_q = parse_real(t[5], line, 0.1, 20.0, "noise filter Q");
    } else if (key == "drive") {
        need(1, 1, "drive AMOUNT");
        in.drive = parse_real(t[1], line, 0.0, 20.0, "drive");
    } else if (key == "length") {
        need(1, 1, "length SECONDS");
        in.length = parse_real(t[1], line, 0.001, 7.0, "length");
        // 'length' and 'loop' exclude each other; whichever comes last decides if the sample
        // loops.
        in.looped = false;
    } else if (key == "loop") {
        need(2, 2, "loop START LENGTH");
        in.loop_start = parse_real(t[1], line, 0.0, 7.0, "loop start");
        in.loop_length = parse_real(t[2], line, 0.001, 7.0, "loop length");
        in.looped = true;
    } else if (key == "seed") {
        need(1, 1, "seed NUMBER");
        in.seed = static_cast<std::uint32_t>(parse_int(t[1], line, 1, 2147483647, "seed"));
    } else {
        fail(line, "unknown instrument setting '" + key + "'");
    }
}

void Parser::finish_instrument(int line) {
    Instrument& in = instrument_;
    // Tested at the 'end', as either a wave or a noise level is enough and they may come in any
    // order.
    if (in.wave == Wave::none && in.noise_level == 0.0)
        fail(line, "instrument " + std::to_string(in.slot) + " makes no sound: give it a wave or a noise level");
    if (in.looped && in.wave == Wave::none)
        fail(line, "instrument " + std::to_string(in.slot) + " loops but has no wave (noise cannot loop)");
    // For a loop the sum counts: a start of 4 and a length of 4 are each allowed, yet together
    // they make 8 seconds and are refused.
    const double seconds = in.looped ? in.loop_start + in.loop_length : in.length;
    if (seconds > 7.0)
        fail(line, "instrument " + std::to_string(in.slot) + " is longer than a sample slot can hold");
    // From here on patterns can use the slot, and a second definition of it is refused.
    instruments_[in.slot] = in;
    block_ = Block::none;
}

std::string cell_error_prefix(const std::string& text) { return "cell '" + text + "': "; }

// Takes a cell apart from the back: first *COUNT, then !EFFECT, then the note, sign or alias that
// is left. "C-2:05!C20*4" gives repeat 4, effect 12 with parameter 32, note 12 and instrument 5.
// The count has to come last: in "C-2*4!C20" it would be "4!C20", which is no number.
Cell Parser::parse_cell(const std::string& text, int line, int default_instrument, const Cell* previous, int& repeat) {
    std::string body = text;
    repeat = 1;
    if (const std::size_t star = body.find('*'); star != std::string::npos) {
        const Token count{body.substr(star + 1), false};
        repeat = parse_int(count, line, 1, rows_per_pattern, (cell_error_prefix(text) + "repeat count").c_str());
        body.resize(star);
    }
    Cell cell;
    std::string effect;
    if (const std::size_t bang = body.find('!'); bang != std::string::npos) {
        effect = body.substr(bang + 1);
        body.resize(bang);
        if (effect.size() != 3 || hex_digit(effect[0]) < 0 || hex_digit(effect[1]) < 0 || hex_digit(effect[2]) < 0)
            fail(line, cell_error_prefix(text) + "an effect is three hex digits, like !047 or !C20");
    }
    if (body == ".") {
        // empty row
    } else if (body == "-") {
        // Copies only the effect of the row above, not its note. The row above must be in the same
        // track: the first cell has none, even in a short track that is repeated.
        if (previous == nullptr || !previous->has_effect)
            fail(line, cell_error_prefix(text) + "'-' continues the effect of the row above, which has none");
        cell.effect = previous->effect;
        cell.param = previous->param;
        cell.has_effect = true;
    } else if (body == "^") {
        // Sets the volume to 0 with effect C, which silences the channel without starting a note.
        cell.effect = 0xC;
        cell.param = 0;
        cell.has_effect = true;
    } else if (const auto note = parse_note(body.substr(0, std::min<std::size_t>(3, body.size())), line)) {
        // An alias cannot be mistaken for a note, since its name may hold neither '-' nor '#'.
        cell.note = *note;
        if (body.size() > 3) {
            // The size test catches a colon with nothing behind it, as in "C-2:".
            if (body[3] != ':' || body.size() == 4)
                fail(line, cell_error_prefix(text) + "write the instrument after a colon, like C-2:05");
            cell.instrument = parse_int(Token{body.substr(4), false}, line, 1, sample_slots,
                                        (cell_error_prefix(text) + "instrument").c_str());
        } else {
            cell.instrument = default_instrument;
        }
        // Instrument 0 can come only from a track or alias without a default; a number written in
        // the cell is at least 1.
        if (cell.instrument == 0)
            fail(line, cell_error_prefix(text) + "no instrument: write C-2:05 or give the track an instrument");
    } else if (aliases_.count(body)) {
        cell = aliases_.at(body);
    } else {
        fail(line, cell_error_prefix(text) + "not a note (C-1..B-3), '.', '-', '^' or a known alias");
    }
    // Comes after the body so that a written effect replaces the one brought by an alias, '-' or
    // '^'. "!C20" gives effect 12 and parameter 2 * 16 + 0 = 32.
    if (!effect.empty()) {
        cell.effect = hex_digit(effect[0]);
        cell.param = hex_digit(effect[1]) * 16 + hex_digit(effect[2]);
        cell.has_effect = true;
    }
    // These two tests look at the finished cell, whichever way its effect got there. The highest
    // volume, C40, is 64.
    if (cell.has_effect && cell.effect == 0xC && cell.param > 64)
        fail(line, cell_error_prefix(text) + "volume (effect C) goes up to 40 hex");
    if (cell.has_effect && cell.effect == 0xF && cell.param == 0)
        fail(line, cell_error_prefix(text) + "effect F00 would stop the song");
    return cell;
}

void Parser::track_line(const std::vector<Token>& t, int line) {
    if (t.size() == 1 && t[0].text == "end") {
        finish_track(line);
        return;
    }
    for (const Token& token : t) {
        if (token.quoted) fail(line, "quoted text inside a track");
        if (token.text == "|") continue;  // bar line, for the eye only
        if (token.text == "end") fail(line, "'end' must stand alone on its line");
        int repeat = 1;
        // Points into track_cells_ and is good only until the push_back below, which may move the
        // cells. parse_cell has copied what it needs by then.
        const Cell* previous = track_cells_.empty() ? nullptr : &track_cells_.back();
        const Cell cell = parse_cell(token.text, line, track_instrument_, previous, repeat);
        // A repeated cell is stored row by row, so a '-' in the next cell continues the last copy.
        for (int i = 0; i < repeat; ++i) {
            track_cells_.push_back(cell);
            track_cell_lines_.push_back(line);
        }
        // Tested after each cell, so the list stays small: one cell adds at most rows_per_pattern
        // entries.
        if (track_cells_.size() > static_cast<std::size_t>(rows_per_pattern))
            fail(line, "track '" + track_.name + "' has more than 64 rows");
    }
}

void Parser::finish_track(int line) {
    const std::size_t count = track_cells_.size();
    // Only a count that divides the pattern length repeats evenly. The test for 0 must come first,
    // as the remainder by 0 is undefined.
    if (count == 0 || rows_per_pattern % count != 0)
        fail(line, "track '" + track_.name + "' has " + std::to_string(count) +
                       " rows; a track needs 64 rows, or 1, 2, 4, 8, 16 or 32 rows that are repeated");
    for (int row = 0; row < rows_per_pattern; ++row) {
        // With 4 written rows, row 5 takes cell 1, and so on to the end of the pattern.
        track_.rows[row] = track_cells_[row % count];
        track_.row_lines[row] = track_cell_lines_[row % count];
    }
    tracks_[track_.name] = track_;
    block_ = Block::none;
}

// Builds a pattern from one track reference for each channel, written NAME, then +N or -N to
// transpose, then @SLOT to change the instrument. The cells are copied, so one track can appear at
// several pitches and with several instruments.
void Parser::pattern_statement(const std::vector<Token>& t, int line) {
    if (t.size() != 2 + channel_count) fail(line, "usage: pattern NAME TRACK TRACK TRACK TRACK");
    const std::string& name = t[1].text;
    if (!is_identifier(name)) fail(line, "pattern name '" + name + "' must be a word of letters, digits and _");
    if (patterns_.count(name))
        fail(line, "pattern '" + name + "' is defined twice (first on line " + std::to_string(patterns_.at(name).line) + ")");
    Pattern pattern;
    pattern.name = name;
    pattern.line = line;
    for (int channel = 0; channel < channel_count; ++channel) {
        std::string ref = t[2 + channel].text;
        // The channel keeps its default cells.
        if (ref == ".") continue;  // silent channel
        int instrument = 0;
        // The '@' part is cut off before the sign is looked for: "bass+12@3" gives instrument 3,
        // then transposition 12, then the name "bass". In "bass@3+12" the instrument would read
        // "3+12" and is refused.
        if (const std::size_t at = ref.find('@'); at != std::string::npos) {
            instrument = parse_int(Token{ref.substr(at + 1), false}, line, 1, sample_slots, "instrument after @");
            ref.resize(at);
        }
        int transpose = 0;
        if (const std::size_t sign = ref.find_first_of("+-"); sign != std::string::npos) {
            // A minus sign stays in the text, so that the number comes out negative.
            transpose = parse_int(Token{ref.substr(sign + (ref[sign] == '+' ? 1 : 0)), false}, line, -35, 35,
                                  "transposition");
            ref.resize(sign);
        }
        const auto found = tracks_.find(ref);
        if (found == tracks_.end()) fail(line, "pattern '" + name + "': unknown track '" + ref + "'");
        const TrackDef& track = found->second;
        for (int row = 0; row < rows_per_pattern; ++row) {
            Cell cell = track.rows[row];
            // Rows without a note are copied as they are; transposition and '@' do not touch their
            // effects.
            if (cell.note >= 0) {
                const int moved = cell.note + transpose;
                // The range is checked for each note, as one track may fit at one transposition
                // and not at another. C-1 is note 0, so moving it by -1 fails.
                if (moved < 0 || moved >= note_count)
                    fail(line, "pattern '" + name + "': track '" + ref + "' moved by " + std::to_string(transpose) +
                                   " takes " + note_name(cell.note) + " (line " + std::to_string(track.row_lines[row]) +
                                   ") outside C-1..B-3");
                cell.note = moved;
                if (instrument != 0) cell.instrument = instrument;
                // The error names the pattern's line if '@' chose the instrument, otherwise the
                // track row where the number came from.
                if (!instruments_.count(cell.instrument))
                    fail(instrument != 0 ? line : track.row_lines[row],
                         "instrument " + std::to_string(cell.instrument) + " is used in track '" + ref +
                             "' but not defined before pattern '" + name + "'");
            }
            pattern.rows[row][channel] = cell;
        }
    }
    patterns_[name] = pattern;
}

// Several order lines add up to one list. The limit on a repeat count is for one entry only; run()
// checks the length of the whole list.
void Parser::order_statement(const std::vector<Token>& t, int line) {
    if (t.size() < 2) fail(line, "usage: order PATTERN [PATTERN*COUNT] ...");
    for (std::size_t i = 1; i < t.size(); ++i) {
        std::string name = t[i].text;
        int count = 1;
        if (const std::size_t star = name.find('*'); star != std::string::npos) {
            count = parse_int(Token{name.substr(star + 1), false}, line, 1, max_orders, "order repeat count");
            name.resize(star);
        }
        if (!patterns_.count(name)) fail(line, "order: unknown pattern '" + name + "'");
        for (int k = 0; k < count; ++k) {
            order_names_.push_back(name);
            order_lines_.push_back(line);
        }
    }
}

// The speed and tempo that the score sets go into free effect columns of the first row played.
void Parser::place_speed_and_tempo() {
    // A reference into the score, so the effects are written to the pattern itself and take hold
    // again whenever that pattern is played.
    auto& row = score_.patterns[score_.order[0]].rows[0];
    bool speed_set = false, tempo_set = false;
    for (const Cell& cell : row) {
        // An F effect already in the row wins over the song's statement: F06 counts as speed, F7D
        // as tempo.
        if (cell.has_effect && cell.effect == 0xF) (cell.param < 0x20 ? speed_set : tempo_set) = true;
    }
    auto place = [&](int param, int line) {
        // Takes the first channel from the left whose cell has no effect; a note in that cell
        // stays.
        for (Cell& cell : row) {
            if (!cell.has_effect) {
                cell.effect = 0xF;
                cell.param = param;
                cell.has_effect = true;
                return;
            }
        }
        fail(line, "the first row of pattern '" + score_.patterns[score_.order[0]].name +
                              "' has no free effect column for the song's speed and tempo");
    };
    // Speed is placed before tempo, and each uses up a column, so a score that sets both needs two
    // free ones.
    if (speed_line_ != 0 && !speed_set) place(score_.speed, speed_line_);
    if (tempo_line_ != 0 && !tempo_set) place(score_.tempo, tempo_line_);
}

}  // namespace

// Each call gets a new Parser, so nothing is carried from one score to the next.
Score parse_score(std::string_view text) { return Parser{}.run(text); }

std::string note_name(int note) {
    static constexpr const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    // Covers the negative number of a cell without a note.
    if (note < 0 || note >= note_count) return "---";
    // Note 13 gives names[1] and '1' + 1, which is "C#2", the reverse of parse_note.
    return std::string(names[note % 12]) + static_cast<char>('1' + note / 12);
}

}  // namespace compose
