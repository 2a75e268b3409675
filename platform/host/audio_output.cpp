#include "platform/host/audio_output.h"

#include "platform/host/hotkeys.h"
#include "platform/trace.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

SDL_AudioDeviceID device = 0;
SDL_AudioStream* stream = nullptr;
void (*source)(float*, int) = nullptr;
std::atomic<bool> muted{false};
Uint8 silence = 0;  // the device format's rest level

// Late calls of the audio thread: a call that comes more than half a buffer after its buffer
// should have been played out means the device ran dry.
std::uint32_t callbacks = 0, underruns = 0;
Uint64 last_call = 0;
double buffer_seconds = 0;

void count_call()
{
    const Uint64 now = SDL_GetPerformanceCounter();
    if (last_call != 0 && static_cast<double>(now - last_call) / static_cast<double>(SDL_GetPerformanceFrequency()) >
                              1.5 * buffer_seconds)
        ++underruns;
    last_call = now;
    ++callbacks;
}

void fill(void*, Uint8* out, int length)
{
    count_call();
    // Paused, the emulated clock stands and so does the music: no ticks are taken.
    if (host_paused()) {
        std::memset(out, silence, static_cast<std::size_t>(length));
        return;
    }
    float chunk[host_audio_chunk];
    while (SDL_AudioStreamAvailable(stream) < length) {
        source(chunk, host_audio_chunk);
        if (SDL_AudioStreamPut(stream, chunk, sizeof chunk) != 0) break;
    }
    const int got = SDL_AudioStreamGet(stream, out, length);
    const int filled = got > 0 ? got : 0;
    if (filled < length) std::memset(out + filled, silence, static_cast<std::size_t>(length - filled));
    if (muted.load(std::memory_order_relaxed)) std::memset(out, silence, static_cast<std::size_t>(length));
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

// Opens the device and the stream that resamples into it; on failure, why.
bool open_device(int source_rate, std::string& why)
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
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                     SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    silence = have.silence;
    buffer_seconds = have.freq > 0 ? static_cast<double>(have.samples) / have.freq : 0;
    callbacks = underruns = 0;
    last_call = 0;
    if (device != 0) stream = SDL_NewAudioStream(AUDIO_F32SYS, 1, source_rate, have.format, have.channels, have.freq);
    if (device == 0 || !stream) {
        why = SDL_GetError();
        if (device != 0) SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

} // namespace

bool host_audio_open(int source_rate, void (*pull)(float* out, int frames))
{
    source = pull;
    std::string why;
    bool opened;
    {
        QuietStandardError quiet;
        opened = open_device(source_rate, why);
    }
    if (!opened) {
        std::fprintf(stderr, "No audio device on this host (%s); the intro goes on without sound.\n", why.c_str());
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void host_audio_mute(bool mute) { muted = mute; }

void host_audio_close()
{
    if (device == 0) return;
    SDL_CloseAudioDevice(device);
    if (trace_enabled())
        TraceEvent("audio_output").field("callbacks", callbacks).field("underruns", underruns)
            .field("buffer_ms", 1000 * buffer_seconds).emit();
    device = 0;
    SDL_FreeAudioStream(stream);
    stream = nullptr;
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
