#include "platform/sound_queue/sound_queue.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::size_t ring_capacity = 1u << 16;   // 1.8 s at 36 kHz
// Samples handed to the resampler at a time: what it holds stays small, so the queue's fill
// measures the sound not yet played.
constexpr std::size_t input_step = 16;
// The correction follows the fill's error (250 ppm for 1 ms) and its integral, which holds the
// fill at its target when the device's rate is off: a loop critically damped, settling in half a
// minute, whose pitch changes (a fraction of a cent) nobody hears.
constexpr double correction_per_second = 0.25;
constexpr double correction_per_second2 = correction_per_second * correction_per_second / 4;
// The share of each new fill measure in the smoothed error: the device's requests come
// unevenly, so about three seconds of them.
constexpr double error_smoothing = 0.007;
// The device's start takes this long to settle (seconds).
constexpr double settle_seconds = 2;
// The fill to hold: one device request, and 20 ms for the device's and the program's uneven
// timing; a fill 150 ms over it is cut back at once.
constexpr double margin_seconds = 0.020, excess_seconds = 0.150;
// Where the settling leaves the fill at most this far off while sound plays, the pace's
// correction takes it out over a few seconds instead of a skip or a rest the listener would hear.
constexpr double steer_out_seconds = 0.005;

} // namespace

SoundQueue::~SoundQueue() { close(); }

bool SoundQueue::open(int source_rate, int device_rate, int device_frames, bool clocked, int (*catch_up)(),
                      void (*pace)(double correction), void (*pull)(float* out, int frames), std::string& why)
{
    close();
    // Clocked at the source's own rate the sound passes unchanged; anything else is converted.
    if (!clocked || device_rate != source_rate) {
        int error = 0;
        resampler_ = src_callback_new(resampler_input, SRC_SINC_FASTEST, 1, &error, this);
        if (!resampler_) {
            why = std::string("libsamplerate: ") + src_strerror(error);
            return false;
        }
    }
    source_rate_ = source_rate;
    device_rate_ = device_rate;
    clocked_ = clocked;
    catch_up_ = catch_up;
    pace_ = pace;
    pull_ = pull;
    target_ = (static_cast<double>(device_frames) / device_rate + margin_seconds) * source_rate;
    excess_ = excess_seconds * source_rate;
    priming_ = true;
    settle_left_ = settle_count_ = 0;
    settle_sum_ = 0;
    rest_frames_ = 0;
    resumed_ = false;
    dropped_seen_ = 0;
    mean_error_ = drift_ = correction_ = correction_min_ = correction_max_ = 0;
    last_fill_ = 0;
    fill_sum_ = 0;
    fill_count_ = 0;
    requests_ = underruns_ = resyncs_ = 0;
    std::lock_guard<std::mutex> guard(lock_);
    ring_.assign(ring_capacity, 0.0f);
    read_ = fill_ = 0;
    dropped_ = skipped_ = late_start_ = 0;
    heard_ = taken_ = false;
    open_ = clocked;
    ready_ = true;
    return true;
}

void SoundQueue::close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
    }
    if (resampler_) src_delete(resampler_);
    resampler_ = nullptr;
    ready_ = false;
}

void SoundQueue::write(const float* samples, int frames)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_ || frames <= 0) return;
    std::size_t n = static_cast<std::size_t>(frames);
    if (n > ring_capacity) {
        // More than the ring holds: only its last part can stay.
        discard_ring_locked(fill_);
        discard_locked(samples, n - ring_capacity);
        samples += n - ring_capacity;
        n = ring_capacity;
    }
    // Full: the device has stood still for long; the oldest sound goes.
    if (fill_ + n > ring_capacity) discard_ring_locked(fill_ + n - ring_capacity);
    const std::size_t at = (read_ + fill_) % ring_capacity;
    const std::size_t first = std::min(n, ring_capacity - at);
    std::memcpy(ring_.data() + at, samples, first * sizeof(float));
    std::memcpy(ring_.data(), samples + first, (n - first) * sizeof(float));
    fill_ += n;
}

std::size_t SoundQueue::queued()
{
    std::lock_guard<std::mutex> guard(lock_);
    return fill_;
}

// Whether all the queue holds is the rest level, and no sound has left it yet: the music has not begun.
bool SoundQueue::silent_locked() const
{
    if (heard_) return false;
    for (std::size_t i = 0; i < fill_; ++i)
        if (ring_[(read_ + i) % ring_capacity] != 0.0f) return false;
    return true;
}

