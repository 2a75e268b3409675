// The program-wide state the main sequence sets up and hands to the other parts.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/display.h"

// The colours captured from the registers, source of every fade.
extern Palette work_palette;

// The module player's settings, passed to player_start.
extern std::string module_file_name;
extern std::uint16_t mix_rate;
extern std::uint16_t ignore_volume_slides;
extern std::uint16_t song_end_mode;
// Written by player_start; never read.
extern std::uint16_t music_status;
