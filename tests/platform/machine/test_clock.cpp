// The program's waits as the host sees them: a wait that ends before anything can be seen (the
// next retrace, a scripted key) is passed at once; the host sleeps only up to what is seen, so a
// real-time host wakes once a frame for a program that delays and then waits for the retrace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/machine/door.h"
#include "platform/settings/settings.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/ports.h"
#include "platform/machine/clock.h"
#include "platform/machine/dos/dos_time.h"
#include "tests/support/virtual_pc.h"

namespace {

class WaitLog : public HeadlessHost {
public:
    Ticks now() override { return now_; }
    void sleep_until(Ticks t) override
    {
        sleeps.push_back(t);
        now_ = std::max(now_, t);
    }
    void pass_until(Ticks t) override
    {
        passes.push_back(t);
        now_ = std::max(now_, t);
    }
    bool wants_frames() const override { return false; }
    void display(const DisplayFrame&) override {}

    std::vector<Ticks> sleeps, passes;

private:
    Ticks now_ = 0;
};

class TimingTest : public VirtualPcTest {
protected:
    WaitLog& install(HostSettings settings = HostSettings{})
    {
        reset(settings);
        auto log = std::make_unique<WaitLog>();
        WaitLog& ref = *log;
        set_host(std::move(log));
        return ref;
    }
};

// As the program waits for the retrace: until bit 3 is set, then until it is clear.
void wait_retrace()
{
    while (!(port_in(0x3da) & 8)) {}
    while (port_in(0x3da) & 8) {}
}

constexpr Ticks ms = ticks_per_ms;

TEST_F(TimingTest, ADelayBeforeTheRetraceIsPassedAndTheHostWakesOnceAFrame)
{
    WaitLog& log = install();
    for (int frame = 1; frame <= 3; ++frame) {
        const Ticks from = clock_now();
        delay_ms(5);
        EXPECT_EQ(clock_now(), from + 5 * ms);
        wait_retrace();
        EXPECT_EQ(displayed_frames(), static_cast<std::uint32_t>(frame));
        EXPECT_EQ(clock_now(), frame * ticks_per_frame) << "the retrace's end";
    }
    // One sleep a frame, to its retrace; the delay and the retrace's end are passed.
    EXPECT_EQ(log.sleeps, (std::vector<Ticks>{retrace_start(1), retrace_start(2), retrace_start(3)}));
    EXPECT_EQ(log.passes, (std::vector<Ticks>{5 * ms, ticks_per_frame, ticks_per_frame + 5 * ms, 2 * ticks_per_frame,
                                              2 * ticks_per_frame + 5 * ms, 3 * ticks_per_frame}));
}

TEST_F(TimingTest, AWaitSleepsUpToWhatIsSeenOnTheWay)
{
    // A delay across a retrace: the host sleeps to the retrace (its frame is shown then), and
    // passes the rest.
    WaitLog& log = install();
    delay_ms(20);
    EXPECT_EQ(log.sleeps, std::vector<Ticks>{retrace_start(1)});
    EXPECT_EQ(log.passes, std::vector<Ticks>{20 * ms});
    EXPECT_EQ(displayed_frames(), 1u);

    // A scripted key due within the delay: the host sleeps to its moment.
    HostSettings settings;
    std::string error;
    ASSERT_TRUE(parse_keys("2ms=q", settings.keys, error)) << error;
    WaitLog& keyed = install(settings);
    delay_ms(5);
    EXPECT_EQ(keyed.sleeps, std::vector<Ticks>{2 * ms});
    EXPECT_EQ(keyed.passes, std::vector<Ticks>{5 * ms});
    EXPECT_TRUE(key_waiting());
}

} // namespace