// Samples that reach the device.
void SoundQueue::played_locked(const float* samples, std::size_t count)
{
    if (count == 0) return;
    taken_ = true;
    if (!heard_) heard_ = std::any_of(samples, samples + count, [](float x) { return x != 0.0f; });
}

// Samples that leave unplayed, in order: the rest level before any sound is skipped silence, all
// else sound cut; before the device took anything, all of it the late start's.
void SoundQueue::discard_locked(const float* samples, std::size_t count)
{
    std::size_t silent = 0;
    if (!heard_) {
        while (silent < count && samples[silent] == 0.0f) ++silent;
        heard_ = silent < count;
    }
    skipped_ += silent;
    dropped_ += count - silent;
    if (!taken_) late_start_ += count;
}

void SoundQueue::discard_ring_locked(std::size_t count)
{
    count = std::min(count, fill_);
    const std::size_t first = std::min(count, ring_capacity - read_);
    discard_locked(ring_.data() + read_, first);
    discard_locked(ring_.data(), count - first);
    read_ = (read_ + count) % ring_capacity;
    fill_ -= count;
}

void SoundQueue::drop(std::size_t count)
{
    std::lock_guard<std::mutex> guard(lock_);
    discard_ring_locked(count);
}

long SoundQueue::resampler_input(void* self, float** data)
{
    auto& q = *static_cast<SoundQueue*>(self);
    *data = q.input_;
    if (!q.clocked_) {
        q.pull_(q.input_, pull_chunk);
        return pull_chunk;
    }
    std::lock_guard<std::mutex> guard(q.lock_);
    const std::size_t n = std::min({q.fill_, input_step, ring_capacity - q.read_});
    if (n == 0) {
        // The queue ran dry within a request: silence, never no input (on which libsamplerate
        // would end the stream).
        q.starved_ = true;
        std::fill(q.input_, q.input_ + input_step, 0.0f);
        return static_cast<long>(input_step);
    }
    std::memcpy(q.input_, q.ring_.data() + q.read_, n * sizeof(float));
    q.played_locked(q.input_, n);
    q.read_ = (q.read_ + n) % ring_capacity;
    q.fill_ -= n;
    return static_cast<long>(n);
}

void SoundQueue::steer(std::size_t fill, double seconds)
{
    const double error = (static_cast<double>(fill) - target_) / source_rate_;
    mean_error_ += error_smoothing * (error - mean_error_);
    const double limit = max_correction_ppm * 1e-6;
    drift_ = std::clamp(drift_ + correction_per_second2 * mean_error_ * seconds, -limit, limit);
    correction_ = std::clamp(correction_per_second * mean_error_ + drift_, -limit, limit);
    correction_min_ = std::min(correction_min_, correction_);
    correction_max_ = std::max(correction_max_, correction_);
    if (pace_) pace_(correction_);
}

// The queue's next samples as they are, up to frames; how many there were.
long SoundQueue::pass(float* out, int frames)
{
    std::lock_guard<std::mutex> guard(lock_);
    const std::size_t n = std::min(fill_, static_cast<std::size_t>(frames));
    const std::size_t first = std::min(n, ring_capacity - read_);
    std::memcpy(out, ring_.data() + read_, first * sizeof(float));
    std::memcpy(out + first, ring_.data(), (n - first) * sizeof(float));
    played_locked(out, n);
    read_ = (read_ + n) % ring_capacity;
    fill_ -= n;
    return static_cast<long>(n);
}

// The clocked queue before the resampler takes from it; false when this request gets only silence.
bool SoundQueue::hold(int frames)
{
    const std::size_t ahead = catch_up_ ? static_cast<std::size_t>(std::max(0, catch_up_())) : 0;
    std::size_t fill = queued();
    fill = fill > ahead ? fill - ahead : 0;
    last_fill_ = fill;
    if (priming_) {
        if (static_cast<double>(fill) < target_) return false;
        priming_ = false;
        settle_left_ = std::max(1, static_cast<int>(settle_seconds * device_rate_ / frames));
        settle_sum_ = 0;
        settle_count_ = 0;
    }
    if (resumed_) {
        // A pause: the device played out what it held while the clock stood, so the sound goes on
        // that much ahead; a rest as long puts it back.
        resumed_ = false;
        const double off = static_cast<double>(fill) - target_;
        if (off < 0 && settle_left_ == 0) rest_frames_ = std::lround(-off * device_rate_ / source_rate_);
    }
    if (static_cast<double>(fill) > target_ + excess_) {
        // The device stood still (or the host did, or the device came up late) while the clock
        // went on: a resync where that cut sound (a full queue may have cut some already).
        drop(fill - static_cast<std::size_t>(target_));
        fill = static_cast<std::size_t>(target_);
        mean_error_ = 0;
        if (dropped() > dropped_seen_) ++resyncs_;
    }
    dropped_seen_ = dropped();
    if (settle_left_ > 0) {
        settle_sum_ += static_cast<double>(fill);
        ++settle_count_;
        if (--settle_left_ == 0) settled(settle_sum_ / settle_count_ - target_);
        return true;
    }
    fill_sum_ += static_cast<double>(fill);
    ++fill_count_;
    steer(fill, static_cast<double>(frames) / device_rate_);
    return true;
}

