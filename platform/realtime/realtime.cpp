/*
 * Puts the program flow to sleep on a futex until a clock deadline or a wake, and passes frames
 * between threads by swapping pointers under a lock.
 */
#include "platform/realtime/realtime.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

void RealtimeFlow::sleep_until(Ticks t)
{
    const std::int64_t deadline = clock.host_time_of(t, host_ns());
    timespec at{};
    if (deadline != HostClock::never) {
        at.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
        at.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    }
    // sleeping_ is set before woken_ is read, while wake() sets woken_ before it reads sleeping_,
    // so one of the two sees the other and no wake is lost.
    sleeping_ = true;
    while (woken_.exchange(0) == 0) {
        // Until the deadline on the steady clock (CLOCK_MONOTONIC), or a wake.
        const long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&woken_), FUTEX_WAIT_BITSET_PRIVATE, 0,
                               deadline == HostClock::never ? nullptr : &at, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (r != 0 && errno == ETIMEDOUT) {
            woken_ = 0;
            break;
        }
    }
    sleeping_ = false;
}

void RealtimeFlow::wake()
{
    woken_ = 1;
    if (sleeping_)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&woken_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void FrameHandOff::publish(const DisplayFrame& frame)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (&frame != filling_) *filling_ = frame;
    // A frame not yet taken goes back to be filled again, so a slow showing thread skips frames.
    std::swap(filling_, ready_);
    pending_ = true;
}

bool FrameHandOff::take_locked()
{
    if (!pending_) return false;
    std::swap(ready_, shown_);
    pending_ = false;
    return true;
}
