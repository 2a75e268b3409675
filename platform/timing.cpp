/*
 * Brings the display, the scripted keys, the sound and the console break into step with the host's
 * clock. clock_sync catches up with the present one retrace at a time, and clock_wait_until
 * alternates it with sleeps that end where something is next due. The time of day is worked out
 * from the same clock, and the random seed from that.
 */
#include "platform/timing.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "platform/audio.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/settings.h"
#include "platform/keyboard.h"
#include "platform/trace.h"
#include "platform/vga.h"

namespace {

std::uint32_t frames_shown = 0;
TimeOfDay start_time_of_day{0, 0, 0, 0};
std::uint32_t random_seed = 0;
// Scripted keys not yet typed, in the order given.
std::size_t next_scripted_key = 0;
// Set while clock_sync works, so a call from inside it returns at once instead of displaying
// frames out of turn.
bool in_sync = false;

void type_scripted_keys(std::uint32_t frame, Ticks now)
{
    auto& keys = host_settings.keys;
    // Keys are typed in the order written; one whose moment has not come holds back the rest.
    while (next_scripted_key < keys.size()) {
        const ScriptedKey& k = keys[next_scripted_key];
        // A key's moment is either a frame number or milliseconds, turned into ticks here: 2 ms is
        // 50350.
        const bool due = k.at_frame ? frame >= k.when : now >= k.when * ticks_per_ms;
        if (!due) break;
        ++next_scripted_key;
        if (k.console_break)
            request_console_break();
        else
            keyboard_type(k.key);
    }
}

// Keys set by frame need no wake-up of their own, since waits already stop at each retrace.
Ticks next_scripted_key_time()
{
    auto& keys = host_settings.keys;
    if (next_scripted_key < keys.size() && !keys[next_scripted_key].at_frame)
        return keys[next_scripted_key].when * ticks_per_ms;
    return INT64_MAX;
}

double host_ms()
{
    using namespace std::chrono;
    // Set at the first call, so the count starts there and not at the process's start.
    static const auto start = steady_clock::now();
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

void display_frame(std::uint32_t number, Ticks at)
{
    if (trace_enabled())
        TraceEvent("frame", at).field("mode", vga.mode).field("host_ms", host_ms()).emit();
    HostBackend& backend = host();
    if (!backend.wants_frames()) return;
    static DisplayFrame own;
    DisplayFrame* fill = backend.frame_to_fill();
    // Without a buffer from the backend the static frame is filled, and used again for the next
    // one.
    DisplayFrame& frame = fill ? *fill : own;
    frame.number = number;
    frame.time = at;
    snapshot_display(frame);
    backend.display(frame);
}

} // namespace

Ticks clock_now() { return host_if_set() ? host().now() : 0; }  // 0 until a host is set up

std::uint32_t displayed_frames() { return frames_shown; }

bool in_vertical_retrace(Ticks t) { return t % ticks_per_frame >= ticks_per_frame - retrace_ticks; }

// The result lies after t: 0 gives 357600, where the retrace begins, and 357600 gives 359200, the
// next frame's start.
Ticks next_retrace_change(Ticks t)
{
    const Ticks phase = t % ticks_per_frame;
    const Ticks frame_start = t - phase;
    return phase < ticks_per_frame - retrace_ticks ? frame_start + ticks_per_frame - retrace_ticks
                                                   : frame_start + ticks_per_frame;
}

void clock_sync()
{
    if (in_sync) return;
    in_sync = true;
    struct Leave {
        ~Leave() { in_sync = false; }
    } leave;
    // Read once, so frames, keys and sound are all brought up to the same moment.
    const Ticks now = host().now();
    // Missed retraces are made up in order, each with its own time: from frame 0 at tick 720000,
    // frames 1 (357600) and 2 (716800) are displayed.
    while (retrace_start(frames_shown + 1) <= now) {
        ++frames_shown;
        const Ticks at = retrace_start(frames_shown);
        display_frame(frames_shown, at);
        type_scripted_keys(frames_shown, at);
    }
    // Types the keys that came due between the last retrace and now. The break is checked after
    // this, as a scripted key can ask for one.
    type_scripted_keys(frames_shown, now);
    audio_clock_advanced(now);
    if (console_break_requested()) exit_program(255);
}

void clock_wait_until(Ticks t)
{
    for (;;) {
        clock_sync();
        const Ticks now = host().now();
        if (now >= t) return;
        // The next retrace or timed key, whichever is first. now + 1 keeps a key that has just
        // come due from setting a moment already past.
        const Ticks seen = std::min(retrace_start(frames_shown + 1), std::max(now + 1, next_scripted_key_time()));
        if (t < seen)
            host().pass_until(t);
        else
            host().sleep_until(seen);
    }
}

void clock_display_final_frame()
{
    // Goes straight to the sleep, without clock_sync, but still counts the frame so that its
    // number follows on.
    const Ticks at = retrace_start(frames_shown + 1);
    host().sleep_until(at);
    ++frames_shown;
    display_frame(frames_shown, at);
}

void delay_ms(std::uint16_t ms)
{
    // Frames already due are traced before the delay event; even a delay of 0 ms catches up.
    clock_sync();
    if (trace_enabled()) TraceEvent("delay").field("ms", ms).emit();
    clock_wait_until(host().now() + ms * ticks_per_ms);
}

void set_clock_start_time_of_day(TimeOfDay start) { start_time_of_day = start; }

TimeOfDay time_of_day()
{
    const Ticks start = ((static_cast<Ticks>(start_time_of_day.hours) * 60 + start_time_of_day.minutes) * 60 +
                         start_time_of_day.seconds) * 100 + start_time_of_day.hundredths;
    // Wraps at midnight: a start of 23:59:59.50 is 8639950, and one second later 8640050 becomes
    // 50, or 00:00:00.50.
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
    // With the stepped seed at 0x80000000 and n = 10 this gives 5. The seed steps even when n is
    // 0.
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(random_seed) * n) >> 32);
}

// The start time of day is kept, so one set earlier still holds.
void timing_reset()
{
    frames_shown = 0;
    next_scripted_key = 0;
    random_seed = 0;
}
