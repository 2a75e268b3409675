// The graphics part's frame loop: stars every frame, the scroller as the timeline decides.
#pragma once

#include <cstdint>

// Frame counter of the loop (and the level of the volume ramps around it), signed 16-bit.
extern std::int16_t timeline;
// True until the loop's one rewind.
extern bool first_pass;

constexpr std::int16_t pause_limit = 385;     // frames up to this timeline hold the scroller still
constexpr std::int16_t rewind_point = 638;
constexpr std::int16_t rewind_value = -100;
constexpr std::uint16_t pause_delay_ms = 5;
constexpr std::uint8_t exit_key = 27;

// One pass per displayed frame until Escape is read.
void run_demo_loop();
