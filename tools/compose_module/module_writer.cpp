/*
 * Turns a text score into the bytes of a module. compose_module parses the score, makes one sample
 * for each instrument and hands both to write_module, which appends the parts in the fixed order
 * that players expect: title, sample headers, order table, patterns, sample data. Instruments and
 * samples are paired by index, and the headers and the sample data both follow slot order, since
 * the file stores no offsets.
 */
#include "tools/compose_module/module_writer.hpp"

#include <array>
#include <string>

namespace compose {
namespace {

// Indexed by octave * 12 + semitone. An octave up halves the period, give or take rounding: 856,
// 428, 214.
constexpr std::array<int, note_count> periods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // octave 1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // octave 2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // octave 3
};

// Fills a field of fixed width: shorter text is padded with zeros, longer text is cut.
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// High byte first, as the format wants: 0x0123 becomes 01 23.
void put_word(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

int note_period(int note) { return periods.at(static_cast<std::size_t>(note)); }

std::vector<std::uint8_t> write_module(const Score& score, const std::vector<Sample>& samples) {
    std::vector<std::uint8_t> out;
    put_text(out, score.title, 20);

    // Slots count from 1 in the score and from 0 here. Slots that no instrument uses stay null and
    // get an empty header.
    std::array<const Sample*, sample_slots> slot_sample{};
    std::array<const Instrument*, sample_slots> slot_instrument{};
    for (std::size_t i = 0; i < score.instruments.size(); ++i) {
        const int slot = score.instruments[i].slot;
        slot_sample[slot - 1] = &samples.at(i);
        slot_instrument[slot - 1] = &score.instruments[i];
    }
    for (int slot = 0; slot < sample_slots; ++slot) {
        const Sample* sample = slot_sample[slot];
        const Instrument* instrument = slot_instrument[slot];
        put_text(out, instrument ? instrument->name : std::string(), 22);
        // Lengths and loop points are stored in units of two bytes: 1000 bytes are written as 500.
        put_word(out, sample ? sample->data.size() / 2 : 0);
        // The low four bits hold a signed value: -1 becomes 15, -8 becomes 8.
        out.push_back(instrument ? static_cast<std::uint8_t>(instrument->finetune & 0x0F) : 0);
        out.push_back(instrument ? static_cast<std::uint8_t>(instrument->volume) : 0);
        if (sample && sample->loop_length > 0) {
            put_word(out, sample->loop_start / 2);
            put_word(out, sample->loop_length / 2);
        } else {
            put_word(out, 0);
            put_word(out, 1);  // "no loop"
        }
    }

    out.push_back(static_cast<std::uint8_t>(score.order.size()));
    out.push_back(0x7F);
    for (int i = 0; i < max_orders; ++i)
        out.push_back(i < static_cast<int>(score.order.size()) ? static_cast<std::uint8_t>(score.order[i]) : 0);
    put_text(out, "M.K.", 4);

    for (const Pattern& pattern : score.patterns) {
        for (const auto& row : pattern.rows) {
            for (const Cell& cell : row) {
                // Period 0 and instrument 0 mean that no note starts in this row.
                const int period = cell.note >= 0 ? note_period(cell.note) : 0;
                const int instrument = cell.note >= 0 ? cell.instrument : 0;
                // The instrument number is split over two bytes. Instrument 0x12, period 428
                // (0x1AC) and effect C20 give 11 AC 2C 20.
                out.push_back(static_cast<std::uint8_t>((instrument & 0xF0) | ((period >> 8) & 0x0F)));
                out.push_back(static_cast<std::uint8_t>(period & 0xFF));
                out.push_back(static_cast<std::uint8_t>(((instrument & 0x0F) << 4) | (cell.effect & 0x0F)));
                out.push_back(static_cast<std::uint8_t>(cell.has_effect ? cell.param : 0));
            }
        }
    }

    for (const Sample* sample : slot_sample) {
        if (!sample) continue;
        for (std::int8_t value : sample->data) out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

std::vector<std::uint8_t> compose_module(std::string_view score_text) {
    const Score score = parse_score(score_text);
    std::vector<Sample> samples;
    samples.reserve(score.instruments.size());
    for (const Instrument& instrument : score.instruments) samples.push_back(synthesise(instrument));
    return write_module(score, samples);
}

}  // namespace compose
