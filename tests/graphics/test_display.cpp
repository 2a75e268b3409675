// Display primitives: the mode switch, the cursor shapes, the retrace wait.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/display.h"
#include "platform/machine/clock.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/virtual_pc.h"

namespace {

using DisplayTest = VirtualPcTest;

TEST_F(DisplayTest, GraphicsModeClearsTheFrameBufferAndLoadsItsColours)
{
    // Filled with a nonzero value first, so the zeros below can only come from the mode switch.
    std::memset(vga.graphics, 7, sizeof vga.graphics);
    set_video_mode(0x13);
    EXPECT_EQ(vga.mode, 0x13);
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(screen[i], 0);
    // A pixel is at x + y * 320, so the bottom right one is 319 + 63680 = 63999, the last of the
    // 64000.
    EXPECT_EQ(&screen[319 + 199 * 320], &vga.graphics[63999]);
    EXPECT_EQ(&screen[320], &vga.graphics[1 * 320 + 0]);
    // The standard palette: white at 15, the grey ramp from 16, black from 248.
    EXPECT_EQ(vga.dac[3 * 15], 63);
    // Three bytes a register in red, green, blue order: 3 * 31 + 1 is the green of register 31,
    // the white end of the grey ramp.
    EXPECT_EQ(vga.dac[3 * 31 + 1], 63);
    EXPECT_EQ(vga.dac[3 * 32 + 2], 63);
    EXPECT_EQ(vga.dac[3 * 248], 0);
}

TEST_F(DisplayTest, TextModeLoadsTheDefaultTextColours)
{
    set_video_mode(0x13);
    // Blacked out so that the colours checked below must have been loaded by the switch to mode 3.
    std::memset(vga.dac, 0, 768);
    set_video_mode(3);
    EXPECT_EQ(vga.mode, 3);
    struct Case {
        int colour;
        std::uint8_t r, g, b;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 42}, {6, 42, 21, 0}, {7, 42, 42, 42}, {8, 21, 21, 21}, {15, 63, 63, 63}};
    for (const Case& c : cases) {
        // A text colour reaches its register through a mapping, so the colour number can't index
        // the DAC directly.
        const std::uint8_t* rgb = vga.dac + 3 * vga_text_colour_register(c.colour);
        EXPECT_EQ(rgb[0], c.r) << c.colour;
        EXPECT_EQ(rgb[1], c.g) << c.colour;
        EXPECT_EQ(rgb[2], c.b) << c.colour;
    }
    // A text cell is a character byte followed by its attribute; 0x07 is light grey on black.
    EXPECT_EQ(vga.text[0], ' ');
    EXPECT_EQ(vga.text[1], 0x07);
}

TEST_F(DisplayTest, RestoreCursorGivesTheOneLineShapeWhateverCameBefore)
{
    video_bios_set_cursor_shape(2, 12);
    hide_cursor();
    // Bit 5 of the VGA cursor start register turns the cursor off.
    EXPECT_EQ(vga.cursor_start, 0x20);
    EXPECT_EQ(vga.cursor_end, 0);
    restore_cursor();
    EXPECT_EQ(vga.cursor_start, 7);
    EXPECT_EQ(vga.cursor_end, 7);
}

TEST_F(DisplayTest, RetraceWaitEndsAtTheEndOfTheNextRetrace)
{
    // Just after a retrace has ended: a whole frame later.
    wait_vertical_retrace();
    EXPECT_EQ(clock_now(), ticks_per_frame);
    wait_vertical_retrace();
    EXPECT_EQ(clock_now(), 2 * ticks_per_frame);
    EXPECT_EQ(displayed_frames(), 2u);
}

TEST_F(DisplayTest, RetraceWaitCalledDuringARetraceEndsWithThatRetrace)
{
    // Starts 100 ticks inside the third retrace; the wait must end with that one at three frames,
    // not run on to the fourth.
    clock_wait_until(retrace_start(3) + 100);
    ASSERT_TRUE(in_vertical_retrace(clock_now()));
    wait_vertical_retrace();
    EXPECT_EQ(clock_now(), 3 * ticks_per_frame);
    EXPECT_EQ(displayed_frames(), 3u);
}

// Pure schedule arithmetic on given tick values, so it needs no virtual PC fixture.
TEST(DisplaySchedule, SeventyHertzFromTheDotClock)
{
    EXPECT_NEAR(static_cast<double>(ticks_per_second) / ticks_per_frame, 70.086, 0.001);
    // The same rate as a period: 1000 / 70.086 is about 14.268 ms.
    EXPECT_NEAR(ticks_to_ms(ticks_per_frame), 14.2682, 0.0001);
    EXPECT_FALSE(in_vertical_retrace(0));
    EXPECT_TRUE(in_vertical_retrace(retrace_start(1)));
    // The retrace includes its first tick but not the frame's last boundary, which already belongs
    // to the next frame.
    EXPECT_FALSE(in_vertical_retrace(ticks_per_frame));
    EXPECT_EQ(next_retrace_change(0), retrace_start(1));
    EXPECT_EQ(next_retrace_change(retrace_start(1)), ticks_per_frame);
}

} // namespace
