// The scripted keys (ZENOLITH_KEYS): keys typed into the machine at a displayed frame or an
// emulated time, as if a user typed them; a device on the clock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/devices/keyboard.h"

// A key typed by the script: at a displayed frame, or at an emulated time.
struct ScriptedKey {
    bool at_frame = true;
    std::int64_t when = 0;    // frame number, or milliseconds
    BiosKey key{};
    bool console_break = false;  // ctrl-c, ctrl-break
};

// The keys to type in this run, in the order given; typing starts from the first.
void scripted_keys_start(const std::vector<ScriptedKey>& keys);
// One more key, after those given.
void scripted_keys_add(const ScriptedKey& key);