// The settling's end: the fill off its target by off samples on average.
void SoundQueue::settled(double off)
{
    bool silent;
    {
        std::lock_guard<std::mutex> guard(lock_);
        silent = silent_locked();
    }
    mean_error_ = 0;
    if (!silent && std::fabs(off) <= steer_out_seconds * source_rate_) {
        // Sound plays: a small offset is steered out rather than heard as a skip or a rest.
        mean_error_ = off / source_rate_;
    } else if (off > 0) {
        drop(static_cast<std::size_t>(off));
        dropped_seen_ = dropped();
    } else {
        rest_frames_ = std::lround(-off * device_rate_ / source_rate_);
    }
}

std::uint64_t SoundQueue::dropped() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

void SoundQueue::take(float* out, int frames, bool paused)
{
    ++requests_;
    if (paused) resumed_ = true;
    if (!ready_ || paused || (clocked_ && !hold(frames))) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    int from = 0;
    if (rest_frames_ > 0) {
        from = static_cast<int>(std::min<long>(rest_frames_, frames));
        rest_frames_ -= from;
        std::fill(out, out + from, 0.0f);
    }
    const double ratio = static_cast<double>(device_rate_) / source_rate_;
    // What the request takes from the queue, with the resampler's read-ahead.
    const double needed = resampler_ ? (frames - from) / ratio + 2 * input_step + 64 : frames - from;
    if (clocked_ && static_cast<double>(queued()) < needed) {
        // The device asks for sound the queue does not hold.
        ++underruns_;
        std::fill(out + from, out + frames, 0.0f);
        priming_ = true;
        return;
    }
    starved_ = false;
    const long got = from + (resampler_ ? std::max(0L, src_callback_read(resampler_, ratio, frames - from, out + from))
                                        : pass(out + from, frames - from));
    if (got < frames) std::fill(out + got, out + frames, 0.0f);
    if (starved_ || got < frames) {
        ++underruns_;
        priming_ = true;
    }
}

SoundQueue::Stats SoundQueue::stats() const
{
    Stats s;
    s.requests = requests_;
    s.underruns = underruns_;
    s.resyncs = resyncs_;
    s.target_ms = source_rate_ > 0 ? 1000 * target_ / source_rate_ : 0;
    s.fill_ms = source_rate_ > 0 && fill_count_ > 0 ? 1000 * fill_sum_ / fill_count_ / source_rate_ : 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto ms = [&](std::uint64_t samples) {
            return source_rate_ > 0 ? 1000.0 * static_cast<double>(samples) / source_rate_ : 0;
        };
        s.dropped_ms = ms(dropped_);
        s.late_start_ms = ms(late_start_);
        s.skipped_silence_ms = ms(skipped_);
    }
    s.correction_ppm = 1e6 * correction_;
    s.correction_min_ppm = 1e6 * correction_min_;
    s.correction_max_ppm = 1e6 * correction_max_;
    return s;
}

void DevicePace::reset(int rate)
{
    *this = DevicePace{};
    rate_ = rate;
}

void DevicePace::request(double seconds, int frames)
{
    // Before the run is steady, a gap of more than two request periods starts it anew.
    if (!any_ || (!steady_ && rate_ > 0 && seconds - last_ > 2.0 * frames / rate_)) {
        reset(rate_);
        start_ = seconds;
    }
    const double t = seconds - start_;
    n_ += 1;
    sum_t_ += t;
    sum_f_ += asked_;
    sum_tt_ += t * t;
    sum_tf_ += t * asked_;
    asked_ += frames;
    steady_ = steady_ || n_ >= steady_requests;
    any_ = true;
    last_ = seconds;
}

// The slope of the frames asked over time: a burst at the start moves the line, not its slope.
double DevicePace::pace() const
{
    const double d = n_ * sum_tt_ - sum_t_ * sum_t_;
    return steady_ && d > 0 ? (n_ * sum_tf_ - sum_t_ * sum_f_) / d : 0;
}
