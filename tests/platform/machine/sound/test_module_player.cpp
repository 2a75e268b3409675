// The module player: its devices, its statuses, the song's end, the channel levels and the
// emulated output as the WAV file holds it (one 8-bit sample per tick of the 9,039 Hz timer).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/sound/sound_output.h"
#include "platform/machine/ports.h"
#include "platform/start/platform.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "sound/module_player.h"
#include "tests/support/tiny_module.h"
#include "tests/support/virtual_pc.h"

namespace {

// At 9000 Hz a frame of the song's tempo (125 BPM) is 180 samples, and the timer takes one
// sample per tick; at speed 1 a row is one frame. The first tick (at time 0) comes before the start.
constexpr int samples_per_row = 180;
constexpr int first_sample = 1;

using Samples = std::vector<std::uint8_t>;

class PlayerTest : public VirtualPcTest {
protected:
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        machine();
    }
    void TearDown() override
    {
        platform_stop_sound();
        VirtualPcTest::TearDown();
    }

    // A fresh machine, its card at blaster_base (0: none), its output into a WAV file; the player
    // initialised.
    void machine(int blaster_base = 0x220, bool trace = false)
    {
        platform_stop_sound();
        HostSettings settings;
        settings.blaster_base = blaster_base;
        settings.wav = wav_path;
        reset(settings);
        if (trace) start_trace();
        player_init();
    }

    void write_module(const TinyModule& module, const std::string& name = "TUNE.MOD")
    {
        write_file_bytes(dir.file(name), module.bytes());
    }

    // Starts TUNE.MOD at 9000 Hz; the levels are set to 255 first unless told otherwise.
    std::uint16_t start(std::uint16_t device = 7, std::uint16_t song_end_mode = 4, std::uint16_t ignore_volume_slides = 0,
                        bool set_levels = true, const std::string& name = "TUNE.MOD")
    {
        if (set_levels) player_set_volumes(255, 255, 255, 255);
        std::uint16_t status = 0x5555;
        player_start(status, device, 9000, ignore_volume_slides, song_end_mode, name);
        return status;
    }

    // Lets the emulated clock run until the song has played this many rows (at speed 1).
    void run_rows(int rows) { run_until_sample(first_sample + rows * samples_per_row); }
    void run_until_sample(long sample)
    {
        const Ticks t = static_cast<Ticks>(static_cast<__int128>(sample) * 132 * ticks_per_second / 1'193'182) + 1;
        while (clock_now() < t) delay_ms(static_cast<std::uint16_t>(std::min<Ticks>((t - clock_now()) / ticks_per_ms + 1, 1000)));
    }

    // The emulated output so far (the platform's end finishes the WAV file).
    Samples output()
    {
        platform_stop_sound();
        const auto bytes = read_file_bytes(wav_path);
        EXPECT_GE(bytes.size(), 44u);
        if (bytes.size() < 44) return {};
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        const std::size_t data = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<std::size_t>(bytes[43]) << 24;
        EXPECT_LE(44 + data, bytes.size());
        return Samples(bytes.begin() + 44, bytes.begin() + 44 + static_cast<long>(std::min(data, bytes.size() - 44)));
    }

    std::uint16_t device_in_use()
    {
        for (const std::string& line : trace_lines()) {
            const auto at = line.find("\"output\": ");
            if (line.find("\"player_start\"") != std::string::npos && at != std::string::npos)
                return static_cast<std::uint16_t>(std::atoi(line.c_str() + at + 10));
        }
        ADD_FAILURE() << "no player_start in the trace";
        return 0xffff;
    }

    TempDir dir;
    InDirectory here{dir.path()};
    std::string wav_path = dir.file("out.wav");
};

