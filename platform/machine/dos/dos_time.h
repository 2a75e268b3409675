// The time services the program calls: the millisecond wait, the time of day (DOS's GetTime) and
// random numbers seeded from it.
#pragma once

#include <cstdint>

// Millisecond wait (the program's delay).
void delay_ms(std::uint16_t ms);

// Time of day of the emulated clock (ZENOLITH_CLOCK sets its start).
struct TimeOfDay {
    int hours, minutes, seconds, hundredths;
};
TimeOfDay time_of_day();

// Random numbers, seeded from the time of day.
void seed_random();
// Uniform in 0 .. n - 1; 0 when n is 0.
std::uint16_t random_below(std::uint16_t n);

// A fresh machine: the clock starts at clock_start, the generator unseeded.
void dos_time_reset(TimeOfDay clock_start);
