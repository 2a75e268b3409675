// compose_module: the score parser, the synthesiser and the module layout, and the intro's
// real score loaded through libxmp.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/compose_module/module_writer.hpp"
#include "tools/compose_module/score.hpp"
#include "tools/compose_module/synth.hpp"

namespace {

using compose::ScoreError;

// The build can name the score through a macro. Otherwise three parent steps lead from this source
// file through tests/tools and tests to the project's root.
std::filesystem::path score_path() {
#ifdef ZENOLITH_SCORE
    return ZENOLITH_SCORE;
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "assets/music/zenolith.score";
#endif
}

// An unreadable file gives an empty string, which the suite's setup reports as a failure.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Module words are big-endian. at() throws past the end, so a module cut short fails the test
// instead of reading outside the vector.
int word_at(const std::vector<std::uint8_t>& m, std::size_t pos) { return m.at(pos) << 8 | m.at(pos + 1); }

// All three are in bytes, while the file counts in words of two bytes.
struct SampleHeader {
    std::size_t length, loop_start, loop_length;
};

// Slots count from 0 here. The 30-byte headers follow the 20-byte title, so slot 2 starts at 80
// and has its length at 102, its loop start at 106 and its loop length at 108.
SampleHeader sample_header(const std::vector<std::uint8_t>& m, int slot) {
    const std::size_t pos = 20 + static_cast<std::size_t>(slot) * 30;
    return {static_cast<std::size_t>(word_at(m, pos + 22)) * 2, static_cast<std::size_t>(word_at(m, pos + 26)) * 2,
            static_cast<std::size_t>(word_at(m, pos + 28)) * 2};
}

// The highest pattern number in the used part of the order list, plus one: orders 0, 2, 1 mean
// three stored patterns. Entries past the song length are ignored.
int pattern_count(const std::vector<std::uint8_t>& m) {
    const int length = m.at(950);
    return *std::max_element(m.begin() + 952, m.begin() + 952 + length) + 1;
}

// The intro's own score, composed once for the whole suite.
class ZenolithModule : public ::testing::Test {
protected:
    // A failed assertion returns from this function only and leaves module_ null, which is why the
    // first test checks the pointer itself.
    static void SetUpTestSuite() {
        const std::string text = read_text(score_path());
        ASSERT_FALSE(text.empty()) << "cannot read " << score_path();
        module_ = new std::vector<std::uint8_t>(compose::compose_module(text));
    }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }
    static std::vector<std::uint8_t>* module_;
};
std::vector<std::uint8_t>* ZenolithModule::module_ = nullptr;

TEST_F(ZenolithModule, LoadsInLibxmpAsFourChannelProtrackerOfNinetySecondsOrMore) {
    ASSERT_NE(module_, nullptr);
    const auto& m = *module_;
    // 1084 is the whole header: title 20, sample headers 31 * 30, length and restart 2, order list
    // 128 and the mark 4. Anything less would put the mark's bytes outside the vector.
    ASSERT_GT(m.size(), 1084u);
    EXPECT_EQ(std::string(m.begin() + 1080, m.begin() + 1084), "M.K.");

    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, m.data(), static_cast<long>(m.size())), 0);
    xmp_module_info info{};
    xmp_get_module_info(ctx, &info);
    EXPECT_EQ(info.mod->chn, 4);
    EXPECT_EQ(info.mod->ins, 31);
    EXPECT_EQ(info.mod->smp, 31);
    EXPECT_NE(std::string(info.mod->type).find("M.K."), std::string::npos) << info.mod->type;
    ASSERT_GE(info.num_sequences, 1);
    EXPECT_GE(info.seq_data[0].duration, 90000) << "milliseconds before the song loops";
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}

// Walks the sample data in slot order, moving on by the length each header states. The data has no
// gaps, so a wrong length would misplace the samples after it or break the total size checked at
// the end.
TEST_F(ZenolithModule, SizeAndSampleHeadersMatchTheData) {
    const auto& m = *module_;
    std::size_t sample_bytes = 0;
    int sounding = 0;
    std::size_t data_pos = 1084 + static_cast<std::size_t>(pattern_count(m)) * 1024;
    for (int slot = 0; slot < 31; ++slot) {
        const SampleHeader h = sample_header(m, slot);
        // An empty slot stores no data, so the position stays where it is.
        if (h.length == 0) continue;
        ++sounding;
        SCOPED_TRACE("sample slot " + std::to_string(slot + 1));
        // A loop of one word, 2 bytes, is the format's way of saying that the sample does not
        // loop.
        if (h.loop_length > 2) {
            EXPECT_LE(h.loop_start + h.loop_length, h.length);
        } else {
            EXPECT_EQ(h.loop_length, 2u);  // one-shot
            EXPECT_EQ(m.at(data_pos), 0);  // the word repeated after a one-shot ends is silent
            EXPECT_EQ(m.at(data_pos + 1), 0);
        }
        // The bytes are signed: 0x81 is -127. Widening to int before abs keeps -128 in range as
        // 128.
        int peak = 0;
        for (std::size_t i = 0; i < h.length; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int8_t>(m.at(data_pos + i)))));
        EXPECT_GE(peak, 100) << "synthesised sample is (nearly) silent";
        data_pos += h.length;
        sample_bytes += h.length;
    }
    EXPECT_GE(sounding, 5);
    EXPECT_EQ(m.size(), 1084 + static_cast<std::size_t>(pattern_count(m)) * 1024 + sample_bytes);
}

