// Host settings: the environment variables the platform reads, and their parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/devices/scripted_keys.h"
#include "platform/machine/dos/dos_time.h"


// Keys the host takes for itself (never the program's): full screen, pause, screenshot, sound
// and video recording, mute.
enum class HostKey { fullscreen, pause, screenshot, wav, video, mute };

// A host key typed by the script: ZENOLITH_KEYS names alt-enter, alt-pause, ctrl-f5 .. ctrl-f8.
struct ScriptedHostKey {
    bool at_frame = true;
    std::int64_t when = 0;    // frame number, or milliseconds
    HostKey key = HostKey::screenshot;
};

// The host key of a name (alt-enter, alt-pause, ctrl-f5, ctrl-f6, ctrl-f7, ctrl-f8); false if none.
bool host_key_by_name(const std::string& name, HostKey& key);

// Which captured frames to write: single frames, ranges, and every:N.
struct FrameSelection {
    struct Range {
        std::uint32_t first, last;
    };
    std::vector<Range> ranges;
    std::uint32_t every = 0;
    bool all = true;
    bool contains(std::uint32_t frame) const;
};

struct HostSettings {
    bool headless = false;
    std::vector<ScriptedKey> keys;
    std::vector<ScriptedHostKey> host_keys;
    std::optional<TimeOfDay> clock;
    int blaster_base = 0x220;    // 0: no card
    std::string trace;
    std::string capture;
    FrameSelection frames;
    std::string wav;
    std::string record;
    bool pacing_host = false;
    enum class Scale { sharp, nearest, smooth } scale = Scale::sharp;
    bool fullscreen = false;
};

// Each parser returns false with a message naming what is wrong.
bool parse_keys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);
// The same, with the host's keys kept apart (they never reach the program's key buffer).
bool parse_keys(const std::string& text, std::vector<ScriptedKey>& keys, std::vector<ScriptedHostKey>& host_keys,
                std::string& error);
bool parse_frames(const std::string& text, FrameSelection& frames, std::string& error);
bool parse_clock(const std::string& text, TimeOfDay& clock, std::string& error);
bool parse_blaster(const std::string& text, int& base, std::string& error);

// Text from the environment or a file name as it may be shown on a terminal: control characters,
// C1 controls and bytes that are not UTF-8 as \xNN (so no value can drive the terminal).
std::string printable(std::string_view text);
// A setting's value as a message quotes it: printable, and at most its first 200 bytes.
std::string printable_value(std::string_view text);

// Read every ZENOLITH_ variable of the environment.
bool read_host_settings(HostSettings& settings, std::string& error);

// The settings in force for this run.
extern HostSettings host_settings;
