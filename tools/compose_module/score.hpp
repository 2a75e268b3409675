// The text score of a 4-channel module: song settings, synthesised instruments,
// single-channel tracks, patterns made of four tracks, and the order list.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace compose {

constexpr int channel_count = 4;
constexpr int rows_per_pattern = 64;
constexpr int sample_slots = 31;
constexpr int max_patterns = 64;
constexpr int max_orders = 128;
// Notes C-1 .. B-3 of the standard Amiga period table.
constexpr int note_count = 36;

// A fault in the score, with the 1-based line it was found on (0 when it belongs to no line).
class ScoreError : public std::runtime_error {
public:
    ScoreError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

enum class Wave { none, sine, triangle, saw, square, pulse, fm };
enum class Filter { none, lowpass, highpass, bandpass };

// Synthesis parameters of one sample slot. Times are in seconds, frequencies in Hz as heard at note C-2.
struct Instrument {
    int slot = 0;            // 1..31
    int line = 0;            // where the definition starts
    std::string name;
    int volume = 64;         // default volume 0..64
    int finetune = 0;        // -8..7
    // Tone layer.
    Wave wave = Wave::none;
    double tone_level = 1.0;
    double pitch = 261.63;
    double pitch_from = 0.0;  // glide start, 0 = no glide
    double pitch_time = 0.0;  // glide time constant
    double pulse_width = 0.5;
    double pwm_depth = 0.0;   // one modulation cycle per loop (or per sample when not looped)
    int fm_ratio = 1;
    double fm_index = 0.0;
    double fm_index_from = -1.0;  // index envelope start, < 0 = constant index
    double fm_time = 0.0;
    double detune_cents = 0.0;    // second oscillator, 0 = none
    double cutoff = 0.0;          // low-pass on the tone's harmonics, 0 = open
    double cutoff_from = 0.0;
    double cutoff_time = 0.0;
    double attack = 0.001;
    double decay = 0.1;
    double sustain = 1.0;
    // Noise layer.
    double noise_level = 0.0;
    double noise_decay = 0.05;
    Filter noise_filter = Filter::none;
    double noise_freq = 0.0;
    double noise_q = 0.707;
    double drive = 0.0;
    // Length: a one-shot sample, or a sample that loops after loop_start.
    double length = 0.25;
    bool looped = false;
    double loop_start = 0.0;
    double loop_length = 0.0;
    std::uint32_t seed = 0;
};

// One row of one channel.
struct Cell {
    int note = -1;        // 0..35 (C-1 .. B-3), -1 = none
    int instrument = 0;   // 1..31, 0 = none
    int effect = 0;
    int param = 0;
    bool has_effect = false;
};

using PatternRows = std::array<std::array<Cell, channel_count>, rows_per_pattern>;

struct Pattern {
    std::string name;
    int line = 0;
    PatternRows rows{};
};

struct Score {
    std::string title;
    int speed = 6;
    int tempo = 125;
    std::vector<Instrument> instruments;  // in slot order, only the defined ones
    std::vector<Pattern> patterns;        // in order of first use in the order list
    std::vector<int> order;               // indices into patterns
};

// Reads a score; throws ScoreError naming the offending line.
Score parse_score(std::string_view text);

// Note name such as "C#2" for a note index 0..35.
std::string note_name(int note);

}  // namespace compose
