// The Sound Blaster probe: is there a card at base port 0x220?
#pragma once

#include <cstdint>

// Reads of the data port the probe made (1..101), and the last byte read.
extern std::uint8_t probe_count;
extern std::uint8_t probe_value;

// Resets the DSP at 0x220 and reads its data port until it presents 0xAA, at most 101 times:
// sound_device becomes 7 (Sound Blaster) if it did, else 0 (PC speaker). Hides the text cursor.
void detect_sound_blaster(std::uint16_t& sound_device);
