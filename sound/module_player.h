// The module player interface: MiniMod, which plays a 4-channel ProTracker module in the
// background from the timer interrupt.
#pragma once

#include <cstdint>
#include <string>

// Once, before the other calls: looks for the Sound Blaster and the printer ports.
void player_init();
// Reads the module file into memory and starts it on sound_device (low byte; a device not found
// is replaced by the next one there). music_status: 0 playing, 1 file not opened or read,
// 2 already playing, 4 out of memory. ignore_volume_slides 1 ignores effect A. song_end_mode 4
// loops from the first position; 1 stops at the end of the first pattern; 2 plays once ignoring
// backward position jumps; others play once.
void player_start(std::uint16_t& music_status, std::uint16_t sound_device, std::uint16_t mix_rate,
                  std::uint16_t ignore_volume_slides, std::uint16_t song_end_mode, const std::string& module_file_name);
// Levels 0..255 (low bytes) of channels 1..4; a channel takes its level at its next note with a
// sample number or volume command.
void player_set_volumes(std::uint16_t level1, std::uint16_t level2, std::uint16_t level3, std::uint16_t level4);
// While playing: ends the output and frees the module.
void player_stop();
