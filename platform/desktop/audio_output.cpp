/*
 * Feeds the host's sound device through SDL. Opening chooses a rate and buffer size, opens the
 * device paused, builds the queue from what SDL actually granted, and then starts playback. From
 * there SDL's audio thread calls fill, which takes samples from the queue. The device, the queue
 * and the pace measurement are shared by these functions, so the queue must exist before the
 * device runs and may be closed only after the device has stopped.
 */
#include "platform/desktop/audio_output.h"

#include "platform/host_keys/host_keys.h"
#include "platform/sound_queue/sound_queue.h"
#include "platform/machine/trace.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace {

// 0 means no open device; SDL never returns it for a successful open.
SDL_AudioDeviceID device = 0;
SoundQueue queue;
bool clocked = false;
// Set by the caller and read on SDL's audio thread. Relaxed order is enough for the read, as no
// other data depends on the flag.
std::atomic<bool> muted{false};
int device_rate = 0;
double buffer_seconds = 0;
// The device's pace, from when it really runs.
DevicePace pace;

void fill(void*, Uint8* bytes, int length)
{
    auto* out = reinterpret_cast<float*>(bytes);
    // The format is mono float, so one frame is a single 4-byte sample.
    const int frames = length / static_cast<int>(sizeof(float));
    pace.request(static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency()),
                 frames);
    // Paused, the emulated clock stands and so does the music: nothing is taken.
    queue.take(out, frames, host_paused());
    // Silence is written after the samples are taken, so the queue keeps moving and the sound
    // resumes at the present place when unmuted.
    if (muted.load(std::memory_order_relaxed)) std::fill(out, out + frames, 0.0f);
}

// While SDL looks for a device, its back-ends (ALSA above all) write their own complaints on
// standard error; they are held back, and one line says what came of it.
class QuietStandardError {
public:
    QuietStandardError()
    {
        // Text already buffered must reach the real standard error before descriptor 2 is
        // redirected.
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Redirects only when the original was saved, since it could not be restored otherwise.
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError()
    {
        // Flushes while descriptor 2 still points at the null device, so held-back complaints do
        // not appear after the restore.
        std::fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, 2);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor twice.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

// Opens the device and the queue that feeds it; on failure, why.
bool open_device(const AudioFeed& source, std::string& why)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = host_audio_device_rate(SDL_GetCurrentAudioDriver(), source.rate);
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(host_audio_device_frames(want.freq));
    want.callback = fill;
    SDL_AudioSpec have{};
    // SDL converts format and channels for the device when they differ; the rate is ours to meet.
    // The device starts paused: the queue is made first.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    // The queue is built for the granted rate and buffer size, which SDL may have changed from
    // those asked for.
    if (device != 0 &&
        queue.open(source.rate, have.freq, have.samples, source.clocked, source.catch_up, source.pace, source.pull,
                   why)) {
        device_rate = have.freq;
        buffer_seconds = static_cast<double>(have.samples) / have.freq;
        clocked = source.clocked;
        pace.reset(have.freq);
        return true;
    }
    // SDL's error is read before the cleanup below can replace it. If the device opened but the
    // queue failed, why was passed to queue.open and is left alone.
    if (device == 0) why = SDL_GetError();
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
}

} // namespace

// A source of 36157 Hz keeps its rate on the three drivers listed; elsewhere, or outside
// 8000..192000, the device is asked for 48000 and the queue bridges the difference.
int host_audio_device_rate(const char* driver, int source_rate)
{
    const std::string name = driver ? driver : "";
    const bool any_rate = name == "pulseaudio" || name == "pipewire" || name == "disk";
    return any_rate && source_rate >= 8000 && source_rate <= 192000 ? source_rate : 48000;
}

// Keeps the buffer near 21 ms, rounded to the nearest multiple of 64 and at least 64. 48000 gives
// 1024; 36157 gives 771, rounded to 768.
int host_audio_device_frames(int rate) { return std::max(64, (rate * 1024 / 48000 + 32) / 64 * 64); }

bool host_audio_open(const AudioFeed& source)
{
    std::string why;
    bool opened;
    {
        // The inner scope restores standard error before the failure message is printed; without
        // it that message would be lost too.
        QuietStandardError quiet;
        opened = open_device(source, why);
    }
    if (!opened) {
        std::fprintf(stderr, "No audio device on this host (%s); the intro goes on without sound.\n", why.c_str());
        return false;
    }
    // Starts the callbacks, now that the queue and the pace are ready.
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void host_audio_write(const float* samples, int frames) { queue.write(samples, frames); }

void host_audio_mute(bool mute) { muted = mute; }

void host_audio_close()
{
    // Makes closing harmless after a failed open or a second time.
    if (device == 0) return;
    // Returns once the callback can no longer run, so the figures below are final and the queue
    // can be closed without fill using it.
    SDL_CloseAudioDevice(device);
    if (trace_enabled()) {
        const SoundQueue::Stats s = queue.stats();
        // The driver's name has to be read while the audio subsystem is still up.
        TraceEvent("audio_output")
            .field("driver", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "")
            .field("clocked", clocked)
            .field("device_rate", device_rate)
            .field("device_pace", pace.pace())
            .field("callbacks", s.requests)
            .field("underruns", s.underruns)
            .field("buffer_ms", 1000 * buffer_seconds)
            .field("queue_target_ms", s.target_ms)
            .field("queue_fill_ms", s.fill_ms)
            .field("late_start_ms", s.late_start_ms)
            .field("skipped_silence_ms", s.skipped_silence_ms)
            .field("resyncs", s.resyncs)
            .field("dropped_ms", s.dropped_ms)
            .field("correction_ppm", s.correction_ppm)
            .field("correction_min_ppm", s.correction_min_ppm)
            .field("correction_max_ppm", s.correction_max_ppm)
            .emit();
    }
    device = 0;
    queue.close();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