// A small score whose pattern bytes are checked one by one.
constexpr const char* small_score = R"(
title "tiny"
speed 5
tempo 140
instrument 1 tone
  wave square
  loop 0.01 0.05
end
instrument 3 hit
  noise 1 0.01
  envelope 0.001 0.02 0
  length 0.05
end
alias K C-2:03!C20
track lead 1        ; 16 rows, repeated four times
  A-2!037 - .  ^  K  B-3 .*10
end
track low 1
  C-1 .*63
end
pattern one lead low+12 lead@3 .
order one one
)";

// One pattern cell taken apart. An instrument or period of 0 means that the cell sets none.
struct Note {
    int instrument, period, effect, param;
};

// The instrument number is split over two bytes, its high four bits in the first and its low four
// in the third. The bytes 00 FE 10 37 give instrument 1, period 254, effect 0 and parameter 0x37.
Note note_at(const std::vector<std::uint8_t>& m, int pattern, int row, int channel) {
    const std::size_t p = 1084 + static_cast<std::size_t>(pattern) * 1024 + static_cast<std::size_t>(row) * 16 +
                          static_cast<std::size_t>(channel) * 4;
    return {(m[p] & 0xF0) | (m[p + 2] >> 4), (m[p] & 0x0F) << 8 | m[p + 1], m[p + 2] & 0x0F, m[p + 3]};
}

void expect_note(const Note& n, int instrument, int period, int effect, int param, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(n.instrument, instrument);
    EXPECT_EQ(n.period, period);
    EXPECT_EQ(n.effect, effect);
    EXPECT_EQ(n.param, param);
}

// Channels follow the pattern line: 0 plays lead, 1 low moved up 12 semitones, 2 lead with
// instrument 3, and 3 is empty. The track's five cells and eleven more rows make 16, so row 16 is
// its row 0 again.
TEST(ComposeModuleScore, WritesCellsAliasesTranspositionAndSpeed) {
    const auto m = compose::compose_module(small_score);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "tiny");
    EXPECT_EQ(m.at(950), 2);      // song length
    EXPECT_EQ(m.at(952), 0);      // both positions play pattern 0
    EXPECT_EQ(m.at(953), 0);
    EXPECT_EQ(pattern_count(m), 1);
    EXPECT_EQ(m.at(20 + 30 + 25), 0);  // slot 2 is empty
    EXPECT_EQ(sample_header(m, 1).length, 0u);

    expect_note(note_at(m, 0, 0, 0), 1, 254, 0x0, 0x37, "A-2 with arpeggio");
    expect_note(note_at(m, 0, 1, 0), 0, 0, 0x0, 0x37, "'-' goes on with the arpeggio");
    expect_note(note_at(m, 0, 2, 0), 0, 0, 0x0, 0x00, "empty row");
    expect_note(note_at(m, 0, 3, 0), 0, 0, 0xC, 0x00, "note cut");
    expect_note(note_at(m, 0, 4, 0), 3, 428, 0xC, 0x20, "alias");
    expect_note(note_at(m, 0, 5, 0), 1, 113, 0x0, 0x00, "B-3, highest note");
    expect_note(note_at(m, 0, 16, 0), 1, 254, 0x0, 0x37, "a 16-row track repeats");
    // C-1 has period 856, and an octave up halves it to 428. Column 0 already holds the arpeggio,
    // so the speed goes here; column 2 is taken in the same way, which sends the tempo to column
    // 3.
    expect_note(note_at(m, 0, 0, 1), 1, 428, 0xF, 5, "C-1 moved up an octave; speed on the first free column");
    expect_note(note_at(m, 0, 0, 2), 3, 254, 0x0, 0x37, "instrument swapped with @3");
    // Speed and tempo share effect F and differ by value: below 0x20 it is a speed, from there on
    // a tempo. So 5 and 140 can stand in the same row.
    expect_note(note_at(m, 0, 0, 3), 0, 0, 0xF, 140, "tempo on the next free column");
    expect_note(note_at(m, 0, 1, 1), 0, 0, 0x0, 0x00, "speed is set only on the first row");
}

