#include "platform/host/audio_output.h"

#include "platform/host/hotkeys.h"
#include "platform/trace.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

SDL_AudioDeviceID device = 0;
HostSoundSource source;
SRC_STATE* resampler = nullptr;
std::atomic<bool> muted{false};
int device_rate = 0;

// The queue of clocked samples: written under the sound's lock, read on the audio thread.
std::mutex queue_lock;
std::vector<float> queue;          // a ring of queue_capacity samples
constexpr std::size_t queue_capacity = 1u << 16;   // 1.8 s at 36 kHz
std::size_t queue_read = 0, queue_fill = 0;
bool queue_open = false;

// The audio thread's own state.
std::uint32_t callbacks = 0, underruns = 0, resyncs = 0;
std::uint64_t dropped = 0;         // samples left out: the device stood still while the clock ran
double buffer_seconds = 0;
double target = 0;                 // the queue's fill to hold (samples)
double excess = 0;                 // a fill this far over the target is cut back at once
// The sound (re)starts: first the queue fills to its target (priming), then for a while the
// device settles into its pace unsteered (settle_left callbacks), and where the fill came to
// then is brought to the target at once, by a short skip or a short rest.
bool priming = true;
int settle_left = 0;
double settle_sum = 0;
int settle_count = 0;
long rest_frames = 0;              // device frames of silence still to give, taking nothing
double mean_error = 0;             // the fill's smoothed distance from the target (seconds)
double drift = 0;                  // the integral's part of the correction
double correction = 0;             // of the ratio: > 0 takes the samples faster
double correction_min = 0, correction_max = 0;
float input[host_audio_chunk];     // what the resampler reads from
// The device's pace: frames asked after the first call, and the times of the first and last.
Uint64 first_call = 0, last_call = 0;
std::uint64_t frames_asked = 0;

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

std::size_t queued()
{
    std::lock_guard<std::mutex> guard(queue_lock);
    return queue_fill;
}

void drop_queued(std::size_t count)
{
    std::lock_guard<std::mutex> guard(queue_lock);
    count = std::min(count, queue_fill);
    queue_read = (queue_read + count) % queue_capacity;
    queue_fill -= count;
    dropped += count;
}

// libsamplerate asks for input: a small part at a time, so what it holds stays small and the
// queue's fill measures the sound not yet played.
long resampler_input(void*, float** data)
{
    *data = input;
    if (!source.clocked) {
        source.pull(input, host_audio_chunk);
        return host_audio_chunk;
    }
    std::lock_guard<std::mutex> guard(queue_lock);
    const std::size_t n = std::min<std::size_t>({queue_fill, 16, queue_capacity - queue_read});
    std::memcpy(input, queue.data() + queue_read, n * sizeof(float));
    queue_read = (queue_read + n) % queue_capacity;
    queue_fill -= n;
    return static_cast<long>(n);
}

// How much faster than nominal to take the samples, from the queue's fill; seconds since the last.
void steer(std::size_t fill, double seconds)
{
    const double error = (static_cast<double>(fill) - target) / source.rate;
    mean_error += error_smoothing * (error - mean_error);
    const double limit = host_audio_max_correction_ppm * 1e-6;
    drift = std::clamp(drift + correction_per_second2 * mean_error * seconds, -limit, limit);
    correction = std::clamp(correction_per_second * mean_error + drift, -limit, limit);
    correction_min = std::min(correction_min, correction);
    correction_max = std::max(correction_max, correction);
}

// The clocked queue before the resampler takes from it; false when this call gives only silence.
bool hold_queue(int frames)
{
    source.catch_up();
    std::size_t fill = queued();
    if (priming) {
        if (static_cast<double>(fill) < target) return false;
        priming = false;
        settle_left = static_cast<int>(settle_seconds * device_rate / frames);
        settle_sum = 0;
        settle_count = 0;
    }
    if (static_cast<double>(fill) > target + excess) {
        // The device stood still (or the host did) while the clock went on.
        ++resyncs;
        drop_queued(fill - static_cast<std::size_t>(target));
        fill = static_cast<std::size_t>(target);
        mean_error = 0;
    }
    if (settle_left > 0) {
        settle_sum += static_cast<double>(fill);
        ++settle_count;
        if (--settle_left == 0) {
            const double off = settle_sum / settle_count - target;
            if (off > 0)
                drop_queued(static_cast<std::size_t>(off));
            else
                rest_frames = std::lround(-off * device_rate / source.rate);
            mean_error = 0;
        }
        return true;
    }
    steer(fill, static_cast<double>(frames) / device_rate);
    return true;
}

