// The BIOS keyboard buffer of the virtual PC and the two keyboard calls the program makes.
#pragma once

#include <cstdint>

// One key as the BIOS stores it: character code and scan code.
struct BiosKey {
    std::uint8_t character;
    std::uint8_t scan;
};

// Put a typed key into the BIOS buffer (15 keys; a key typed into a full buffer is lost, as on the PC).
// Safe to call from the host's event thread.
bool keyboard_type(BiosKey key);
// Empty the buffer (a fresh machine).
void keyboard_reset();

// Is a key code waiting? Never waits and takes nothing.
bool key_waiting();
// The next key code, waiting for one if none is there; a key without a character code gives 0,
// and its scan code on the next call.
std::uint8_t read_key();

// Keys by name, for the scripted keys and the host's key events: esc, enter, space, a-z, 0-9,
// up, down, left, right, f1..f12, ctrl-c, ctrl-break. False for an unknown name.
bool bios_key_by_name(const char* name, BiosKey& key);
