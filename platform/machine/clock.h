// The emulated clock of the virtual PC and the display schedule that hangs off it.
//
// In a window the clock follows the host's monotonic clock; headless it is
// virtual and moves only when the program waits.
#pragma once

#include <cstdint>

#include "platform/machine/ticks.h"

// Emulated time since the platform started.
Ticks clock_now();

// Displayed frames so far; a frame is displayed when a retrace begins, the first being frame 1.
std::uint32_t displayed_frames();
// Start of retrace n (n >= 1); it ends ticks_per_frame * n, when frame n + 1 begins to be scanned.
inline Ticks retrace_start(std::int64_t n) { return n * ticks_per_frame - retrace_ticks; }
// Bit 3 of input status register 1 at the given time.
bool in_vertical_retrace(Ticks t);
// The next time after t at which bit 3 changes.
Ticks next_retrace_change(Ticks t);

// What hangs off the clock registers with it, and the clock names none of them: the display (a
// frame at each retrace), the scripted keys, the sound output. Called on the program flow in the
// order they were added.
class ClockDevice {
public:
    virtual ~ClockDevice() = default;
    // Retrace number began at emulated time at.
    virtual void retrace(std::uint32_t number, Ticks at) { (void)number, (void)at; }
    // The clock has moved to now, frames displayed so far.
    virtual void advanced(std::uint32_t frames, Ticks now) { (void)frames, (void)now; }
    // The platform's end: one more retrace, as the monitor went on showing the screen.
    virtual void final_retrace(std::uint32_t number, Ticks at) { (void)number, (void)at; }
    // The next emulated time at which this device does something a wait must not pass over
    // (not a retrace); INT64_MAX: none.
    virtual Ticks next_due() const { return INT64_MAX; }
};
void clock_add_device(ClockDevice* device);

// Wait until the emulated clock reaches t; the devices on the clock do their part on the way
// (frames displayed, scripted keys typed, the sound made), and a console break ends the run.
void clock_wait_until(Ticks t);
// Bring the display and everything hanging off the clock up to the present; checks for a break.
void clock_sync();

// Platform end: the screen as the program left it is displayed at one more retrace, as the monitor
// went on showing it. Types no keys and looks for no break.
void clock_display_final_frame();

// A fresh clock: no frames displayed, no device on it.
void clock_reset();
