// The scroller: the rendered bitmap, the band shift, the 3592-step cycle.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "platform/machine/clock.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/virtual_pc.h"

namespace {

class ScrollerTest : public VirtualPcTest {
protected:
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        video_bios_set_mode(0x13);
        scroll_column = 0;
        prerender_scroll_text();
    }
    static std::uint8_t pixel(int x, int y) { return screen[y * 320 + x]; }
    static const std::uint8_t* bitmap_column(int j) { return scroll_bitmap + 8 * j; }
    static void expect_right_edge_is(int j)
    {
        for (int i = 0; i < 8; ++i) EXPECT_EQ(pixel(319, 191 + i), bitmap_column(j)[i]) << "row " << i;
    }
};

TEST(ScrollTexts, HaveTheirLengthsPrintableCharactersAndZeroPadding)
{
    struct Case {
        const ScrollText& text;
        int length;
        int trailing_spaces;
    } cases[] = {{scroll_text_1, 220, 2}, {scroll_text_2, 222, 14}};
    const std::string allowed = "!'(),-./:\\ ";
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.length, c.length);
        for (int i = 0; i < c.length; ++i) {
            const char ch = c.text.chars[i];
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(ch)) || allowed.find(ch) != std::string::npos)
                << "character " << i << " is '" << ch << "'";
        }
        for (int i = c.length; i < 225; ++i) EXPECT_EQ(c.text.chars[i], 0);
        for (int i = c.length - c.trailing_spaces; i < c.length; ++i) EXPECT_EQ(c.text.chars[i], ' ');
        EXPECT_NE(c.text.chars[c.length - c.trailing_spaces - 1], ' ');
    }
}

TEST(ScrollRamp, DiagonalIndicesByColumnPlusRow)
{
    const int expected[17] = {-1, -1, 3, 5, 7, 9, 11, 13, 15, 13, 11, 9, 7, 5, 3, 1, 1};
    for (int a = 1; a <= 8; ++a)
        for (int r = 1; r <= 8; ++r) EXPECT_EQ(scroll_ramp_index(a, r), expected[a + r]) << a << "," << r;
}

TEST_F(ScrollerTest, BitmapHoldsTheGlyphsColumnByColumn)
{
    const std::uint8_t* font = bios_rom_font_8x8();
    for (int s = 0; s < 2; ++s) {
        const ScrollText& text = s == 0 ? scroll_text_1 : scroll_text_2;
        for (int p = 1; p <= 225; ++p) {
            const std::uint8_t g = static_cast<std::uint8_t>(text.chars[p - 1]);
            for (int a = 1; a <= 8; ++a)
                for (int r = 1; r <= 8; ++r) {
                    const bool set = font[8 * g + r - 1] & (0x80 >> (a - 1));
                    const std::uint8_t got = scroll_bitmap[14400 * s + 64 * (p - 1) + 8 * (a - 1) + (r - 1)];
                    ASSERT_EQ(got, set ? scroll_ramp_index(a, r) : 0) << "text " << s << " pos " << p;
                }
        }
    }
    // A letter really is drawn: 'M', the first character, has pixels.
    int lit = 0;
    for (int i = 0; i < 64; ++i) lit += scroll_bitmap[i] != 0;
    EXPECT_GT(lit, 10);
}

TEST_F(ScrollerTest, PaddingAndSpacesRenderBlank)
{
    // Positions 221..225 of the first text and 223..225 of the second.
    for (int p = 221; p <= 225; ++p)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(scroll_bitmap[64 * (p - 1) + i], 0);
    for (int p = 223; p <= 225; ++p)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(scroll_bitmap[14400 + 64 * (p - 1) + i], 0);
}

TEST_F(ScrollerTest, FirstStepShowsColumnOneAndShiftsTheBand)
{
    for (int y = 190; y < 200; ++y)
        for (int x = 0; x < 320; ++x) screen[y * 320 + x] = static_cast<std::uint8_t>(x + y);
    scroll_step();
    EXPECT_EQ(scroll_column, 1);
    expect_right_edge_is(1);
    for (int y = 191; y <= 198; ++y)
        for (int x = 0; x < 319; ++x) ASSERT_EQ(pixel(x, y), static_cast<std::uint8_t>(x + 1 + y));
    for (int x = 0; x < 320; ++x) {
        EXPECT_EQ(pixel(x, 190), static_cast<std::uint8_t>(x + 190));
        EXPECT_EQ(pixel(x, 199), static_cast<std::uint8_t>(x + 199));
    }
}

TEST_F(ScrollerTest, CycleOf3592Steps)
{
    scroll_column = 3591;
    scroll_step();
    EXPECT_EQ(scroll_column, 0);
    expect_right_edge_is(3592);
    scroll_step();
    EXPECT_EQ(scroll_column, 1);
    expect_right_edge_is(1);

    scroll_column = 0;
    for (int i = 0; i < 3592; ++i) scroll_step();
    EXPECT_EQ(scroll_column, 0);
}

TEST_F(ScrollerTest, StepWaitsForTheEndOfTheNextRetrace)
{
    const Ticks before = clock_now();
    scroll_step();
    EXPECT_EQ(clock_now(), retrace_start(1) + retrace_ticks);
    EXPECT_GT(clock_now(), before);
    scroll_step();
    EXPECT_EQ(clock_now(), retrace_start(2) + retrace_ticks);
}

} // namespace
