// The host's audio device (SDL2), fed from the virtual PC's sound output and resampled to the
// device's rate by libsamplerate on SDL's audio thread.
//
// clocked: the sound is made as the emulated clock moves (host_audio_write) and waits in a queue
//          for the device. The queue's fill, measured at each of the device's requests once the
//          sound is made up to the present, is steered toward its target by a slow correction of
//          the resampling ratio (at most max_correction_ppm): the device plays the samples exactly
//          as fast as the emulated clock makes them, whatever its own rate, so the music never
//          drifts from the picture. A request the queue cannot fill is an underrun: the rest is
//          silence and the queue fills to its target again before the sound goes on.
// free:    the device's own clock sets the pace (host pacing, whose emulated clock does not keep
//          real time): the samples are made whenever the device needs them.
#pragma once

#include "platform/host/backend.h"

// Frames asked of pull at a time: a multiple of four.
constexpr int host_audio_chunk = 256;
// The largest correction of the resampling ratio (parts per million).
constexpr double host_audio_max_correction_ppm = 500;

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