// The samples of rows first..last - 1 of the song.
Samples rows(const Samples& all, int first, int last)
{
    const std::size_t from = static_cast<std::size_t>(first_sample + first * samples_per_row);
    const std::size_t to = static_cast<std::size_t>(first_sample + last * samples_per_row);
    if (to > all.size()) {
        ADD_FAILURE() << "output ends at sample " << all.size() << ", wanted up to " << to;
        return {};
    }
    return Samples(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
}

int peak(const Samples& s)
{
    int p = 0;
    for (std::uint8_t v : s) p = std::max(p, std::abs(v - 128));
    return p;
}

// The note a square wave plays (its period), or 0 when silent.
int note_of(const Samples& s)
{
    if (s.empty() || peak(s) < 2) return 0;
    int crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) crossings += (s[i] >= 128) != (s[i - 1] >= 128);
    const double hz = crossings / 2.0 / (static_cast<double>(s.size()) / 9000.0);
    const double period = 3546895.0 / 64.0 / hz;
    int best = 0;
    for (int p : {period_low, period_mid, period_high})
        if (best == 0 || std::abs(period - p) < std::abs(period - best)) best = p;
    return best;
}

// A note that rings on channel 1 from row 0 of pattern 0 at speed 1.
TinyModule ringing(int patterns = 1)
{
    TinyModule m(patterns);
    m.cell(0, 0, 0, period_low, 1, 0xf, 1);
    return m;
}

// --- Devices ---

struct DeviceCase {
    int card_base;
    std::uint16_t requested;
    std::uint16_t used;
};

void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << "card " << std::hex << c.card_base << ", device " << std::dec << c.requested << " -> " << c.used;
}

class PlayerDevice : public PlayerTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(PlayerDevice, MissingDeviceIsReplacedByTheNextUsable)
{
    const DeviceCase c = GetParam();
    machine(c.card_base, true);
    write_module(ringing());
    EXPECT_EQ(start(c.requested), 0);
    EXPECT_EQ(device_in_use(), c.used);
}

INSTANTIATE_TEST_SUITE_P(Player, PlayerDevice,
                         ::testing::Values(DeviceCase{0x220, 7, 7}, DeviceCase{0x240, 7, 7},  // the player's own search
                                           DeviceCase{0, 7, 15}, DeviceCase{0x220, 3, 7},     // printer ports are never there
                                           DeviceCase{0, 3, 15}, DeviceCase{0x220, 8, 15},
                                           DeviceCase{0x220, 15, 15}, DeviceCase{0, 0, 0},
                                           DeviceCase{0x220, 0x0107, 7}));  // low byte only

TEST_F(PlayerTest, DevicesShapeTheSamples)
{
    // The square at level 255: module volume 64 becomes 63, so +-127 gives +31 / -32 around 128.
    std::vector<std::vector<std::uint8_t>> seen;
    for (std::uint16_t device : {7, 0, 15}) {
        machine();
        write_module(ringing());
        ASSERT_EQ(start(device), 0);
        run_rows(20);
        const Samples s = rows(output(), 2, 20);
        std::vector<std::uint8_t> values(s.begin(), s.end());
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        seen.push_back(values);
    }
    EXPECT_EQ(seen[0], (std::vector<std::uint8_t>{96, 159}));  // the card: the byte itself
    // The speaker: pulses of 49 and 81 of 132 counts, as levels of 0..255.
    EXPECT_EQ(seen[1], (std::vector<std::uint8_t>{49 * 256 / 132, 81 * 256 / 132}));
    EXPECT_EQ(seen[2], (std::vector<std::uint8_t>{128}));  // no sound
}

TEST_F(PlayerTest, SpeakerPlaysTheSamplesAsPulsesOfTheTimersCounts)
{
    // A slide down of the volume sweeps the sample through many levels. The speaker is high for
    // sample * 132 / 256 of the tick's 132 timer counts: 132 levels, coarser than the card's 256.
    TinyModule m(1);
    m.cell(0, 0, 0, period_low, 1, 0xf, 3);
    for (int row = 1; row < 64; ++row) m.cell(0, row, 0, 0, 0, 0xa, 0x01);
    std::vector<Samples> out;
    for (std::uint16_t device : {7, 0}) {
        machine();
        write_module(m);
        ASSERT_EQ(start(device), 0);
        run_rows(64);
        out.push_back(output());
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    int differ = 0;
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        const int width = out[0][i] * 132 / 256;
        ASSERT_EQ(out[1][i], width * 256 / 132) << "sample " << i << ", the card's " << int(out[0][i]);
        differ += out[1][i] != out[0][i];
    }
    EXPECT_GT(differ, 1000);
}

