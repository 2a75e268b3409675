/*
 * Turns host nanoseconds into emulated ticks in two steps: running_ns takes the start and the
 * pauses out, then host_based applies either the sound pace or the count of host refreshes. floor_
 * lies under that result, so now() never goes back, even after advance() or when given an older
 * host time. host_time_of goes the same way backwards to give a sleeper its deadline. The public
 * methods that touch changing state take lock_, and the private ones expect it held, since the
 * mutex is not recursive.
 */
#include "platform/realtime/host_clock.h"

#include <chrono>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr std::int64_t ppb = 1'000'000'000;

// The product is formed in 128 bits so that it cannot overflow 64 before the division; the
// fraction of a tick is dropped.
Ticks ns_to_ticks(std::int64_t ns) { return static_cast<Ticks>(static_cast<__int128>(ns) * ticks_per_second / ns_per_second); }

// Rounds up where ns_to_ticks rounds down, so a sleeper that wakes at the result finds t reached
// and not one tick short.
std::int64_t ticks_to_ns_ceil(Ticks t)
{
    return static_cast<std::int64_t>((static_cast<__int128>(t) * ns_per_second + ticks_per_second - 1) / ticks_per_second);
}

} // namespace

HostClock::HostClock(bool host_pacing, std::int64_t start_ns)
    : host_pacing_(host_pacing), start_ns_(start_ns), last_refresh_ns_(0)
{
}

std::int64_t HostClock::running_ns(std::int64_t host_ns) const
{
    // While paused the host time is held at paused_at_ns_: a start at 100, 20 paused before and a
    // pause at 150 give 30 until resume.
    return (paused_at_ns_ >= 0 ? paused_at_ns_ : host_ns) - start_ns_ - paused_total_ns_;
}

std::int64_t HostClock::paced_ns(std::int64_t running) const
{
    return paced_from_ns_ + static_cast<std::int64_t>(static_cast<__int128>(running - pace_from_ns_) * pace_ppb_ / ppb);
}

Ticks HostClock::host_based(std::int64_t host_ns) const
{
    const std::int64_t at = running_ns(host_ns);
    if (!host_pacing_) return ns_to_ticks(std::max<std::int64_t>(0, paced_ns(at)));
    const Ticks since = static_cast<Ticks>(static_cast<__int128>(std::max<std::int64_t>(0, at - last_refresh_ns_)) *
                                           ticks_per_frame / period_ns_);
    // Capped one tick short of a frame: when a refresh is late, host time alone holds the clock
    // just before the next retrace.
    const Ticks t = retrace_start(refreshes_) + std::min<Ticks>(since, ticks_per_frame - 1);
    return std::max<Ticks>(0, t);
}

Ticks HostClock::unlocked_now(std::int64_t host_ns) const { return std::max<Ticks>(floor_, host_based(host_ns)); }

Ticks HostClock::now(std::int64_t host_ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    floor_ = unlocked_now(host_ns);
    return floor_;
}

std::int64_t HostClock::host_time_of(Ticks t, std::int64_t host_ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (paused_at_ns_ >= 0) return never;
    const Ticks current = unlocked_now(host_ns);
    if (t <= current) return host_ns;
    const std::int64_t offset = start_ns_ + paused_total_ns_;
    if (!host_pacing_) {
        const __int128 paced = static_cast<__int128>(ticks_to_ns_ceil(t)) - paced_from_ns_;
        // The inverse of paced_ns, rounded up: at a pace of 800'000'000, 4 emulated ns take 5 host
        // ns.
        return offset + pace_from_ns_ + static_cast<std::int64_t>((paced * ppb + pace_ppb_ - 1) / pace_ppb_);
    }
    const Ticks base = retrace_start(refreshes_);
    const Ticks needed = t - base;
    // Beyond this refresh: the next one wakes the sleeper (this is only a bound, should it not come).
    if (needed >= ticks_per_frame - 1) return std::max(host_ns, offset + last_refresh_ns_) + 2 * period_ns_;
    const std::int64_t after = static_cast<std::int64_t>(
        (static_cast<__int128>(needed) * period_ns_ + ticks_per_frame - 1) / ticks_per_frame);
    return offset + last_refresh_ns_ + after;
}

bool HostClock::advance(Ticks t)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (paused_at_ns_ >= 0) return false;
    floor_ = std::max(floor_, t);
    return true;
}

Ticks HostClock::lead(std::int64_t host_ns) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::max<Ticks>(0, floor_ - host_based(host_ns));
}

void HostClock::set_pace(double correction, std::int64_t host_ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (host_pacing_ || !(correction > -0.5 && correction < 0.5)) return;
    const std::int64_t at = running_ns(host_ns);
    if (at < pace_from_ns_) return;   // an older host time than the last pace's
    // The emulated time under the old pace must be taken before its starting point and rate are
    // replaced, or the clock would jump here.
    paced_from_ns_ = paced_ns(at);
    pace_from_ns_ = at;
    pace_ppb_ = std::llround(static_cast<double>(ppb) / (1 + correction));
}

void HostClock::pause(std::int64_t host_ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A second pause keeps the first one's time, so resume takes the whole stop out.
    if (paused_at_ns_ < 0) paused_at_ns_ = host_ns;
}

void HostClock::resume(std::int64_t host_ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (paused_at_ns_ < 0) return;
    paused_total_ns_ += std::max<std::int64_t>(0, host_ns - paused_at_ns_);
    paused_at_ns_ = -1;
}

bool HostClock::paused() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return paused_at_ns_ >= 0;
}

void HostClock::host_refresh(std::int64_t host_ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (paused_at_ns_ >= 0) return;
    ++refreshes_;
    last_refresh_ns_ = host_ns - start_ns_ - paused_total_ns_;
}

void HostClock::set_refresh_period(std::int64_t ns)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The period is a divisor in host_based, so zero or less leaves the old value.
    if (ns > 0) period_ns_ = ns;
}

std::int64_t HostClock::refresh_period() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return period_ns_;
}

std::int64_t HostClock::refreshes() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return refreshes_;
}

std::int64_t host_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
