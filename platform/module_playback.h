// Inside the platform: what MiniMod hands the timer's output side, and the lock they share.
#pragma once

#include <cstdint>
#include <mutex>

// Guards the player and the sound output: the program flow and the host's audio thread both get
// here. Held by whoever changes the player's state or makes samples.
std::mutex& audio_lock();

// Where the player's samples go.
enum class OutputDevice { none, speaker, blaster };

struct PlaybackBlock {
    OutputDevice device = OutputDevice::none;
    // Timer ticks of 1/1,193,182 s per player sample: the PC speaker's number of pulse widths.
    int timer_divisor = 132;
};

// The next count samples of the player's output, one per tick of the output clock
// (1,193,182 / 132 Hz): 8-bit unsigned, 128 the rest level. Caller holds audio_lock. When nothing
// plays, the device is none and the samples are 128.
PlaybackBlock playback_take(std::uint8_t* samples, int count);

// Is a module playing? Caller holds audio_lock.
bool playback_playing();

// Headless and without host audio: bring the output up to the emulated present before the player
// changes. Caller holds audio_lock.
void audio_catch_up_locked();

// Platform end: stop, free, and forget the card and the levels. Caller holds audio_lock.
void playback_reset_locked();
