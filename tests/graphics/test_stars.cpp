// The star field: layering by palette index, motion and wrap, the odd clear after a wrap.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/display.h"
#include "graphics/stars.h"
#include "platform/machine/devices/vga.h"
#include "tests/support/virtual_pc.h"

namespace {

class StarsTest : public VirtualPcTest {
protected:
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        video_bios_set_mode(0x13);
        // Park every star on row -1 (y = 0), where it never touches the screen.
        for (int i = 0; i < star_count; ++i) {
            stars[i] = Star{100, 0, 1, 1};
            star_prev_x[i] = 100;
        }
    }
    static std::uint8_t& pixel(int x, int y) { return screen[y * 320 + x]; }
};

TEST_F(StarsTest, DrawsOverBackgroundButNotOverForeground)
{
    struct Case {
        std::uint8_t under;
        std::uint8_t expected;
    } cases[] = {{0, 7}, {19, 7}, {20, 20}, {255, 255}};
    for (const Case& c : cases) {
        pixel(50, 10) = c.under;
        stars[0] = Star{50, 11, 2, 7};
        star_prev_x[0] = 52;
        draw_stars();
        EXPECT_EQ(pixel(50, 10), c.expected) << "pixel under the star held " << int(c.under);
    }
}

TEST_F(StarsTest, HiddenStarRecordsItsColumnAndLeavesThePictureIntact)
{
    pixel(60, 20) = 200;  // foreground hides the star
    stars[0] = Star{60, 21, 3, 5};
    star_prev_x[0] = 63;
    draw_stars();
    EXPECT_EQ(star_prev_x[0], 60);
    EXPECT_EQ(pixel(60, 20), 200);
    move_stars();  // to 57; the test in the next frame looks at 60, the foreground pixel
    draw_stars();
    EXPECT_EQ(pixel(60, 20), 200);
    EXPECT_EQ(pixel(57, 20), 5);
}

TEST_F(StarsTest, ClearsItsOldPixelWhenItMoves)
{
    stars[0] = Star{100, 51, 2, 9};
    star_prev_x[0] = 102;
    draw_stars();
    move_stars();
    draw_stars();
    EXPECT_EQ(pixel(100, 50), 0);
    EXPECT_EQ(pixel(98, 50), 9);
}

TEST_F(StarsTest, MoveWrapsBelowColumnFive)
{
    struct Case {
        std::int16_t x;
        std::uint8_t speed;
        std::int16_t after;
    } cases[] = {{6, 1, 5}, {5, 1, 314}, {7, 3, 314}, {319, 5, 314}, {9, 4, 5}, {8, 4, 314}};
    for (const Case& c : cases) {
        stars[0] = Star{c.x, 10, c.speed, 1};
        move_stars();
        EXPECT_EQ(stars[0].x, c.after) << "x " << c.x << " speed " << int(c.speed);
    }
}

TEST_F(StarsTest, FrameAfterWrapTestsTheNewColumnButClearsTheOldOne)
{
    // Star at 6, speed 2: drawn at 6, moves to 4 and wraps to 314.
    stars[0] = Star{6, 31, 2, 4};
    star_prev_x[0] = 8;
    draw_stars();
    move_stars();
    ASSERT_EQ(stars[0].x, 314);
    // Tested pixel 316 is background: the old column 6 is cleared even though it is foreground now.
    pixel(6, 30) = 150;
    draw_stars();
    EXPECT_EQ(pixel(6, 30), 0);
    EXPECT_EQ(pixel(314, 30), 4);

    // The same, but the tested pixel is foreground: the star's old pixel stays on screen.
    stars[1] = Star{6, 41, 2, 4};
    star_prev_x[1] = 8;
    draw_stars();
    move_stars();
    pixel(316, 40) = 33;
    draw_stars();
    EXPECT_EQ(pixel(6, 40), 4);
}