// A looped instrument must repeat without a click: the loop holds whole cycles of every
// oscillator and the envelopes stand still in it, so its last sample matches the sample just
// before the loop, one loop length earlier in the same periodic signal.
TEST(ComposeModuleSynth, LoopsRepeatWithoutAJump) {
    // The cases vary what could break the loop: the waveform, a detune, a moving pulse width and a
    // pitch that does not divide the loop evenly.
    struct Case {
        const char* what;
        compose::Wave wave;
        double pitch, detune, pwm;
    };
    const Case cases[] = {
        {"saw", compose::Wave::saw, 130.81, 0.0, 0.0},
        {"detuned saw", compose::Wave::saw, 261.63, 11.0, 0.0},
        {"pulse with width modulation", compose::Wave::pulse, 523.25, 0.0, 0.2},
        {"fm", compose::Wave::fm, 440.0, 5.0, 0.0},
        {"odd pitch", compose::Wave::square, 97.3, -20.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compose::Instrument in;
        in.wave = c.wave;
        in.pitch = c.pitch;
        in.detune_cents = c.detune;
        in.pulse_width = 0.4;
        in.pwm_depth = c.pwm;
        in.fm_index = 1.5;
        in.cutoff = 1500;
        in.attack = 0.002;
        in.decay = 0.4;  // still falling when the loop starts
        in.sustain = 0.2;
        in.looped = true;
        in.loop_start = 0.1;
        in.loop_length = 1.0;  // long enough for the detunes
        const compose::Sample s = compose::synthesise(in);
        // This must hold before the last check, which reads the sample at loop_start - 1.
        ASSERT_GT(s.loop_start, 0u);
        ASSERT_GT(s.loop_length, 2u);
        // The loop runs to the end of the data, so back() is its last sample. With a start of 1000
        // and a length of 8000, index 8999 is compared with index 999.
        ASSERT_EQ(s.loop_start + s.loop_length, s.data.size());
        // The module stores start and length in words, so an odd number of bytes could not be
        // written.
        EXPECT_EQ(s.loop_start % 2, 0u);
        EXPECT_EQ(s.loop_length % 2, 0u);
        EXPECT_NEAR(s.data.back(), s.data[s.loop_start - 1], 3);
    }
}

// Each score is meant to break one rule, and both the reported line and part of the message are
// checked.
TEST(ComposeModuleScore, BadScoresNameTheLine) {
    const std::string head = "instrument 1 x\n wave sine\nend\n";  // lines 1-3
    // Completes a score that defines a track t, so the missing pattern or order list is not what
    // gets reported.
    const std::string tail = "pattern p t . . .\norder p\n";
    struct Case {
        std::string text;
        int line;
        std::string message;
    };
    const Case cases[] = {
        {head + "tempo 125\nfoo 3\n", 5, "unknown statement 'foo'"},
        {"instrument 1 x\n wave sine\n wobble 3\nend\n", 3, "unknown instrument setting 'wobble'"},
        {"instrument 1 x\n volume 65\nend\n", 2, "volume 65 must be between 0 and 64"},
        {"instrument 1 x\n envelope 0 0.1 0\nend\n", 3, "makes no sound"},
        {head + "track t 1\n C-4\nend\n" + tail, 5, "outside octaves 1..3"},
        {head + "track t 1\n C-2 E#2\nend\n" + tail, 5, "no note E#2"},
        {head + "track t 1\n C-2 - .\nend\n" + tail, 5, "'-' continues the effect"},
        {head + "track t 1\n C-2!0G7\nend\n" + tail, 5, "three hex digits"},
        {head + "track t 1\n C-2!C41\nend\n" + tail, 5, "up to 40 hex"},
        {head + "track t 1\n C-2 .*16\nend\n" + tail, 6, "has 17 rows"},
        {head + "track t 1\n .*40\n .*30\nend\n" + tail, 6, "more than 64 rows"},
        {head + "track t\n C-2\nend\n" + tail, 5, "no instrument"},
        {head + "track t 2\n C-2\nend\n" + tail, 5, "instrument 2 is used"},
        {head + "track t 1\n C-2 zz\nend\n" + tail, 5, "cell 'zz'"},
        {head + "track t 1\n B-3\nend\npattern p t+1 . . .\norder p\n", 7, "outside C-1..B-3"},
        {head + "track t 1\n C-2\nend\npattern p t u . .\norder p\n", 7, "unknown track 'u'"},
        {head + "track t 1\n C-2\nend\n" + "pattern p t . . .\norder p q\n", 8, "unknown pattern 'q'"},
        {head + "track t 1\n C-2\n", 4, "has no 'end'"},
        {head + "track t 1\n C-2\nend\npattern p t . . .\n", 7, "no 'order' list"},
        {head + "tempo 125\ntrack t 1\n C-2!F01\nend\npattern p t t t t\norder p\n", 4, "no free effect column"},
        {"title \"this title is far too long\"\n", 1, "longer than 20"},
        {"alias x C-2:01\nalias x C-2:01\n", 2, "defined twice"},
        {"instrument 4 x\n wave saw\n detune 5\n loop 0 0.05\nend\ntrack t 4\n C-2\nend\n" + tail, 1,
         "needs a loop of at least"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            compose::compose_module(c.text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below, and the test framework reports it as a failure.
            ADD_FAILURE() << "accepted a bad score";
        } catch (const ScoreError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
