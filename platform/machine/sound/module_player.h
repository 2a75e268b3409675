// MiniMod, the module player of the virtual PC, on libxmp: the calls the program makes, from its
// main flow; the player plays from the timer's ticks as the sound output's source.
#pragma once

#include <cstdint>
#include <string>

// Device numbers: 0 PC speaker, 1-6 and 8-14 printer-port converters (never present here),
// 7 Sound Blaster, 15 no sound.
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

// The player as the sound output's source (a fresh machine: nothing playing, no card found).
void module_player_attach();
// Is a module playing? (For tests; takes the output's lock.)
bool module_player_playing();