TEST_F(StarsTest, StarOnRowMinusOneNeverTouchesTheScreen)
{
    std::uint8_t before[64000];
    std::memset(screen, 3, 64000);
    std::memcpy(before, screen, 64000);
    stars[0] = Star{0, 0, 5, 9};
    star_prev_x[0] = 0;
    for (int frame = 0; frame < 400; ++frame) {
        draw_stars();
        ASSERT_EQ(star_prev_x[0], stars[0].x);
        move_stars();
    }
    EXPECT_EQ(std::memcmp(before, screen, 64000), 0);
}

TEST_F(StarsTest, FirstFrameTestPastColumn319LooksAtTheNextRow)
{
    // x 318 + speed 4 = column 322: the test reads (row + 1, column 2).
    stars[0] = Star{318, 11, 4, 6};
    star_prev_x[0] = 200;
    pixel(200, 10) = 5;
    pixel(2, 11) = 99;   // foreground at the tested offset: nothing is cleared
    draw_stars();
    EXPECT_EQ(pixel(200, 10), 5);
    pixel(2, 11) = 0;    // background there: the old column of the star's own row is cleared
    draw_stars();
    EXPECT_EQ(pixel(200, 10), 5) << "star_prev_x is now 318, so column 318 is the one cleared";
    EXPECT_EQ(pixel(318, 10), 0);
    // On the last star row the star is drawn and, with background at its test pixel, cleared again.
    stars[1] = Star{319, 190, 5, 6};
    star_prev_x[1] = 319;
    draw_stars();
    EXPECT_EQ(pixel(319, 189), 0);
}

TEST_F(StarsTest, StarOverwrittenByAnotherStarsClearIsInvisibleForThatFrame)
{
    // Star 2 sat at column 80 in the frame before; star 1 is now drawn there; star 2's clear erases it.
    stars[0] = Star{80, 61, 1, 3};
    star_prev_x[0] = 81;
    stars[1] = Star{78, 61, 2, 8};
    star_prev_x[1] = 80;
    draw_stars();
    EXPECT_EQ(pixel(80, 60), 0);
    EXPECT_EQ(pixel(78, 60), 8);
}

TEST_F(StarsTest, InitStarsStaysInRangeAndTouchesNothing)
{
    std::memset(screen, 0x55, 64000);
    for (auto& p : star_prev_x) p = 1234;
    init_stars();
    for (int i = 0; i < star_count; ++i) {
        EXPECT_GE(stars[i].x, 0);
        EXPECT_LE(stars[i].x, 319);
        EXPECT_GE(stars[i].y, 0);
        EXPECT_LE(stars[i].y, 190);
        EXPECT_GE(stars[i].speed, 1);
        EXPECT_LE(stars[i].speed, 5);
        EXPECT_GE(stars[i].colour, 1);
        EXPECT_LE(stars[i].colour, 19);
        EXPECT_EQ(star_prev_x[i], 1234);
    }
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(screen[i], 0x55);
}

TEST_F(StarsTest, SameTimeOfDaySameFieldOtherTimeOtherField)
{
    HostSettings s;
    s.clock = TimeOfDay{12, 0, 0, 0};
    dos_time_reset(*s.clock);
    init_stars();
    Star first[star_count];
    std::memcpy(first, stars, sizeof stars);
    dos_time_reset(TimeOfDay{12, 0, 0, 0});
    init_stars();
    EXPECT_EQ(std::memcmp(first, stars, sizeof stars), 0);
    dos_time_reset(TimeOfDay{12, 0, 0, 1});
    init_stars();
    EXPECT_NE(std::memcmp(first, stars, sizeof stars), 0);
}

TEST_F(StarsTest, StarColoursAreTheBlueRampOverRegistersOneToTwenty)
{
    std::uint8_t before[768];
    std::memcpy(before, vga.dac, 768);
    set_star_colours();
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(vga.dac[3 * i], 0);
        EXPECT_EQ(vga.dac[3 * i + 1], 0);
        EXPECT_EQ(vga.dac[3 * i + 2], 66 - 3 * i);
    }
    EXPECT_EQ(std::memcmp(before, vga.dac, 3), 0);
    EXPECT_EQ(std::memcmp(before + 63, vga.dac + 63, 768 - 63), 0);
}

} // namespace
