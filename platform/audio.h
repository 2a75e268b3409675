// Sound of the virtual PC: MiniMod, the module player that plays from the timer interrupt; the
// output devices it feeds (Sound Blaster, PC speaker); and the host's audio.
//
// The timer ticks 1,193,182 / 132 = 9,039.3 times a second while the player runs; at each tick the
// player hands one mixed 8-bit sample to the device. Headless the ticks follow the virtual clock;
// in a window SDL's audio thread pulls them as the host's device needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/timing.h"

// The emulated clock has moved to now: headless, the sound is made up to here.
void audio_clock_advanced(Ticks now);
// Platform end: stop whatever plays, finish the WAV file and close the host's audio. Afterwards
// the sound is as at the platform's start (no card found, no levels set).
void audio_shutdown();

// The emulated output as it is made, for the host's recordings: the samples of the WAV file
// (8-bit unsigned, one per tick of 1,193,182 / 132 Hz), the first of them due at emulated time at.
// Called from the program flow (headless) or SDL's audio thread (window), with the sound's lock
// held. Null: none.
using AudioTap = void (*)(const std::uint8_t* samples, std::size_t count, Ticks at);
void audio_set_output_tap(AudioTap tap);
// While muted the host's device plays silence; the WAV file and the tap keep the sound.
void audio_set_host_muted(bool muted);

// MiniMod's calls. Device numbers: 0 PC speaker, 1-6 and 8-14 printer-port converters (never
// present here), 7 Sound Blaster, 15 no sound.
//
// Look for a Sound Blaster at base ports 0x210..0x260 (DSP reset, then 0xAA on the data port).
void minimod_init();
// Read the module file (name relative to the current directory) whole and start playing it.
// Returns the status: 0 playing, 1 file not opened or read (or no module in it), 2 already
// playing, 4 out of memory. song_end_mode: 4 loops from the first position, 1 stops after the
// first pattern, 2 plays once ignoring backward position jumps, others play once.
std::uint16_t minimod_start(std::uint16_t device, std::uint16_t mix_rate, std::uint16_t ignore_volume_slides,
                            std::uint16_t song_end_mode, const std::string& file_name);
// Channel levels 0..255 (low bytes); each applies from the channel's next note with a sample
// number or volume command.
void minimod_set_volumes(std::uint16_t level1, std::uint16_t level2, std::uint16_t level3, std::uint16_t level4);
// End the output and free the module; nothing when not playing.
void minimod_stop();
