/*
 * Turns the host's time into numbered retraces and reports them to the registered devices in the
 * order they were added. clock_sync catches up on every retrace that has begun, and
 * clock_wait_until alternates it with sleeps that end at the next moment a device could act.
 * Registration must follow clock_reset, which empties the device list.
 */
#include "platform/machine/clock.h"

#include <algorithm>
#include <iterator>
#include <cstddef>

#include "platform/machine/dos/dos.h"
#include "platform/machine/door.h"

namespace {

std::uint32_t frames_shown = 0;
bool in_sync = false;
ClockDevice* devices[8] = {};
int device_count = 0;

} // namespace

void clock_add_device(ClockDevice* device)
{
    if (device_count < static_cast<int>(std::size(devices))) devices[device_count++] = device;
}

Ticks clock_now() { return host_if_set() ? host().now() : 0; }  // 0 until a host is set up

std::uint32_t displayed_frames() { return frames_shown; }

bool in_vertical_retrace(Ticks t) { return t % ticks_per_frame >= ticks_per_frame - retrace_ticks; }

Ticks next_retrace_change(Ticks t)
{
    const Ticks phase = t % ticks_per_frame;
    const Ticks frame_start = t - phase;
    return phase < ticks_per_frame - retrace_ticks ? frame_start + ticks_per_frame - retrace_ticks
                                                   : frame_start + ticks_per_frame;
}

void clock_sync()
{
    // A device that calls back into the clock from its own callback returns here, so no retrace is
    // reported twice.
    if (in_sync) return;
    in_sync = true;
    struct Leave {
        ~Leave() { in_sync = false; }
    } leave;
    const Ticks now = host().now();
    // After a long gap each missed retrace is reported separately, with its own start time.
    while (retrace_start(frames_shown + 1) <= now) {
        ++frames_shown;
        const Ticks at = retrace_start(frames_shown);
        for (int i = 0; i < device_count; ++i) devices[i]->retrace(frames_shown, at);
    }
    for (int i = 0; i < device_count; ++i) devices[i]->advanced(frames_shown, now);
    if (console_break_requested()) exit_program(255);
}

void clock_wait_until(Ticks t)
{
    for (;;) {
        clock_sync();
        const Ticks now = host().now();
        if (now >= t) return;
        Ticks due = INT64_MAX;
        for (int i = 0; i < device_count; ++i) due = std::min(due, devices[i]->next_due());
        // At least one tick ahead, so an overdue device cannot stall the wait: now 100, due 90 and
        // the next retrace at 500 give 101.
        const Ticks seen = std::min(retrace_start(frames_shown + 1), std::max(now + 1, due));
        // Nothing happens before t, so the rest passes in one step.
        if (t < seen)
            host().pass_until(t);
        else
            host().sleep_until(seen);
    }
}

void clock_display_final_frame()
{
    const Ticks at = retrace_start(frames_shown + 1);
    host().sleep_until(at);
    ++frames_shown;
    for (int i = 0; i < device_count; ++i) devices[i]->final_retrace(frames_shown, at);
}

void clock_reset()
{
    frames_shown = 0;
    in_sync = false;
    device_count = 0;
}