void fill(void*, Uint8* bytes, int length)
{
    ++callbacks;
    auto* out = reinterpret_cast<float*>(bytes);
    const int frames = length / static_cast<int>(sizeof(float));
    const Uint64 now = SDL_GetPerformanceCounter();
    if (first_call == 0)
        first_call = now;
    else
        frames_asked += static_cast<std::uint64_t>(frames);
    last_call = now;
    // Paused, the emulated clock stands and so does the music: nothing is taken.
    if (host_paused() || (source.clocked && !hold_queue(frames))) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    int from = 0;
    if (rest_frames > 0) {
        from = static_cast<int>(std::min<long>(rest_frames, frames));
        rest_frames -= from;
        std::fill(out, out + from, 0.0f);
    }
    const double ratio = static_cast<double>(device_rate) / (source.rate * (1 + correction));
    const long got = from + std::max(0L, src_callback_read(resampler, ratio, frames - from, out + from));
    if (got < frames) {
        // The device asked for sound the queue did not hold.
        ++underruns;
        std::fill(out + got, out + frames, 0.0f);
        src_reset(resampler);
        priming = true;
    }
    if (muted.load(std::memory_order_relaxed)) std::fill(out, out + frames, 0.0f);
}

// While SDL looks for a device, its back-ends (ALSA above all) write their own complaints on
// standard error; they are held back, and one line says what came of it.
class QuietStandardError {
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, 2);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

// Opens the device and the resampler that feeds it; on failure, why.
bool open_device(std::string& why)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 1024;  // 21 ms at 48 kHz
    want.callback = fill;
    SDL_AudioSpec have{};
    // SDL converts format and channels for the device when they differ; the rate is ours to meet.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    int error = 0;
    resampler = src_callback_new(resampler_input, SRC_SINC_FASTEST, 1, &error, nullptr);
    if (!resampler) {
        why = std::string("libsamplerate: ") + src_strerror(error);
        SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    device_rate = have.freq;
    buffer_seconds = static_cast<double>(have.samples) / have.freq;
    // One device buffer, and 20 ms for the audio thread's and the program's uneven timing.
    target = (buffer_seconds + 0.020) * source.rate;
    excess = 0.150 * source.rate;
    callbacks = underruns = resyncs = 0;
    dropped = frames_asked = 0;
    first_call = last_call = 0;
    priming = true;
    settle_left = 0;
    rest_frames = 0;
    mean_error = drift = correction = correction_min = correction_max = 0;
    return true;
}

} // namespace

bool host_audio_open(const HostSoundSource& from)
{
    source = from;
    std::string why;
    bool opened;
    {
        QuietStandardError quiet;
        opened = open_device(why);
    }
    if (!opened) {
        std::fprintf(stderr, "No audio device on this host (%s); the intro goes on without sound.\n", why.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        queue.assign(queue_capacity, 0.0f);
        queue_read = queue_fill = 0;
        queue_open = source.clocked;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void host_audio_write(const float* samples, int frames)
{
    std::lock_guard<std::mutex> guard(queue_lock);
    if (!queue_open) return;
    for (int i = 0; i < frames; ++i) {
        if (queue_fill == queue_capacity) {
            // Full: the device has stood still for long; the oldest sound goes.
            queue_read = (queue_read + 1) % queue_capacity;
            --queue_fill;
            ++dropped;
        }
        queue[(queue_read + queue_fill) % queue_capacity] = samples[i];
        ++queue_fill;
    }
}

void host_audio_mute(bool mute) { muted = mute; }

void host_audio_close()
{
    if (device == 0) return;
    SDL_CloseAudioDevice(device);
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        queue_open = false;
    }
    if (trace_enabled())
        TraceEvent("audio_output")
            .field("driver", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "")
            .field("clocked", source.clocked)
            .field("device_rate", device_rate)
            .field("device_pace", last_call > first_call ? static_cast<double>(frames_asked) *
                                      static_cast<double>(SDL_GetPerformanceFrequency()) /
                                      static_cast<double>(last_call - first_call) : 0.0)
            .field("callbacks", callbacks)
            .field("underruns", underruns)
            .field("buffer_ms", 1000 * buffer_seconds)
            .field("queue_target_ms", 1000 * target / source.rate)
            .field("resyncs", resyncs)
            .field("dropped_ms", 1000.0 * static_cast<double>(dropped) / source.rate)
            .field("correction_ppm", 1e6 * correction)
            .field("correction_min_ppm", 1e6 * correction_min)
            .field("correction_max_ppm", 1e6 * correction_max)
            .emit();
    device = 0;
    src_delete(resampler);
    resampler = nullptr;
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
