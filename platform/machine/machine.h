// The virtual PC as a whole: its configuration for a run, and a fresh machine.
#pragma once

#include <vector>

#include "platform/machine/dos/dos_time.h"
#include "platform/machine/devices/scripted_keys.h"

struct MachineConfig {
    // The Sound Blaster's base port; 0: no card.
    int blaster_base = 0x220;
    // The time of day the emulated clock starts at.
    TimeOfDay clock_start{0, 0, 0, 0};
    // Keys typed as the run goes.
    std::vector<ScriptedKey> keys;
};

// A fresh machine for a run: the adapter as at power-on, an empty key buffer, the VGA's status
// port and the card on the port bus, the display, the scripted keys and the sound output on the
// clock, no frames displayed, nothing playing, the console driver as after boot, no pending DOS
// error, no console break. Nothing of a run before it is left. The host must be set first
// (set_host); the frame consumers and sound taps are the platform's to add afterwards.
void machine_reset(const MachineConfig& config);
