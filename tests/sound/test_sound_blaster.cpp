// The Sound Blaster probe: its reset pulse, its bounded reads of the data port, and its answer.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "platform/machine/ports.h"
#include "platform/machine/devices/sound_blaster.h"
#include "platform/machine/clock.h"
#include "platform/machine/devices/vga.h"
#include "sound/sound_blaster.h"
#include "tests/support/virtual_pc.h"

namespace {

// A DSP at 0x220 whose data port presents 0xAA from a given read on (0: never), and that notes
// what the probe wrote to its reset port and when.
class ScriptedDsp : public PortDevice {
public:
    // The argument is the 1-based number of the first read that answers 0xAA; the answer then
    // stays 0xAA for later reads.
    explicit ScriptedDsp(int first_ready_read) : first_ready_read_(first_ready_read) {}
    // Both ports share one read and one write handler that ignore the port number, so a read of
    // the reset port would count in reads like one of the data port.
    bool claims(std::uint16_t port) const override { return port == 0x226 || port == 0x22a; }
    std::uint8_t read(std::uint16_t) override
    {
        ++reads;
        // The count was raised just before, so with first_ready_read 100, read 99 gives 0x00 and
        // read 100 gives 0xAA. Zero needs its own test because reads >= 0 would hold from the
        // first read.
        return first_ready_read_ != 0 && reads >= first_ready_read_ ? 0xaa : 0x00;
    }
    void write(std::uint16_t, std::uint8_t value) override
    {
        resets.push_back(value);
        reset_times.push_back(clock_now());
        // Each write overwrites this, so after the pulse it holds the number of reads made before
        // the last write. It stays -1 when nothing was written.
        reads_before_reset_end = reads;
    }

    int reads = 0;
    int reads_before_reset_end = -1;
    std::vector<std::uint8_t> resets;
    std::vector<Ticks> reset_times;

private:
    int first_ready_read_;
};

class ProbeTest : public VirtualPcTest {
protected:
    std::shared_ptr<ScriptedDsp> plug(int first_ready_read)
    {
        auto dsp = std::make_shared<ScriptedDsp>(first_ready_read);
        // The port table and the test share ownership, so the counters can still be read after the
        // probe has run.
        ports_attach(dsp);
        return dsp;
    }
    // Neither of the expected answers, 7 and 0, equals this start value, so a probe that leaves
    // its argument untouched fails the test.
    std::uint16_t sound_device = 0x5555;
};

struct ProbeCase {
    int first_ready_read;
    int reads;
    std::uint16_t device;
};

void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << "0xAA from read " << c.first_ready_read << ": " << c.reads << " reads, device " << c.device;
}

class ProbeReads : public ProbeTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeReads, ReadsUntilReadyOrPastHundred)
{
    const ProbeCase c = GetParam();
    auto dsp = plug(c.first_ready_read);
    detect_sound_blaster(sound_device);
    EXPECT_EQ(dsp->reads, c.reads);
    EXPECT_EQ(probe_count, c.reads);
    // probe_value is compared with the last byte the scripted DSP gave: 0xAA when the card was
    // found, else 0x00.
    EXPECT_EQ(probe_value, c.device == 7 ? 0xaa : 0x00);
    EXPECT_EQ(sound_device, c.device);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeReads,
                         ::testing::Values(ProbeCase{1, 1, 7},      // ready at once
                                           ProbeCase{100, 100, 7},
                                           ProbeCase{101, 101, 7},  // the last read still counts
                                           ProbeCase{102, 101, 0},  // too late: never seen
                                           ProbeCase{0, 101, 0}));  // never ready

TEST_F(ProbeTest, ResetPulseIsOneThenZeroThreeMillisecondsApartBeforeAnyRead)
{
    auto dsp = plug(1);
    detect_sound_blaster(sound_device);
    // This has to be an ASSERT: the next line indexes two entries of reset_times, which grows in
    // step with resets.
    ASSERT_EQ(dsp->resets, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(dsp->reset_times[1] - dsp->reset_times[0], 3 * ticks_per_ms);
    EXPECT_EQ(dsp->reads_before_reset_end, 0);
}

TEST_F(ProbeTest, ResetPulseIsWrittenWithNoCardAndTheAnswerIsTheSpeaker)
{
    // Nothing at 0x220: the bus floats high, never 0xAA.
    std::vector<std::uint8_t> written;
    // It claims the reset port alone, so reads of the data port at 0x22A reach no device and give
    // the bus's own 0xFF, which probe_value must hold at the end.
    class Listener : public PortDevice {
    public:
        explicit Listener(std::vector<std::uint8_t>& out) : out_(out) {}
        bool claims(std::uint16_t port) const override { return port == 0x226; }
        std::uint8_t read(std::uint16_t) override { return 0xff; }
        void write(std::uint16_t, std::uint8_t value) override { out_.push_back(value); }

    private:
        std::vector<std::uint8_t>& out_;
    };
    ports_attach(std::make_shared<Listener>(written));
    detect_sound_blaster(sound_device);
    EXPECT_EQ(written, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(sound_device, 0);
    EXPECT_EQ(probe_count, 101);
    EXPECT_EQ(probe_value, 0xff);
}

TEST_F(ProbeTest, HidesTheCursorWhateverTheOutcome)
{
    for (int ready : {1, 0}) {
        // Without a fresh machine for each pass, the cursor bit set in the first pass could
        // satisfy the check in the second.
        reset();
        plug(ready);
        detect_sound_blaster(sound_device);
        // Bit 5 of the VGA cursor start register turns the text cursor off.
        EXPECT_TRUE(vga.cursor_start & 0x20) << "ready at read " << ready;
    }
}

struct CardCase {
    int base;
    std::uint16_t device;
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << "card at " << std::hex << c.base; }

// The probe is not expected to search other bases: a card at 0x240 must give 0, the same answer as
// no card.
class ProbeFindsTheEmulatedCard : public ProbeTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(ProbeFindsTheEmulatedCard, OnlyAtBase220)
{
    sound_blaster_attach(GetParam().base);
    detect_sound_blaster(sound_device);
    EXPECT_EQ(sound_device, GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeFindsTheEmulatedCard,
                         ::testing::Values(CardCase{0x220, 7}, CardCase{0x240, 0}, CardCase{0, 0}));

} // namespace
