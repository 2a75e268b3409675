/*
 * Reads the host's settings from ZENOLITH_ environment variables and checks them.
 * read_host_settings starts from the defaults and goes through the variables in a fixed order,
 * handing the structured ones to a parser each and the word choices to read_choice. The first bad
 * value stops it with false and a message naming the variable. Text quoted in those messages
 * passes through printable_value, which shortens it and escapes what could not be shown plainly.
 * An unset variable counts as an empty one and leaves its default in place.
 */
#include "platform/settings/settings.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <utility>

HostSettings host_settings;

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields nothing after a final separator, so the empty last part is added here: "a,"
    // gives "a" and "". The list parsers then refuse a trailing comma instead of ignoring it.
    // Empty text gives no parts at all.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::string trimmed(const std::string& text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// A whole decimal number of at most 9 digits.
bool parse_number(const std::string& text, std::int64_t& value)
{
    // Nine digits keep the value at or below 999999999, so the later casts to 32 bits lose
    // nothing. Signs and inner spaces are refused as non-digits.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string printable_value(std::string_view text)
{
    // The limit counts bytes of the input, before escapes make it longer.
    constexpr std::size_t shown = 200;
    if (text.size() <= shown) return printable(text);
    // Cut before a character that would be split, then say how long it was.
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    return printable(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

// Keeps plain ASCII and well-formed UTF-8, and writes each other byte as \x and two hex digits, so
// a newline becomes \x0a.
std::string printable(std::string_view text)
{
    std::string out;
    auto escape = [&out](unsigned char c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence, shortest form, no surrogate, not above U+10FFFF, not a C1 control.
        const int length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        // The length check comes first, so a sequence cut off by the end of the text is never read
        // past it.
        bool whole = length > 0 && i + length <= text.size();
        // The mask keeps the lead byte's payload bits. For 0xc3 0xa9 it is 0x1f, which leaves 3,
        // and the next byte makes 3 << 6 | 0x29 = 0xe9.
        std::uint32_t code = whole ? c & (0x7f >> length) : 0;
        for (int k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        whole = whole && !(length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10ffff)) && !(code >= 0x80 && code <= 0x9f);
        if (whole) {
            out.append(text.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            // Only the lead byte is escaped and the scan resumes at the next one, so a valid
            // character right after a broken sequence is still kept.
            escape(c);
            ++i;
        }
    }
    return out;
}

// The three ways of choosing add up: a frame is in if any of them takes it. Frame 0 is a multiple
// of every step, a step of 0 chooses nothing, and ranges include both ends.
bool FrameSelection::contains(std::uint32_t frame) const
{
    if (all) return true;
    if (every && frame % every == 0) return true;
    for (const Range& r : ranges)
        if (frame >= r.first && frame <= r.last) return true;
    return false;
}

// Names must match exactly, in lower case; key is left untouched when none does.
bool host_key_by_name(const std::string& name, HostKey& key)
{
    static const struct {
        const char* name;
        HostKey key;
    } names[] = {{"alt-enter", HostKey::fullscreen}, {"alt-pause", HostKey::pause}, {"ctrl-f5", HostKey::screenshot},
                 {"ctrl-f6", HostKey::wav},          {"ctrl-f7", HostKey::video},   {"ctrl-f8", HostKey::mute}};
    for (const auto& n : names)
        if (name == n.name) {
            key = n.key;
            return true;
        }
    return false;
}

// For callers with no use for host keys: these are still accepted and checked, then dropped.
bool parse_keys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error)
{
    std::vector<ScriptedHostKey> host_keys;
    return parse_keys(text, keys, host_keys, error);
}

bool parse_keys(const std::string& text, std::vector<ScriptedKey>& keys, std::vector<ScriptedHostKey>& host_keys,
                std::string& error)
{
    // Emptied before anything is parsed, so empty text means no keys. After a failure the lists
    // hold the items that came before the bad one.
    keys.clear();
    host_keys.clear();
    if (trimmed(text).empty()) return true;
    for (const std::string& raw : split(text, ',')) {
        const std::string item = trimmed(raw);
        // The first '=' divides the item, so any further one belongs to the key's name. Spaces are
        // trimmed around the item but not around the '='.
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            error = "ZENOLITH_KEYS: '" + printable_value(item) + "' is not WHEN=KEY";
            return false;
        }
        std::string when = item.substr(0, eq);
        const std::string name = item.substr(eq + 1);
        ScriptedKey key;
        // The size tests demand at least one character before the unit. "1500ms" becomes a time of
        // 1500, while "123f" only loses its last letter and keeps the default at_frame.
        if (when.size() > 2 && when.compare(when.size() - 2, 2, "ms") == 0) {
            key.at_frame = false;
            when.resize(when.size() - 2);
        } else if (when.size() > 1 && when.back() == 'f') {
            when.pop_back();
        } else {
            error = "ZENOLITH_KEYS: '" + printable_value(item) + "': WHEN must be a frame (123f) or a time (1500ms)";
            return false;
        }
        if (!parse_number(when, key.when)) {
            error = "ZENOLITH_KEYS: '" + printable_value(item) + "': WHEN is not a number";
            return false;
        }
        ScriptedHostKey host_key;
        // Host keys are looked up before the BIOS names and go to a list of their own, so a name
        // known to both would never reach the program's keys.
        if (host_key_by_name(name, host_key.key)) {
            host_key.at_frame = key.at_frame;
            host_key.when = key.when;
            host_keys.push_back(host_key);
            continue;
        }
        if (!bios_key_by_name(name.c_str(), key.key)) {
            error = "ZENOLITH_KEYS: '" + printable_value(item) + "': unknown key '" + printable_value(name) + "'";
            return false;
        }
        key.console_break = name == "ctrl-c" || name == "ctrl-break";
        keys.push_back(key);
    }
    return true;
}

bool parse_frames(const std::string& text, FrameSelection& frames, std::string& error)
{
    // Empty text leaves the default selection.
    frames = FrameSelection{};
    if (trimmed(text).empty()) return true;
    // Any list at all, even one with only every:N, replaces the choice of all frames.
    frames.all = false;
    for (const std::string& raw : split(text, ',')) {
        const std::string item = trimmed(raw);
        std::int64_t a = 0, b = 0;
        if (item.rfind("every:", 0) == 0) {
            // Zero is refused because contains() reads a step of 0 as no step. Of several every:
            // items the last one holds, whereas ranges pile up.
            if (!parse_number(item.substr(6), a) || a == 0) {
                error = "ZENOLITH_FRAMES: '" + printable_value(item) + "': every:N needs a number above 0";
                return false;
            }
            frames.every = static_cast<std::uint32_t>(a);
            continue;
        }
        const auto dash = item.find('-');
        // A lone number is a range of one frame: 12 becomes 12 to 12. With a dash both sides must
        // be numbers, so "-5" and "5-" fail on their empty side.
        const bool ok = dash == std::string::npos
                            ? parse_number(item, a) && (b = a, true)
                            : parse_number(item.substr(0, dash), a) && parse_number(item.substr(dash + 1), b);
        // The order matters: b may still be 0 when parsing failed, so ok is tested before the
        // comparison. A backward range such as 20-12 is refused, not swapped.
        if (!ok || b < a) {
            error = "ZENOLITH_FRAMES: '" + printable_value(item) + "' is not N, N-M or every:N";
            return false;
        }
        frames.ranges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
    }
    return true;
}

bool parse_clock(const std::string& text, TimeOfDay& clock, std::string& error)
{
    std::int64_t h, m, s, c;
    const std::string t = trimmed(text);
    // The length is checked before the separators are indexed, and the four numbers are parsed
    // before their ranges are compared, since they start out unset. Leading zeros are required:
    // 9:05:00.00 is too short. Hundredths need no upper check, as two digits cannot pass 99.
    if (t.size() == 11 && t[2] == ':' && t[5] == ':' && t[8] == '.' && parse_number(t.substr(0, 2), h) &&
        parse_number(t.substr(3, 2), m) && parse_number(t.substr(6, 2), s) && parse_number(t.substr(9, 2), c) &&
        h < 24 && m < 60 && s < 60) {
        clock = TimeOfDay{static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(c)};
        return true;
    }
    error = "ZENOLITH_CLOCK: '" + printable_value(text) + "' is not a time of day HH:MM:SS.hh";
    return false;
}

bool parse_blaster(const std::string& text, int& base, std::string& error)
{
    const std::string t = trimmed(text);
    if (t == "none") {
        // Base 0 stands for no card.
        base = 0;
        return true;
    }
    if (t.size() == 4 && (t[0] == 'A' || t[0] == 'a')) {
        int value = 0;
        bool hex = true;
        for (std::size_t i = 1; i < 4; ++i) {
            // A non-hex character gives -1, which clears hex; value is then meaningless, and the
            // test after the loop does not use it.
            const int d = std::isdigit(static_cast<unsigned char>(t[i])) ? t[i] - '0'
                          : std::isxdigit(static_cast<unsigned char>(t[i])) ? std::tolower(t[i]) - 'a' + 10
                                                                             : -1;
            if (d < 0) hex = false;
            value = value * 16 + d;
        }
        // The digits are hexadecimal: A220 gives 0x220, which is 544. Only multiples of 0x10 pass,
        // so A225 is refused although it lies within the bounds.
        if (hex && value >= 0x210 && value <= 0x260 && value % 0x10 == 0) {
            base = value;
            return true;
        }
    }
    error = "ZENOLITH_BLASTER: '" + printable_value(text) + "' is not A210..A260 (in steps of 10) or none";
    return false;
}

namespace {

// A setting that is one of a few words: its value for the word the variable holds (an empty one
// keeps value as it is); false with the error for any other word.
template <class T>
bool read_choice(const char* name, std::initializer_list<std::pair<const char*, T>> words, const char* expected,
                 T& value, std::string& error)
{
    // The value is compared as it stands, without trimming and with case counting, so " window" or
    // "Window" is an error.
    const std::string text = env(name);
    if (text.empty()) return true;
    for (const auto& [word, meaning] : words)
        if (text == word) {
            value = meaning;
            return true;
        }
    error = std::string(name) + ": '" + printable_value(text) + "' is not " + expected;
    return false;
}

} // namespace

bool read_host_settings(HostSettings& s, std::string& error)
{
    using Scale = HostSettings::Scale;
    // Reset first, so nothing from an earlier read survives. On failure s is left partly filled:
    // variables read before the bad one are already set, later ones keep their defaults.
    s = HostSettings{};
    if (!read_choice("ZENOLITH_VIDEO", {{"window", false}, {"headless", true}}, "window or headless", s.headless, error))
        return false;
    if (!parse_keys(env("ZENOLITH_KEYS"), s.keys, s.host_keys, error)) return false;
    // Empty must be skipped here, since parse_clock would refuse it. The result goes through a
    // local, so s.clock is set only from a complete time.
    if (const char* text = env("ZENOLITH_CLOCK"); *text) {
        TimeOfDay clock;
        if (!parse_clock(text, clock, error)) return false;
        s.clock = clock;
    }
    // The test for empty text comes first and keeps parse_blaster, which has no empty form, from
    // reporting an unset variable.
    if (const char* text = env("ZENOLITH_BLASTER"); *text && !parse_blaster(text, s.blaster_base, error)) return false;
    // Taken as they are; trace, capture, wav and record get no check here, and an unset variable
    // gives an empty string.
    s.trace = env("ZENOLITH_TRACE");
    s.capture = env("ZENOLITH_CAPTURE");
    if (!parse_frames(env("ZENOLITH_FRAMES"), s.frames, error)) return false;
    s.wav = env("ZENOLITH_WAV");
    s.record = env("ZENOLITH_RECORD");
    // The chain stops at the first bad word, so error describes that one and the settings after it
    // are not read.
    return read_choice("ZENOLITH_PACING", {{"vga", false}, {"host", true}}, "vga or host", s.pacing_host, error) &&
           read_choice("ZENOLITH_SCALE",
                       {{"sharp", Scale::sharp}, {"nearest", Scale::nearest}, {"smooth", Scale::smooth}},
                       "sharp, nearest or smooth", s.scale, error) &&
           read_choice("ZENOLITH_FULLSCREEN", {{"0", false}, {"1", true}}, "1 (full screen) or 0", s.fullscreen,
                       error);
}
