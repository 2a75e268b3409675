// The emulated clock of the virtual PC and the display schedule that hangs off it.
//
// Time is counted in ticks of the VGA dot clock (25.175 MHz), so milliseconds and frames are both
// whole numbers of ticks. In a window the clock follows the host's monotonic clock; headless it is
// virtual and moves only when the program waits.
#pragma once

#include <cstdint>

using Ticks = std::int64_t;

constexpr Ticks ticks_per_second = 25'175'000;
constexpr Ticks ticks_per_ms = 25'175;
// 800 dots by 449 lines: 70.086 Hz, a frame every 14.2686 ms.
constexpr Ticks ticks_per_frame = 800 * 449;
// Vertical retrace: the last two lines of each frame.
constexpr Ticks retrace_ticks = 800 * 2;

// Emulated time since the platform started.
Ticks clock_now();
inline double ticks_to_ms(Ticks t) { return static_cast<double>(t) / static_cast<double>(ticks_per_ms); }

// Displayed frames so far; a frame is displayed when a retrace begins, the first being frame 1.
std::uint32_t displayed_frames();
// Start of retrace n (n >= 1); it ends ticks_per_frame * n, when frame n + 1 begins to be scanned.
inline Ticks retrace_start(std::int64_t n) { return n * ticks_per_frame - retrace_ticks; }
// Bit 3 of input status register 1 at the given time.
bool in_vertical_retrace(Ticks t);
// The next time after t at which bit 3 changes.
Ticks next_retrace_change(Ticks t);

// Wait until the emulated clock reaches t; displays the frames, types the scripted keys and
// feeds the sound on the way, and ends the run on a console break.
void clock_wait_until(Ticks t);
// Bring the display and everything hanging off the clock up to the present; checks for a break.
void clock_sync();

// Platform end: the screen as the program left it is displayed at one more retrace, as the monitor
// went on showing it. Types no keys and looks for no break.
void clock_display_final_frame();

// Millisecond wait (the program's delay).
void delay_ms(std::uint16_t ms);

// Time of day of the emulated clock (ZENOLITH_CLOCK sets its start).
struct TimeOfDay {
    int hours, minutes, seconds, hundredths;
};
TimeOfDay time_of_day();
void set_clock_start_time_of_day(TimeOfDay start);

// A fresh clock: no frames displayed, the scripted keys from the start.
void timing_reset();

// Random numbers, seeded from the time of day.
void seed_random();
// Uniform in 0 .. n - 1; 0 when n is 0.
std::uint16_t random_below(std::uint16_t n);
