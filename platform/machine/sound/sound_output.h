// The sound output of the virtual PC: the timer's ticks while the player runs, the devices that
// shape the player's samples (Sound Blaster, PC speaker), and where the sound goes: the host's
// device through the door, and the taps (the WAV file, recordings, the page).
//
// The timer ticks 1,193,182 / 132 = 9,039.3 times a second while the player runs; at each tick the
// player hands one mixed 8-bit sample to the device. Headless the ticks follow the virtual clock;
// in a window the host's audio thread takes them as the device needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/machine/clock.h"

// The PC's timer: 1,193,182 counts a second; the output clock ticks every 132 counts.
constexpr std::int64_t pit_hz = 1'193'182;
constexpr int output_divisor = 132;
// The output's samples a second in whole numbers, as the WAV file and recordings give it.
constexpr int output_sample_rate = 9039;
// The host's device hears four sub-samples per tick: 36,157 Hz.
constexpr int output_sub_samples = 4;
constexpr int output_host_rate = 36157;

// Where the player's samples go.
enum class OutputDevice { none, speaker, blaster };

struct SoundBlock {
    OutputDevice device = OutputDevice::none;
    // Timer counts per player sample: the PC speaker's number of pulse widths.
    int timer_divisor = output_divisor;
};

// What feeds the output: one 8-bit unsigned sample per tick of the output clock, 128 the rest
// level. Called with the output's lock held.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual SoundBlock take(std::uint8_t* samples, int count) = 0;
    virtual bool playing() const = 0;
    // Platform end: stop, free, and forget the card and the levels.
    virtual void reset() = 0;
};
// The source the output plays (the module player registers itself); null: silence.
void sound_output_set_source(TickSource* source);

// Guards the source and the output: the program flow and the host's audio thread both get here.
std::mutex& sound_output_lock();
// Bring the output up to the emulated present before the source changes (the clock's own pace:
// not when the host's device pulls). Caller holds the lock.
void sound_output_catch_up_locked();

// The emulated output as it is made: the samples of the WAV file (8-bit unsigned, one per tick),
// the first of them due at emulated time at. Called with the output's lock held, on the program
// flow or the host's audio thread.
using SoundTap = void (*)(const std::uint8_t* samples, std::size_t count, Ticks at);
void sound_output_add_tap(SoundTap tap);
void sound_output_remove_tap(SoundTap tap);

// A fresh machine: the output on the clock.
void sound_output_attach();
// The platform's start: the host's device opened through the door (after its display).
void sound_output_open_device();
// Platform end: the sound made up to the present, the host's device closed, the source reset.
// Afterwards the output is as before its start.
void sound_output_shutdown();
