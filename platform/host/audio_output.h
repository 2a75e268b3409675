// The host's audio device (SDL2), fed from the virtual PC's sound output through a SoundQueue
// (platform/host/sound_queue.h: libsamplerate, and for a clocked source the queue whose fill keeps
// the device at the emulated clock's pace) on SDL's audio thread.
#pragma once

#include "platform/host/backend.h"

// Open the device (48 kHz, about 20 ms of buffering); callbacks run on the audio thread. When the
// host has no audio device, says so in one line on standard error and returns false.
bool host_audio_open(const HostSoundSource& source);
// Clocked: the next frames samples of the sound (-1..1), in order. Nothing while not open.
void host_audio_write(const float* samples, int frames);
// Silence on the device while muted; the sound is still taken, so time goes on.
void host_audio_mute(bool muted);
// Stop the audio thread and close the device (nothing when not open). With a trace, event
// audio_output tells the callbacks, the underruns and how the queue was held.
void host_audio_close();
