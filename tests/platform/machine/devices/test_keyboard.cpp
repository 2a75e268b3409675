// The BIOS keyboard buffer and the program's two keyboard calls.
#include <gtest/gtest.h>

#include "platform/machine/devices/keyboard.h"
#include "platform/machine/clock.h"
#include "tests/support/virtual_pc.h"

namespace {

using KeyboardTest = VirtualPcTest;

TEST_F(KeyboardTest, KeyWaitingNeverTakesAKey)
{
    EXPECT_FALSE(key_waiting());
    keyboard_type({'x', 0x2d});
    EXPECT_TRUE(key_waiting());
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(read_key(), 'x');
    EXPECT_FALSE(key_waiting());
    // The clock starts at 0 and moves when a call waits, so 0 shows that each read found its key
    // ready.
    EXPECT_EQ(clock_now(), 0) << "no call waited";
}

TEST_F(KeyboardTest, KeysWithoutCharacterGiveZeroThenScanCode)
{
    keyboard_type({0, 0x3b});
    keyboard_type({27, 1});
    EXPECT_EQ(read_key(), 0);
    EXPECT_TRUE(key_waiting());
    // One key press takes two reads here: the 0 announces that a scan code follows, and that
    // second half counts as waiting too.
    EXPECT_EQ(read_key(), 0x3b);
    EXPECT_EQ(read_key(), 27);
}

TEST_F(KeyboardTest, BufferHoldsFifteenKeysInOrder)
{
    // Keys 16 to 20 are dropped, not the oldest: 'a' to 'o' remain.
    for (int i = 0; i < 20; ++i) keyboard_type({static_cast<std::uint8_t>('a' + i), 0});
    for (int i = 0; i < 15; ++i) EXPECT_EQ(read_key(), 'a' + i);
    EXPECT_FALSE(key_waiting());
}

TEST_F(KeyboardTest, ReadKeyWaitsForAScriptedKey)
{
    HostSettings settings;
    ScriptedKey k;
    k.at_frame = false;
    k.when = 500;
    bios_key_by_name("q", k.key);
    settings.keys.push_back(k);
    reset(settings);
    EXPECT_EQ(read_key(), 'q');
    EXPECT_GE(now_ms(), 500.0);
    // Waking may come a little late, but by less than 15 ms.
    EXPECT_LT(now_ms(), 500.0 + 15);
}

} // namespace
