// Time in the virtual PC: ticks of the VGA dot clock (25.175 MHz), so milliseconds and frames are
// both whole numbers of ticks.
#pragma once

#include <cstdint>

using Ticks = std::int64_t;

constexpr Ticks ticks_per_second = 25'175'000;
constexpr Ticks ticks_per_ms = 25'175;
// 800 dots by 449 lines: 70.086 Hz, a frame every 14.2686 ms.
constexpr Ticks ticks_per_frame = 800 * 449;
// Vertical retrace: the last two lines of each frame.
constexpr Ticks retrace_ticks = 800 * 2;
inline double ticks_to_ms(Ticks t) { return static_cast<double>(t) / static_cast<double>(ticks_per_ms); }
