// The host settings' parsers on any text. The first byte picks the variable (ZENOLITH_KEYS,
// ZENOLITH_FRAMES, ZENOLITH_CLOCK, ZENOLITH_BLASTER); the rest is its value. A value is either
// taken, giving settings within their ranges, or refused with a message that names the variable.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

bool names(const std::string& error, const char* variable)
{
    return error.rfind(std::string(variable) + ": ", 0) == 0;
}

void keys(const std::string& text)
{
    std::vector<ScriptedKey> parsed;
    std::string error;
    if (parse_keys(text, parsed, error)) {
        for (const ScriptedKey& key : parsed) {
            FUZZ_CHECK(key.when >= 0 && key.when <= 999'999'999);
            // Every named key but the console break has a character code or a scan code.
            FUZZ_CHECK(key.console_break || key.key.character != 0 || key.key.scan != 0);
        }
    } else {
        FUZZ_CHECK(names(error, "ZENOLITH_KEYS"));
    }
}

void frames(const std::string& text)
{
    FrameSelection parsed;
    std::string error;
    if (parse_frames(text, parsed, error)) {
        for (const FrameSelection::Range& range : parsed.ranges) {
            FUZZ_CHECK(range.first <= range.last);
            FUZZ_CHECK(parsed.contains(range.first) && parsed.contains(range.last));
        }
        if (parsed.every) FUZZ_CHECK(parsed.contains(parsed.every) && parsed.contains(0));
        FUZZ_CHECK(parsed.all == (text.find_first_not_of(" \t\n\v\f\r") == std::string::npos));
    } else {
        FUZZ_CHECK(names(error, "ZENOLITH_FRAMES"));
    }
}

void clock(const std::string& text)
{
    TimeOfDay parsed{};
    std::string error;
    if (parse_clock(text, parsed, error)) {
        FUZZ_CHECK(parsed.hours >= 0 && parsed.hours < 24);
        FUZZ_CHECK(parsed.minutes >= 0 && parsed.minutes < 60);
        FUZZ_CHECK(parsed.seconds >= 0 && parsed.seconds < 60);
        FUZZ_CHECK(parsed.hundredths >= 0 && parsed.hundredths < 100);
        // Written back in its own form, the time reads the same.
        char again[32];
        std::snprintf(again, sizeof again, "%02d:%02d:%02d.%02d", parsed.hours, parsed.minutes, parsed.seconds,
                      parsed.hundredths);
        TimeOfDay reread{};
        FUZZ_CHECK(parse_clock(again, reread, error));
        FUZZ_CHECK(reread.hours == parsed.hours && reread.minutes == parsed.minutes &&
                   reread.seconds == parsed.seconds && reread.hundredths == parsed.hundredths);
    } else {
        FUZZ_CHECK(names(error, "ZENOLITH_CLOCK"));
    }
}

void blaster(const std::string& text)
{
    int base = -1;
    std::string error;
    if (parse_blaster(text, base, error))
        FUZZ_CHECK(base == 0 || (base >= 0x210 && base <= 0x260 && base % 0x10 == 0));
    else
        FUZZ_CHECK(names(error, "ZENOLITH_BLASTER"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The environment holds no NUL: a value ends at the first one.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    switch (data[0] % 4) {
    case 0: keys(text); break;
    case 1: frames(text); break;
    case 2: clock(text); break;
    case 3: blaster(text); break;
    }
    return 0;
}
