// The host's audio device (SDL2), fed from the virtual PC's sound output on SDL's audio thread.
#pragma once

// Frames asked of pull at a time: a multiple of four.
constexpr int host_audio_chunk = 256;

// Open the device (48 kHz, about 20 ms of buffering) for a mono source at source_rate; SDL's
// audio stream resamples it. pull(out, frames) makes frames source samples (-1..1) and runs on
// the audio thread. When the host has no audio device, says so in one line on standard error and
// returns false.
bool host_audio_open(int source_rate, void (*pull)(float* out, int frames));
// Silence on the device while muted; the source is still pulled, so time goes on.
void host_audio_mute(bool muted);
// Stop the audio thread and close the device (nothing when not open).
void host_audio_close();
