// The host's audio device (SDL2), fed from the virtual PC's sound output through a SoundQueue
// (platform/sound_queue/sound_queue.h: for a clocked source the queue whose fill keeps the emulated clock
// at the device's pace; libsamplerate where the rates differ) on SDL's audio thread.
#pragma once

// What the device's thread calls: the queue's source of sound, and the clock it paces.
struct AudioFeed {
    int rate = 0;
    // Clocked: catch_up() makes the sound up to the present and tells how many of the samples
    // written lie ahead of host time; pace(correction) sets the emulated clock's pace to the
    // device's. Otherwise pull(out, frames) makes frames samples at the device's own pace.
    bool clocked = true;
    int (*catch_up)() = nullptr;
    void (*pace)(double correction) = nullptr;
    void (*pull)(float* out, int frames) = nullptr;
};

// Open the device (at host_audio_device_rate, about 21 ms of buffering); callbacks run on the
// audio thread. When the host has no audio device, says so in one line on standard error and
// returns false.
bool host_audio_open(const AudioFeed& source);
// The rate asked of SDL's audio driver for a source of source_rate: a sound server (PulseAudio,
// PipeWire) or a file takes any rate, so it gets the source's own and the sound passes unchanged
// (the server's own converter meets the hardware); any other driver gets 48 kHz (ALSA's plug layer would convert
// an odd rate by linear interpolation).
int host_audio_device_rate(const char* driver, int source_rate);
// The frames of each device request at rate: about 21 ms, a multiple of 64.
int host_audio_device_frames(int rate);
// Clocked: the next frames samples of the sound (-1..1), in order. Nothing while not open.
void host_audio_write(const float* samples, int frames);
// Silence on the device while muted; the sound is still taken, so time goes on.
void host_audio_mute(bool muted);
// Stop the audio thread and close the device (nothing when not open). With a trace, event
// audio_output tells the callbacks, the underruns and how the queue was held.
void host_audio_close();
