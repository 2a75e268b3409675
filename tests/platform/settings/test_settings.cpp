// Host settings: the parsers accept what the README documents and reject the rest with a message.
#include <gtest/gtest.h>

#include "platform/settings/settings.h"

namespace {

// An entry is a number, a unit (f for frames, ms for milliseconds), an equals sign and a key name;
// a space after the comma is skipped. Keys without a character, such as up, have character 0 and
// are told by their scan code. Ctrl-c is marked by console_break.
TEST(ParseKeys, FramesTimesAndKeyNames)
{
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parse_keys("900f=esc, 1500ms=enter,3f=a,10f=up,20f=ctrl-c,7f=f12", keys, error)) << error;
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_TRUE(keys[0].at_frame);
    EXPECT_EQ(keys[0].when, 900);
    EXPECT_EQ(keys[0].key.character, 27);
    EXPECT_FALSE(keys[1].at_frame);
    EXPECT_EQ(keys[1].when, 1500);
    EXPECT_EQ(keys[1].key.character, 13);
    EXPECT_EQ(keys[2].key.character, 'a');
    EXPECT_EQ(keys[2].key.scan, 0x1e);
    EXPECT_EQ(keys[3].key.character, 0);
    EXPECT_EQ(keys[3].key.scan, 0x48);
    EXPECT_TRUE(keys[4].console_break);
    EXPECT_EQ(keys[5].key.scan, 0x86);
    // An empty text is valid and must clear the six keys still in the reused vector.
    EXPECT_TRUE(parse_keys("", keys, error));
    EXPECT_TRUE(keys.empty());
}

TEST(ParseKeys, RejectsMalformedEntries)
{
    // Each entry breaks one rule, among them a missing time, unit or key name, an unknown unit or
    // key, a negative or fractional time, a number beyond 32 bits and a trailing comma.
    for (const char* bad : {"esc", "900=esc", "f=esc", "12x=esc", "10f=", "10f=escape", "-1f=esc", "99999999999f=esc",
                            "10f=esc,", "ms=a", "1.5ms=a"}) {
        std::vector<ScriptedKey> keys;
        std::string error;
        EXPECT_FALSE(parse_keys(bad, keys, error)) << bad;
        // error is new for each entry, so the variable's name cannot be left over from an earlier
        // message.
        EXPECT_NE(error.find("ZENOLITH_KEYS"), std::string::npos) << bad;
    }
}

TEST(ParseFrames, SinglesRangesAndEvery)
{
    FrameSelection frames;
    std::string error;
    // Both ends of a range belong to it, and every:70 takes the multiples of 70, so 71 is out.
    ASSERT_TRUE(parse_frames("1,100-110,every:70", frames, error)) << error;
    for (std::uint32_t f : {1u, 100u, 105u, 110u, 70u, 140u}) EXPECT_TRUE(frames.contains(f)) << f;
    for (std::uint32_t f : {2u, 99u, 111u, 71u}) EXPECT_FALSE(frames.contains(f)) << f;
    ASSERT_TRUE(parse_frames("", frames, error));
    // Empty text selects all frames. 12345 is not a multiple of 70, so this also shows that the
    // earlier selection was replaced.
    EXPECT_TRUE(frames.contains(12345));
    for (const char* bad : {"every:0", "every:", "5-3", "a", "1,,2", "1-"}) EXPECT_FALSE(parse_frames(bad, frames, error)) << bad;
}

TEST(ParseClock, TimeOfDay)
{
    TimeOfDay t{};
    std::string error;
    ASSERT_TRUE(parse_clock("23:59:58.99", t, error));
    EXPECT_EQ(t.hours, 23);
    EXPECT_EQ(t.minutes, 59);
    EXPECT_EQ(t.seconds, 58);
    EXPECT_EQ(t.hundredths, 99);
    // The first three are one past the limit of their field. The others show that the hundredths
    // and two-digit hours are required.
    for (const char* bad : {"24:00:00.00", "12:60:00.00", "12:00:60.00", "12:00:00", "1:00:00.00", "aa:bb:cc.dd", ""})
        EXPECT_FALSE(parse_clock(bad, t, error)) << bad;
}

TEST(ParseBlaster, BasesAndNone)
{
    struct Case {
        const char* text;
        bool ok;
        int base;
    } cases[] = {{"A220", true, 0x220}, {"A240", true, 0x240}, {"a210", true, 0x210}, {"A260", true, 0x260},
                 {"none", true, 0},     {"A200", false, 0},    {"A270", false, 0},    {"A225", false, 0},
                 {"220", false, 0},     {"AZZZ", false, 0},    {"", false, 0}};
    for (const Case& c : cases) {
        // The start value of -1 shows that "none" really stores 0. After a refusal the base is not
        // checked, so callers should not rely on it.
        int base = -1;
        std::string error;
        EXPECT_EQ(parse_blaster(c.text, base, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(base, c.base) << c.text;
        }
    }
}

TEST(Printable, ControlCharactersAndBrokenUtf8AreEscaped)
{
    // Expected texts hold a literal backslash, x and two hex digits for each escaped byte. The
    // literal after \x9b is split because the hex escape would otherwise take in the 3 and 1. The
    // last case gives its length of 10, since a plain C string would end at the NUL.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain /tmp/x y.wav", "plain /tmp/x y.wav"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"tab\tnew\nline\rdel\x7f", "tab\\x09new\\x0aline\\x0ddel\\x7f"},
        {"caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x8e\xb5"},   // UTF-8 stays
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                                    // U+009B, the C1 CSI
        {"\xff\xfe lone \x80 cut \xe2\x96", "\\xff\\xfe lone \\x80 cut \\xe2\\x96"},
        {"\xc0\xaf overlong \xed\xa0\x80 surrogate", "\\xc0\\xaf overlong \\xed\\xa0\\x80 surrogate"},
        {std::string("nul\0inside", 10), "nul\\x00inside"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown);
}

TEST(ReadHostSettings, FullScreenTakesOneOrZero)
{
    HostSettings s;
    std::string error;
    // The settings object is reused, so "0" after "1" must switch the flag back off. Empty counts
    // as off.
    for (const char* good : {"1", "0", ""}) {
        setenv("ZENOLITH_FULLSCREEN", good, 1);
        EXPECT_TRUE(read_host_settings(s, error)) << good;
        EXPECT_EQ(s.fullscreen, std::string(good) == "1");
    }
    for (const char* bad : {"yes", "true", "2", "on"}) {
        setenv("ZENOLITH_FULLSCREEN", bad, 1);
        EXPECT_FALSE(read_host_settings(s, error)) << bad;
        // rfind from position 0 matches only at the start, so the message must open with the
        // variable's name and a quote.
        EXPECT_EQ(error.rfind("ZENOLITH_FULLSCREEN: '", 0), 0u) << error;
    }
    // The environment belongs to the whole process; without this, later tests would read the last
    // bad value.
    unsetenv("ZENOLITH_FULLSCREEN");
}

} // namespace
