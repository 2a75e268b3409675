/*
 * Time here is a stored start plus the ticks of the emulated clock, and the random seed is packed
 * from that same time, so an equal start and tick count give equal draws.
 */
#include "platform/machine/dos/dos_time.h"

#include "platform/machine/clock.h"
#include "platform/machine/trace.h"

namespace {

TimeOfDay start_time_of_day{0, 0, 0, 0};
std::uint32_t random_seed = 0;

} // namespace

void delay_ms(std::uint16_t ms)
{
    clock_sync();
    if (trace_enabled()) TraceEvent("delay").field("ms", ms).emit();
    clock_wait_until(clock_now() + ms * ticks_per_ms);
}

TimeOfDay time_of_day()
{
    const Ticks start = ((static_cast<Ticks>(start_time_of_day.hours) * 60 + start_time_of_day.minutes) * 60 +
                         start_time_of_day.seconds) * 100 + start_time_of_day.hundredths;
    // The modulo wraps at midnight: a start of 23:59:59.50 is 8639950, one second later gives
    // 8640050 % 8640000 = 50, so 00:00:00.50.
    const Ticks hundredths = (start + clock_now() / (ticks_per_ms * 10)) % (24 * 60 * 60 * 100);
    return TimeOfDay{static_cast<int>(hundredths / 360000), static_cast<int>(hundredths / 6000 % 60),
                     static_cast<int>(hundredths / 100 % 60), static_cast<int>(hundredths % 100)};
}

void seed_random()
{
    const TimeOfDay now = time_of_day();
    // As DOS's GetTime packs it: CH hours, CL minutes, DH seconds, DL hundredths.
    random_seed = static_cast<std::uint32_t>(now.hours) << 24 | static_cast<std::uint32_t>(now.minutes) << 16 |
                  static_cast<std::uint32_t>(now.seconds) << 8 | static_cast<std::uint32_t>(now.hundredths);
}

std::uint16_t random_below(std::uint16_t n)
{
    // A 32-bit linear congruential generator; the high part of seed * n is uniform over 0..n-1.
    random_seed = random_seed * 134775813u + 1u;
    // Scales the seed as a fraction of 2^32: seed 0x80000000 with n = 6 gives 3. An unseeded
    // generator steps from 0 to 1, so its first draw is 0.
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(random_seed) * n) >> 32);
}

void dos_time_reset(TimeOfDay clock_start)
{
    start_time_of_day = clock_start;
    random_seed = 0;
}
