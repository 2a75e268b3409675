// The emulated Sound Blaster's DSP on the port bus: its reset, its answer, its trace.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/ports.h"
#include "platform/machine/devices/sound_blaster.h"
#include "tests/support/virtual_pc.h"

namespace {

class DspTest : public VirtualPcTest {
protected:
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        // With base 0x240 the tests use 0x246 for reset, 0x24a for reading data and 0x24e for
        // status, where bit 7 means a byte is waiting.
        sound_blaster_attach(0x240);
    }
    void pulse_reset()
    {
        port_out(0x246, 1);
        port_out(0x246, 0);
    }
};

TEST_F(DspTest, BeforeAResetNothingWaits)
{
    EXPECT_EQ(port_in(0x24e) & 0x80, 0);
    // Reading with nothing waiting gives 0xff and does not block.
    EXPECT_EQ(port_in(0x24a), 0xff);
}

TEST_F(DspTest, ResetPresentsAaOnce)
{
    pulse_reset();
    EXPECT_EQ(port_in(0x24e) & 0x80, 0x80);
    EXPECT_EQ(port_in(0x24a), 0xaa);
    EXPECT_EQ(port_in(0x24e) & 0x80, 0) << "read: nothing waits any more";
}

// The answer appears on the change from 1 to 0, so neither write is enough by itself.
TEST_F(DspTest, ResetNeedsOneThenZero)
{
    port_out(0x246, 0);
    EXPECT_EQ(port_in(0x24e) & 0x80, 0) << "0 alone is no reset";
    port_out(0x246, 1);
    EXPECT_EQ(port_in(0x24e) & 0x80, 0) << "still in reset";
    port_out(0x246, 0);
    EXPECT_EQ(port_in(0x24a), 0xaa);
}

TEST_F(DspTest, AnswersOnlyAtItsBase)
{
    // The same reset pulse at offset 6 of base 0x220, where this card is not attached.
    port_out(0x226, 1);
    port_out(0x226, 0);
    EXPECT_EQ(port_in(0x22a), 0xff) << "the bus floats high where no card is";
    // The card claims sixteen ports, 0x240 to 0x24f; both neighbours are checked to catch an error
    // by one.
    SoundBlasterDsp dsp(0x240);
    EXPECT_TRUE(dsp.claims(0x240));
    EXPECT_TRUE(dsp.claims(0x24f));
    EXPECT_FALSE(dsp.claims(0x23f));
    EXPECT_FALSE(dsp.claims(0x250));
}

TEST_F(DspTest, PortsAreTraced)
{
    start_trace();
    pulse_reset();
    port_in(0x24a);
    std::vector<std::string> ports;
    // Cuts off the fields before "dir", which include the event name, so that the rest can be
    // compared exactly.
    for (const std::string& line : trace_lines())
        if (line.find("\"ev\": \"port\"") != std::string::npos) ports.push_back(line.substr(line.find("\"dir\"")));
    ASSERT_EQ(ports.size(), 3u);
    // The trace writes decimal numbers: 0x246 is 582, 0x24a is 586 and 0xaa is 170.
    EXPECT_EQ(ports[0], "\"dir\": \"out\", \"port\": 582, \"value\": 1}");
    EXPECT_EQ(ports[1], "\"dir\": \"out\", \"port\": 582, \"value\": 0}");
    EXPECT_EQ(ports[2], "\"dir\": \"in\", \"port\": 586, \"value\": 170}");
}

} // namespace