// --- Statuses ---

TEST_F(PlayerTest, FileThatCannotBeOpenedOrReadGivesOne)
{
    EXPECT_EQ(start(7, 4, 0, true, "MISSING.MOD"), 1);
    ASSERT_EQ(mkdir(dir.file("FOLDER.MOD").c_str(), 0755), 0);
    EXPECT_EQ(start(7, 4, 0, true, "FOLDER.MOD"), 1);
    write_file_bytes(dir.file("SHORT.MOD"), std::vector<unsigned char>(600, 0));
    EXPECT_EQ(start(7, 4, 0, true, "SHORT.MOD"), 1);
    // Nothing plays after any of them.
    run_rows(10);
    EXPECT_EQ(peak(output()), 0);
}

TEST_F(PlayerTest, TagIsNotExamined)
{
    std::vector<unsigned char> bytes = ringing().bytes();
    std::copy_n("ABCD", 4, bytes.begin() + 1080);
    write_file_bytes(dir.file("TUNE.MOD"), bytes);
    EXPECT_EQ(start(), 0);
    run_rows(10);
    EXPECT_GT(peak(rows(output(), 2, 10)), 20);
}

TEST_F(PlayerTest, SecondStartGivesTwoAndTheFirstPlaysOn)
{
    write_module(ringing());
    write_module(TinyModule(1), "QUIET.MOD");
    ASSERT_EQ(start(), 0);
    run_rows(5);
    EXPECT_EQ(start(7, 4, 0, true, "QUIET.MOD"), 2);
    run_rows(20);
    EXPECT_GT(peak(rows(output(), 10, 20)), 20);
}

TEST_F(PlayerTest, FileIsReadWholeAndMayGoWhileItPlays)
{
    write_module(ringing());
    ASSERT_EQ(start(), 0);
    std::remove(dir.file("TUNE.MOD").c_str());
    run_rows(30);
    EXPECT_GT(peak(rows(output(), 10, 30)), 20);
}

// --- The song's end ---

// Three patterns, each with its own note on row 0; pattern 1 jumps back to position 0 from its
// last row. The restart byte points at position 1.
TinyModule song_with_backward_jump()
{
    TinyModule m(3);
    m.orders({0, 1, 2}).restart(1);
    m.cell(0, 0, 0, period_low, 1, 0xf, 1);
    m.cell(1, 0, 0, period_mid, 1);
    m.cell(1, 63, 1, 0, 0, 0xb, 0);
    m.cell(2, 0, 0, period_high, 1);
    return m;
}

// Two patterns, low then middle note; the restart byte points at position 1.
TinyModule song_with_restart_byte()
{
    TinyModule m(2);
    m.orders({0, 1}).restart(1);
    m.cell(0, 0, 0, period_low, 1, 0xf, 1);
    m.cell(1, 0, 0, period_mid, 1);
    return m;
}

struct EndCase {
    const char* name;
    TinyModule (*song)();
    std::uint16_t mode;
    std::vector<int> notes;  // the note heard in each of the first four patterns' time
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SongEnd : public PlayerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SongEnd, NotesOfEachPatternsTime)
{
    const EndCase& c = GetParam();
    write_module(c.song());
    ASSERT_EQ(start(7, c.mode), 0);
    run_rows(4 * 64);
    const Samples all = output();
    std::vector<int> heard;
    for (int pattern = 0; pattern < 4; ++pattern) heard.push_back(note_of(rows(all, pattern * 64 + 8, pattern * 64 + 56)));
    EXPECT_EQ(heard, c.notes);
}

constexpr int L = period_low, M = period_mid, H = period_high;

