#include "platform/host/audio_output.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

SDL_AudioDeviceID device = 0;
SDL_AudioStream* stream = nullptr;
void (*source)(float*, int) = nullptr;

void fill(void*, Uint8* out, int length)
{
    float chunk[host_audio_chunk];
    while (SDL_AudioStreamAvailable(stream) < length) {
        source(chunk, host_audio_chunk);
        if (SDL_AudioStreamPut(stream, chunk, sizeof chunk) != 0) break;
    }
    const int got = SDL_AudioStreamGet(stream, out, length);
    if (got < length) std::memset(out + (got > 0 ? got : 0), 0, static_cast<std::size_t>(length - (got > 0 ? got : 0)));
}

void no_sound(const char* why)
{
    std::fprintf(stderr, "No audio device on this host (%s); the intro goes on without sound.\n", why);
}

} // namespace

bool host_audio_open(int source_rate, void (*pull)(float* out, int frames))
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        no_sound(SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 1024;  // 21 ms at 48 kHz
    want.callback = fill;
    SDL_AudioSpec have{};
    source = pull;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                     SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        no_sound(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    stream = SDL_NewAudioStream(AUDIO_F32SYS, 1, source_rate, have.format, have.channels, have.freq);
    if (!stream) {
        no_sound(SDL_GetError());
        SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void host_audio_close()
{
    if (device == 0) return;
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_FreeAudioStream(stream);
    stream = nullptr;
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
