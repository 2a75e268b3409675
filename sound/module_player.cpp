/*
 * Passes each player call straight on to the minimod functions and keeps no state of its own.
 */
#include "sound/module_player.h"

#include "platform/machine/sound/module_player.h"

void player_init() { minimod_init(); }

// The result of minimod_start reaches the caller through music_status, which is overwritten
// whatever it held.
void player_start(std::uint16_t& music_status, std::uint16_t sound_device, std::uint16_t mix_rate,
                  std::uint16_t ignore_volume_slides, std::uint16_t song_end_mode, const std::string& module_file_name)
{
    music_status = minimod_start(sound_device, mix_rate, ignore_volume_slides, song_end_mode, module_file_name);
}

void player_set_volumes(std::uint16_t level1, std::uint16_t level2, std::uint16_t level3, std::uint16_t level4)
{
    minimod_set_volumes(level1, level2, level3, level4);
}

void player_stop() { minimod_stop(); }