INSTANTIATE_TEST_SUITE_P(
    Player, SongEnd,
    ::testing::Values(
        // Mode 4 goes on at the first position, not where the restart byte says.
        EndCase{"loop_ignores_restart", song_with_restart_byte, 4, {L, M, L, M}},
        // Played once, the last note rings on.
        EndCase{"once", song_with_restart_byte, 0, {L, M, M, M}},
        EndCase{"once_mode_3", song_with_restart_byte, 3, {L, M, M, M}},
        // Mode 1 stops at the end of the first pattern; its note rings on.
        EndCase{"first_pattern", song_with_restart_byte, 1, {L, L, L, L}},
        EndCase{"loop_follows_jumps", song_with_backward_jump, 4, {L, M, L, M}},
        // Playing once ends at the backward jump...
        EndCase{"once_ends_at_jump", song_with_backward_jump, 0, {L, M, M, M}},
        // ...unless backward jumps are ignored: then the last position is played too.
        EndCase{"once_ignoring_jumps", song_with_backward_jump, 2, {L, M, H, H}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, FirstPatternEndsAtItsBreak)
{
    TinyModule m(2);
    m.orders({0, 1});
    m.cell(0, 0, 0, period_low, 1, 0xf, 1);
    m.cell(0, 8, 0, period_mid, 1);
    m.cell(0, 15, 1, 0, 0, 0xd, 0x00);
    m.cell(1, 0, 0, period_high, 1);
    for (std::uint16_t mode : {1, 4}) {
        machine();
        write_module(m);
        ASSERT_EQ(start(7, mode), 0);
        run_rows(60);
        const Samples all = output();
        EXPECT_EQ(note_of(rows(all, 0, 8)), L);
        EXPECT_EQ(note_of(rows(all, 8, 16)), M);
        // Mode 1: the end, the note rings on; mode 4: pattern 1 follows the break.
        EXPECT_EQ(note_of(rows(all, 18, 60)), mode == 1 ? M : H) << "mode " << mode;
    }
}

TEST_F(PlayerTest, EndRowThatLoopsBackPlaysItsLoopFirst)
{
    // Rows 48..63 are played twice (E60 at 48, E61 at 63), the second note of the loop ringing on.
    TinyModule m(2);
    m.orders({0, 1});
    m.cell(0, 0, 0, period_low, 1, 0xf, 1);
    m.cell(0, 48, 0, period_mid, 1, 0xe, 0x60);
    m.cell(0, 56, 0, period_high, 1);
    m.cell(0, 63, 0, 0, 0, 0xe, 0x61);
    m.cell(1, 0, 0, period_low, 1);
    write_module(m);
    ASSERT_EQ(start(7, 1), 0);
    run_rows(130);
    const Samples all = output();
    EXPECT_EQ(note_of(rows(all, 50, 56)), M);
    EXPECT_EQ(note_of(rows(all, 58, 64)), H);
    EXPECT_EQ(note_of(rows(all, 66, 72)), M) << "the loop's second pass";
    EXPECT_EQ(note_of(rows(all, 74, 80)), H);
    EXPECT_EQ(note_of(rows(all, 82, 130)), H) << "the end: pattern 1 is not played";
}

// --- Levels ---

TEST_F(PlayerTest, NeverSetLevelsStartSilent)
{
    write_module(ringing());
    ASSERT_EQ(start(7, 4, 0, false), 0);
    run_rows(20);
    EXPECT_EQ(peak(output()), 0);
}

TEST_F(PlayerTest, StartBeginsAtFullLevelsOnceLevelsWereSet)
{
    write_module(ringing());
    player_set_volumes(70, 70, 70, 70);
    ASSERT_EQ(start(7, 4, 0, false), 0);
    run_rows(20);
    EXPECT_EQ(peak(rows(output(), 2, 20)), 32);  // 64 * 255 / 256 = 63
}

TEST_F(PlayerTest, LevelTakesEffectFromTheChannelsNextNoteWithSampleOrVolume)
{
    TinyModule m(1);
    m.cell(0, 0, 0, period_low, 1, 0xf, 1);
    m.cell(0, 16, 0, period_mid, 0);            // a note without a sample number
    m.cell(0, 32, 0, period_low, 1);            // a note with one
    m.cell(0, 48, 0, 0, 0, 0xc, 0x40);          // a volume command alone
    write_module(m);
    ASSERT_EQ(start(), 0);
    run_rows(8);
    player_set_volumes(70, 70, 70, 70);
    run_rows(40);
    player_set_volumes(128, 128, 128, 128);
    run_rows(64);
    const Samples all = output();
    EXPECT_EQ(peak(rows(all, 2, 8)), 32);
    EXPECT_EQ(peak(rows(all, 10, 32)), 32) << "the sounding note keeps its level";
    EXPECT_EQ(peak(rows(all, 32, 48)), 9) << "64 * 70 / 256 = 17";
    EXPECT_EQ(peak(rows(all, 48, 64)), 16) << "64 * 128 / 256 = 32";
}

TEST_F(PlayerTest, LevelsGoToTheirChannelsInArgumentOrder)
{
    for (int channel = 0; channel < 4; ++channel) {
        for (int loud : {channel, (channel + 1) % 4}) {
            machine();
            TinyModule m(1);
            m.cell(0, 0, 0, 0, 0, 0xf, 1);
            m.cell(0, 1, channel, period_low, 1);
            write_module(m);
            ASSERT_EQ(start(), 0);
            std::uint16_t levels[4] = {0, 0, 0, 0};
            levels[loud] = 0x1ff;  // the low byte: 255
            player_set_volumes(levels[0], levels[1], levels[2], levels[3]);
            run_rows(20);
            EXPECT_EQ(peak(rows(output(), 2, 20)), loud == channel ? 32 : 0)
                << "note on channel " << channel + 1 << ", level 255 on channel " << loud + 1;
        }
    }
}

TEST_F(PlayerTest, WavFollowsAVolumeRamp)
{
    // A note with its sample number on every row takes each new level at once.
    TinyModule m(1);
    for (int row = 0; row < 64; ++row) m.cell(0, row, 0, period_low, 1, row == 0 ? 0xf : 0, row == 0 ? 1 : 0);
    write_module(m);
    player_set_volumes(10, 10, 10, 10);
    ASSERT_EQ(start(7, 4, 0, false), 0);
    const std::uint16_t ramp[4] = {10, 70, 160, 255};
    for (int step = 0; step < 4; ++step) {
        player_set_volumes(ramp[step], ramp[step], ramp[step], ramp[step]);
        run_rows((step + 1) * 16);
    }
    const Samples all = output();
    std::vector<int> peaks;
    for (int step = 0; step < 4; ++step) peaks.push_back(peak(rows(all, step * 16 + 2, step * 16 + 16)));
    EXPECT_TRUE(std::is_sorted(peaks.begin(), peaks.end())) << peaks[0] << " " << peaks[1] << " " << peaks[2] << " " << peaks[3];
    EXPECT_LT(peaks[1], peaks[3] / 2) << "70 is well below 255";
    EXPECT_EQ(peaks[3], 32);
}

TEST_F(PlayerTest, IgnoredVolumeSlidesKeepTheNoteLoud)
{
    TinyModule m(1);
    m.cell(0, 0, 0, period_low, 1, 0xa, 0x0f);  // speed 6: slides 15 a frame, to 0 within the row
    for (int row = 1; row < 64; ++row) m.cell(0, row, 0, 0, 0, 0xa, 0x0f);
    const int row_samples = 6 * samples_per_row;
    for (std::uint16_t ignore : {0, 1}) {
        machine();
        write_module(m);
        ASSERT_EQ(start(7, 4, ignore), 0);
        run_until_sample(first_sample + 8 * row_samples);
        const Samples all = output();
        const Samples late(all.begin() + first_sample + 2 * row_samples, all.begin() + first_sample + 8 * row_samples);
        EXPECT_EQ(peak(late), ignore ? 32 : 0) << "ignore_volume_slides " << ignore;
    }
}

// --- Stop and end ---

TEST_F(PlayerTest, StopSilencesAndAStopWhenNotPlayingDoesNothing)
{
    player_stop();
    write_module(ringing());
    ASSERT_EQ(start(), 0);
    run_rows(20);
    player_stop();
    player_stop();
    run_rows(60);
    const Samples all = output();
    EXPECT_GT(peak(rows(all, 2, 20)), 20);
    EXPECT_EQ(peak(rows(all, 21, 60)), 0);
    // A new start plays again.
    machine();
    write_module(ringing());
    EXPECT_EQ(start(), 0);
}

TEST_F(PlayerTest, PlatformEndStopsThePlayerAndWritesTheWholeWav)
{
    machine(0x220, true);
    write_module(ringing());
    ASSERT_EQ(start(), 0);
    run_rows(100);
    const Samples all = output();  // the platform's end
    EXPECT_GE(all.size(), static_cast<std::size_t>(first_sample + 100 * samples_per_row));
    const auto bytes = read_file_bytes(wav_path);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.size(), 44 + all.size() + (all.size() & 1)) << "the data, padded to even length";
    EXPECT_EQ(bytes[24] | bytes[25] << 8, 9039);
    const auto trace = trace_lines();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
        return line.find("\"ev\": \"player_stop\"") != std::string::npos;
    })) << "the end is traced as the player's stop";
    // After the end nothing is playing: a start succeeds at once.
    machine();
    write_module(ringing());
    EXPECT_EQ(start(), 0);
}

