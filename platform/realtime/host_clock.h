// The emulated clock of the window host, from the host's monotonic time.
//
// vga pacing:  emulated time is host time, so the display keeps exactly 70.086 Hz whatever the
//              host shows; the sound device may pace it a few hundred ppm off host time, so
//              that the device plays the clock's sound exactly as fast as the clock makes it.
// host pacing: each host refresh is one displayed frame. Retrace n begins at host refresh n, and
//              between refreshes the clock runs so that it reaches the next retrace no sooner
//              than the next refresh.
// Pausing stops the emulated clock; it goes on from where it stood.
//
// Host times are nanoseconds of any monotonic source; the caller passes them in, so the clock
// can be driven by a test.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/machine/clock.h"

class HostClock {
public:
    static constexpr std::int64_t never = INT64_MAX;

    HostClock(bool host_pacing, std::int64_t start_ns);

    Ticks now(std::int64_t host_ns);
    // The host time at which now() reaches t, as far as it can be known now (never while paused).
    // With host pacing, a t past the next retrace has to wait for the next refresh, whose caller
    // wakes the sleeper: then it is only a bound, two refresh periods on.
    std::int64_t host_time_of(Ticks t, std::int64_t host_ns);

    // The program waits for t where nothing it does can be seen before then: the clock moves on
    // to t at once instead of the host sleeping (until host time catches up, now() stands at t).
    // False while paused: the clock stands, and the caller sleeps.
    bool advance(Ticks t);
    // How far now() stands ahead of host time after an advance (0 once host time has caught up).
    Ticks lead(std::int64_t host_ns) const;

    // VGA pacing: from host_ns on, the clock runs at 1 / (1 + correction) of host time's pace
    // (the sound device's pace). Nothing with host pacing.
    void set_pace(double correction, std::int64_t host_ns);

    void pause(std::int64_t host_ns);
    void resume(std::int64_t host_ns);
    bool paused() const;

    // Host pacing: a refresh of the host's display happened; period is the host's refresh period.
    void host_refresh(std::int64_t host_ns);
    void set_refresh_period(std::int64_t ns);
    std::int64_t refresh_period() const;
    // Refreshes counted so far.
    std::int64_t refreshes() const;
    // The host time of emulated time 0.
    std::int64_t origin() const { return start_ns_; }

private:
    Ticks unlocked_now(std::int64_t host_ns) const;
    Ticks host_based(std::int64_t host_ns) const;   // what host time alone gives
    std::int64_t running_ns(std::int64_t host_ns) const;   // host time since the start, pauses taken out
    std::int64_t paced_ns(std::int64_t running) const;     // emulated time then

    mutable std::mutex lock_;
    const bool host_pacing_;
    std::int64_t start_ns_;
    std::int64_t paused_total_ns_ = 0;
    std::int64_t paused_at_ns_ = -1;      // while paused: when the pause began
    std::int64_t period_ns_ = 16'666'667;
    std::int64_t refreshes_ = 0;
    std::int64_t last_refresh_ns_;        // host pacing: host time of the last refresh (pauses taken out)
    Ticks floor_ = 0;                     // never go back
    // The pace: from running time pace_from_ns_ (emulated time paced_from_ns_ then) the clock runs
    // pace_ppb_ / 1e9 as fast as host time.
    std::int64_t pace_from_ns_ = 0, paced_from_ns_ = 0;
    std::int64_t pace_ppb_ = 1'000'000'000;
};

// The host's monotonic time in nanoseconds (the steady clock).
std::int64_t host_ns();
