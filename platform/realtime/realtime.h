// What every real-time host does for the program flow: its emulated clock on the host's monotonic
// clock (HostClock), the flow's sleeps until an emulated time (a futex of its own), the passed
// waits, the sound device's pace, and the hand-off of displayed frames to the thread that shows
// them (three frames that change hands by swapping, never copied on the way).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/machine/door.h"
#include "platform/realtime/host_clock.h"

// The clock and the sleeps of a real-time program flow: what a real-time Host's clock calls do.
class RealtimeFlow {
public:
    explicit RealtimeFlow(bool host_pacing) : clock(host_pacing, host_ns()) {}

    Ticks now() { return clock.now(host_ns()); }
    // Sleeps until the clock reaches t or a wake: one system call a sleep, none for a wake while
    // nobody sleeps.
    void sleep_until(Ticks t);
    // Nothing can be seen before t: the clock moves on at once (unless paused, then it sleeps).
    void pass_until(Ticks t)
    {
        if (!clock.advance(t)) sleep_until(t);
    }
    // From any thread.
    void wake();
    // How far the clock stands ahead of host time after a passed wait.
    Ticks lead() { return clock.lead(host_ns()); }
    // The sound device's pace: the clock runs at 1 / (1 + correction) of host time's.
    void pace(double correction) { clock.set_pace(correction, host_ns()); }

    HostClock clock;

private:
    std::atomic<std::uint32_t> woken_{0};   // the futex: 1 once woken
    std::atomic<bool> sleeping_{false};
};

// Displayed frames from the program flow to the thread that shows them: the flow's machine writes
// each frame straight into filling(), publish() swaps it with the newest, take() swaps the newest
// with the shown one.
class FrameHandOff {
public:
    DisplayFrame* filling() { return filling_; }
    // On the program flow: frame (filling(), or another to copy) is the newest displayed.
    void publish(const DisplayFrame& frame);
    // On the showing thread, holding lock(): is there a newer frame than shown()? Then it becomes
    // shown().
    bool take_locked();
    bool pending_locked() const { return pending_; }
    DisplayFrame* shown() { return shown_; }
    // Also the showing thread's lock for what else it takes with the frames.
    std::mutex& lock() { return lock_; }

private:
    std::unique_ptr<DisplayFrame[]> frames_ = std::make_unique<DisplayFrame[]>(3);
    DisplayFrame* filling_ = &frames_[0];   // the program flow's
    DisplayFrame* ready_ = &frames_[1];     // the newest displayed, not yet taken
    DisplayFrame* shown_ = &frames_[2];     // the showing thread's
    std::mutex lock_;
    bool pending_ = false;
};
