// The window host's emulated clock, driven by made-up host times: vga and host pacing, and pause.
#include <gtest/gtest.h>

#include "platform/realtime/host_clock.h"

namespace {

constexpr std::int64_t ms = 1'000'000;   // nanoseconds
constexpr std::int64_t start = 5'000 * ms;

TEST(HostClockVga, FollowsHostTimeAtTheDotClock)
{
    HostClock clock(false, start);
    EXPECT_EQ(clock.now(start), 0);
    // 70.086 Hz whatever the host shows: a frame is 14.2681 ms of host time.
    EXPECT_EQ(clock.now(start + 14'268'100), ticks_per_frame - 1);
    EXPECT_EQ(clock.now(start + 14'268'124), ticks_per_frame);
    EXPECT_EQ(HostClock(false, start).now(start + 1000 * ms), ticks_per_second);
    // The program sleeps until the host time at which the clock reaches what it waits for.
    for (const Ticks t : {Ticks{1}, retrace_start(1), retrace_start(70), Ticks{123'456'789}}) {
        const std::int64_t wake = HostClock(false, start).host_time_of(t, start);
        EXPECT_LT(HostClock(false, start).now(wake - 1), t);
        EXPECT_GE(HostClock(false, start).now(wake), t);
    }
}

TEST(HostClockVga, AdvancedTheClockStandsUntilHostTimeCatchesUp)
{
    HostClock clock(false, start);
    const Ticks t = 5 * ticks_per_ms;
    EXPECT_TRUE(clock.advance(t));
    EXPECT_EQ(clock.now(start + 1 * ms), t);
    EXPECT_EQ(clock.now(start + 4 * ms), t);
    EXPECT_EQ(clock.host_time_of(t, start + 1 * ms), start + 1 * ms) << "reached: no sleep";
    clock.advance(t / 2);
    EXPECT_EQ(clock.now(start + 4 * ms), t) << "never back";
    // A later time is reached when host time reaches it, as without the advance.
    EXPECT_EQ(clock.host_time_of(retrace_start(1), start + 1 * ms), HostClock(false, start).host_time_of(retrace_start(1), start));
    EXPECT_EQ(clock.now(start + 1000 * ms), ticks_per_second);
    // Paused, the clock stands: no advance.
    clock.pause(start + 1000 * ms);
    EXPECT_FALSE(clock.advance(ticks_per_second + t));
    EXPECT_EQ(clock.now(start + 1001 * ms), ticks_per_second);
}

TEST(HostClockVga, PauseStopsTheClockAndItGoesOnFromWhereItStood)
{
    HostClock clock(false, start);
    clock.pause(start + 1000 * ms);
    EXPECT_TRUE(clock.paused());
    EXPECT_EQ(clock.now(start + 1000 * ms), ticks_per_second);
    EXPECT_EQ(clock.now(start + 60'000 * ms), ticks_per_second) << "an hour of pause, not a tick";
    EXPECT_EQ(clock.host_time_of(ticks_per_second + 1, start + 60'000 * ms), HostClock::never);
    clock.pause(start + 70'000 * ms);   // a second pause while paused changes nothing
    clock.resume(start + 90'000 * ms);
    EXPECT_FALSE(clock.paused());
    EXPECT_EQ(clock.now(start + 90'000 * ms), ticks_per_second);
    EXPECT_EQ(clock.now(start + 91'000 * ms), 2 * ticks_per_second);
    EXPECT_EQ(clock.host_time_of(3 * ticks_per_second, start + 91'000 * ms), start + 92'000 * ms);
}

TEST(HostClockVga, TheSoundDevicesPaceMovesTheClockWithoutAJump)
{
    HostClock clock(false, start);
    // The device plays 500 ppm slow from the first second on: so does the clock, from where it stood.
    clock.set_pace(500e-6, start + 1000 * ms);
    EXPECT_EQ(clock.now(start + 1000 * ms), ticks_per_second);
    const std::int64_t later = start + 1'001'000 * ms;   // 1000 s on
    EXPECT_NEAR(static_cast<double>(clock.now(later)), ticks_per_second * (1 + 1000 / 1.0005), 10);
    // Sleeps still end where the clock reaches what they wait for.
    for (const Ticks t : {clock.now(later) + 1, clock.now(later) + retrace_start(1), clock.now(later) + 7 * ticks_per_second}) {
        const std::int64_t wake = clock.host_time_of(t, later);
        HostClock copy(false, start);
        copy.set_pace(500e-6, start + 1000 * ms);
        EXPECT_LT(copy.now(wake - 1), t);
        EXPECT_GE(copy.now(wake), t);
    }
    // A new pace goes on from where the clock stands; a pause stops it as before.
    const Ticks at = clock.now(later);
    clock.set_pace(-200e-6, later);
    EXPECT_EQ(clock.now(later), at);
    EXPECT_NEAR(static_cast<double>(clock.now(later + 1000 * ms)), static_cast<double>(at) + ticks_per_second / (1 - 200e-6), 2);
    clock.pause(later + 1000 * ms);
    clock.set_pace(0, later + 5000 * ms);
    const Ticks paused = clock.now(later + 9000 * ms);
    clock.resume(later + 10'000 * ms);
    EXPECT_EQ(clock.now(later + 10'000 * ms), paused);
    EXPECT_NEAR(static_cast<double>(clock.now(later + 11'000 * ms)), static_cast<double>(paused + ticks_per_second), 1);
    // Nonsense is ignored.
    clock.set_pace(1e9, later + 11'000 * ms);
    EXPECT_NEAR(static_cast<double>(clock.now(later + 12'000 * ms)), static_cast<double>(paused + 2 * ticks_per_second), 1);
}

TEST(HostClockHost, EachHostRefreshIsOneDisplayedFrame)
{
    const std::int64_t period = 16'666'667;   // a 60 Hz display
    HostClock clock(true, start);
    clock.set_refresh_period(period);
    // Without a refresh the first retrace never comes, however long it takes.
    EXPECT_LT(clock.now(start + 10'000 * ms), retrace_start(1));
    Ticks before = clock.now(start + 10'000 * ms);
    std::int64_t t = start + 10'000 * ms;
    for (int n = 1; n <= 120; ++n) {
        t += period;
        clock.host_refresh(t);
        const Ticks at = clock.now(t);
        EXPECT_EQ(at, retrace_start(n)) << "refresh " << n << " begins retrace " << n;
        EXPECT_GE(at, before);
        // Half a refresh later the clock is half a frame on; it never gets to the next retrace alone.
        EXPECT_NEAR(static_cast<double>(clock.now(t + period / 2)), static_cast<double>(retrace_start(n) + ticks_per_frame / 2), 1);
        EXPECT_LT(clock.now(t + 5 * period), retrace_start(n + 1));
        before = clock.now(t + 5 * period);
    }
    EXPECT_EQ(clock.refreshes(), 120);
}

TEST(HostClockHost, SleepsNoLaterThanTheNextRefresh)
{
    const std::int64_t period = 10 * ms;   // 100 Hz
    HostClock clock(true, start);
    clock.set_refresh_period(period);
    clock.host_refresh(start + period);
    const Ticks base = retrace_start(1);
    EXPECT_EQ(clock.host_time_of(base, start + period), start + period);
    EXPECT_EQ(clock.host_time_of(base + ticks_per_frame / 4, start + period), start + period + period / 4);
    // Past the next retrace: the refresh must come first; a sleeper is woken by it, and never
    // spins on a deadline already gone.
    for (const std::int64_t now : {start + period, start + 3 * period, start + 10 * period})
        EXPECT_GE(clock.host_time_of(retrace_start(5), now), now + period);
}

TEST(HostClockHost, PauseHoldsTheFrameCountAndTheClock)
{
    const std::int64_t period = 20 * ms;
    HostClock clock(true, start);
    clock.set_refresh_period(period);
    clock.host_refresh(start + period);
    clock.host_refresh(start + 2 * period);
    clock.pause(start + 2 * period + period / 2);
    const Ticks held = clock.now(start + 2 * period + period / 2);
    for (int n = 3; n < 50; ++n) clock.host_refresh(start + n * period);
    EXPECT_EQ(clock.refreshes(), 2);
    EXPECT_EQ(clock.now(start + 50 * period), held);
    clock.resume(start + 50 * period);
    EXPECT_EQ(clock.now(start + 50 * period), held);
    clock.host_refresh(start + 50 * period + period / 2);
    EXPECT_EQ(clock.now(start + 50 * period + period / 2), retrace_start(3));
}

} // namespace