// The samples and times the output tap was given.
std::vector<std::uint8_t> tapped;
std::vector<std::pair<std::size_t, Ticks>> tapped_at;  // index of a call's first sample, its time
void tap(const std::uint8_t* samples, std::size_t count, Ticks at)
{
    tapped_at.emplace_back(tapped.size(), at);
    tapped.insert(tapped.end(), samples, samples + count);
}

TEST_F(PlayerTest, TapGetsTheWavsSamplesWithTheirTimes)
{
    tapped.clear();
    tapped_at.clear();
    sound_output_add_tap(tap);
    write_module(ringing());
    ASSERT_EQ(start(), 0);
    run_rows(30);
    const Samples all = output();
    sound_output_remove_tap(tap);
    EXPECT_EQ(tapped, all);
    ASSERT_GT(tapped_at.size(), 1u);
    for (const auto& [index, at] : tapped_at)
        EXPECT_EQ(at, static_cast<Ticks>(static_cast<__int128>(index) * 132 * ticks_per_second / 1'193'182));
}

// --- Trace ---

TEST_F(PlayerTest, TraceNamesThePlayersCalls)
{
    machine(0x240, true);
    write_module(ringing());
    std::uint16_t status = 0;
    player_set_volumes(1, 2, 3, 0x104);
    player_start(status, 7, 9000, 0, 4, "TUNE.MOD");
    player_stop();
    std::vector<std::string> events;
    for (const std::string& line : trace_lines())
        if (line.find("\"player_") != std::string::npos) events.push_back(line);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_NE(events[0].find("\"ev\": \"player_init\""), std::string::npos);
    EXPECT_NE(events[0].find("\"blaster\": 576"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("\"levels\": [1, 2, 3, 4]"), std::string::npos) << events[1];
    EXPECT_NE(events[2].find("\"device\": 7, \"rate\": 9000, \"ignore_volume_slides\": 0, \"song_end_mode\": 4, "
                             "\"file\": \"TUNE.MOD\", \"status\": 0"),
              std::string::npos)
        << events[2];
    EXPECT_NE(events[3].find("\"ev\": \"player_stop\""), std::string::npos);
}

} // namespace

// A file whose song names patterns past the ones it holds (found by fuzzing): every end mode
// starts it, mixes it and stops it without reading past the module.
TEST_F(PlayerTest, SongNamingMissingPatternsPlaysInEveryEndMode)
{
    const std::string source = __FILE__;
    const std::string input =
        source.substr(0, source.rfind("/tests/")) + "/tests/fuzz/regressions/module_player/end-plan-order-beyond-patterns";
    const auto bytes = read_file_bytes(input);
    ASSERT_GT(bytes.size(), 1u);
    for (std::uint16_t mode : {0, 1, 2, 3, 4}) {
        machine();
        write_file_bytes(dir.file("TUNE.MOD"), std::vector<unsigned char>(bytes.begin() + 1, bytes.end()));
        const std::uint16_t status = start(7, mode);
        EXPECT_TRUE(status == 0 || status == 1) << "mode " << mode;
        run_rows(20);
        player_stop();
    }
}
