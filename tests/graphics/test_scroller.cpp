// The scroller as the displayed frames show it: the two texts in the ROM's 8x8 font entering at
// the right edge of rows 191..198 and moving left a pixel a step, lit in the star blues along each
// character cell's diagonals; the 3592-step cycle; a step a displayed frame.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "platform/machine/clock.h"
#include "platform/machine/devices/vga.h"
#include "platform/machine/door.h"
#include "platform/render/frame_render.h"
#include "tests/support/virtual_pc.h"

namespace {

constexpr int band_top = 191;
constexpr int band_rows = 8;
constexpr int cells_per_text = 225;
constexpr int cycle = 3592;   // steps before the band shows the same text again

// The picture under the band before the scroller runs: registers 32 and up (not the text's), in a
// pattern that shows where it has moved.
std::uint8_t picture_pixel(int x, int y) { return static_cast<std::uint8_t>(32 + (x + 3 * y) % 200); }

// The texts as the band shows them: a strip of both texts back to back, each in 225 character
// cells of 8 pixel columns (blank cells past its end).
char strip_character(int column)
{
    const ScrollText& text = column < 8 * cells_per_text ? scroll_text_1 : scroll_text_2;
    return text.chars[static_cast<std::size_t>(column % (8 * cells_per_text) / 8)];
}

// Pixel (column, row) of the glyph cell, both 0..7 from the top left, in the machine's ROM font.
bool rom_font_pixel(char ch, int column, int row)
{
    return bios_rom_font_8x8()[8 * static_cast<unsigned char>(ch) + row] & (0x80 >> column);
}

// The strip column that screen column x shows after `steps` steps from the start: the k-th step
// brings strip column k (then again from 1 after 3592) in at the right edge. Empty before the text
// reaches x (the picture is still there, moved left by `steps` pixels).
std::optional<int> strip_column_at(int steps, int x)
{
    const int k = steps - (screen_width - 1 - x);
    if (k < 1) return std::nullopt;
    return (k - 1) % cycle + 1;
}

// Keeps the last frame the display showed.
class LastFrame : public FrameConsumer {
public:
    bool wants_frames() const override { return true; }
    void take_frame(const DisplayFrame& frame) override { shown = frame; }
    DisplayFrame shown;
};

class ScrollerTest : public VirtualPcTest {
protected:
    // As the program starts the scroller: mode 0x13, a picture, the star colours, the rendered text.
    void SetUp() override
    {
        VirtualPcTest::SetUp();
        set_video_mode(0x13);
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x) screen[y * screen_width + x] = picture_pixel(x, y);
        set_star_colours();
        scroll_column = 0;
        prerender_scroll_text();
        add_frame_consumer(&frames_);
    }
    void TearDown() override
    {
        clear_frame_consumers();
        VirtualPcTest::TearDown();
    }
    void step_to(int steps)
    {
        for (; steps_ < steps; ++steps_) scroll_step();
    }
    // The next displayed frame, as the monitor shows it.
    void look()
    {
        wait_vertical_retrace();
        int width = 0, height = 0;
        render_frame(frames_.shown, monitor_, width, height);
        ASSERT_EQ(width, screen_width);
    }
    std::uint8_t shown_register(int x, int y) const { return frames_.shown.graphics[y * screen_width + x]; }
    std::uint32_t shown_colour(int x, int y) const { return monitor_[static_cast<std::size_t>(y * screen_width + x)]; }
    // No pixel of the band's columns first..last-1 is lit.
    bool band_blank(int first, int last) const
    {
        for (int x = first; x < last; ++x)
            for (int y = band_top; y < band_top + band_rows; ++y)
                if (shown_register(x, y) != 0) return false;
        return true;
    }

    LastFrame frames_;
    std::vector<std::uint32_t> monitor_;
    int steps_ = 0;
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

TEST_F(ScrollerTest, TheBandShowsTheTextsInTheRomFontMovingLeftAPixelAStep)
{
    // From the first step through the whole cycle and on past its wrap, every strip column seen.
    std::vector<int> moments = {1, 2, 160};
    for (int n = 320; n < cycle; n += 320) moments.push_back(n);
    for (int n : {cycle, cycle + 1, cycle + 160, cycle + 320}) moments.push_back(n);
    int lit = 0;
    for (int n : moments) {
        step_to(n);
        look();
        EXPECT_EQ(scroll_column, n % cycle);
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x) {
                const std::uint8_t got = shown_register(x, y);
                const auto column = strip_column_at(n, x);
                if (y < band_top || y >= band_top + band_rows) {
                    ASSERT_EQ(got, picture_pixel(x, y)) << "outside the band, (" << x << ", " << y << ") after " << n;
                } else if (!column) {
                    ASSERT_EQ(got, picture_pixel(x + n, y)) << "the picture moved left, (" << x << ", " << y << ") after " << n;
                } else {
                    const bool set = rom_font_pixel(strip_character(*column), *column % 8, y - band_top);
                    ASSERT_EQ(got != 0, set) << "strip column " << *column << ", row " << y - band_top << ", after " << n;
                    lit += set;
                }
            }
    }
    EXPECT_GT(lit, 5000) << "the texts are drawn";
}

TEST_F(ScrollerTest, TheTextsEndInBlankCells)
{
    // The first text's last 2 spaces and 5 empty cells, just in at the right edge, after its full stop.
    step_to(8 * cells_per_text - 1);
    look();
    EXPECT_TRUE(band_blank(screen_width - 8 * 7, screen_width));
    EXPECT_FALSE(band_blank(screen_width - 8 * 8, screen_width - 8 * 7));
    // The second text's last 14 spaces and its empty cells, up to the end of the cycle.
    step_to(cycle);
    look();
    EXPECT_TRUE(band_blank(screen_width - (8 * 17 - 7), screen_width));
    EXPECT_FALSE(band_blank(screen_width - (8 * 18 - 7), screen_width - (8 * 17 - 7)));
    // Then the first text comes in again.
    step_to(cycle + 8);
    look();
    EXPECT_FALSE(band_blank(screen_width - 8, screen_width));
}

TEST_F(ScrollerTest, LettersAreInTheStarBluesDarkestAlongTheCellsMiddleDiagonal)
{
    // Every lit pixel of the whole cycle, by its diagonal in its cell (column + row, 0..14).
    std::map<int, std::set<std::uint32_t>> colours;
    std::set<int> registers;
    for (int n = 320; n <= cycle + 320; n += 320) {
        step_to(n);
        look();
        for (int x = 0; x < screen_width; ++x) {
            const auto column = strip_column_at(n, x);
            for (int row = 0; row < band_rows && column; ++row)
                if (rom_font_pixel(strip_character(*column), *column % 8, row)) {
                    colours[*column % 8 + row].insert(shown_colour(x, band_top + row));
                    registers.insert(shown_register(x, band_top + row));
                }
        }
    }
    // One colour a diagonal.
    for (const auto& [diagonal, seen] : colours) ASSERT_EQ(seen.size(), 1u) << "diagonal " << diagonal;
    ASSERT_GE(colours.size(), 13u) << "the texts light diagonals 0..12";
    // No letter of the texts reaches the last two diagonals, the cell's bottom right corner: they
    // get the colour the rendering gives a pixel there, which on the other diagonals is the one
    // shown.
    for (int column = 0; column < 8; ++column)
        for (int row = 0; row < 8; ++row) {
            const std::uint8_t reg = scroll_ramp_index(column + 1, row + 1);
            const std::uint32_t colour = register_rgb(frames_.shown.dac, reg);
            auto& seen = colours[column + row];
            if (!seen.empty()) {
                EXPECT_EQ(colour, *seen.begin()) << "pixel (" << column << ", " << row << ")";
            }
            seen.insert(colour);
            registers.insert(reg);
        }
    // The odd registers 1..15, which hold the star blues; the picture's own colours are not used.
    for (int r : registers) EXPECT_TRUE(r % 2 == 1 && r <= 15) << "register " << r;
    // Pure blues.
    std::map<int, int> blue;
    for (const auto& [diagonal, seen] : colours) {
        EXPECT_EQ(*seen.begin() & 0xffff00u, 0u) << "diagonal " << diagonal;
        blue[diagonal] = static_cast<int>(*seen.begin() & 0xff);
    }
    // Darkest on diagonal 6, just above the cell's anti-diagonal; brighter step by step towards
    // the top left corner and, as far, towards the bottom right, whose two last diagonals are the
    // brightest blue.
    EXPECT_EQ(blue[6], 0x55);
    for (int d = 1; d <= 6; ++d) {
        EXPECT_GT(blue[6 - d], blue[6 - d + 1]) << "towards the top left, diagonal " << 6 - d;
        EXPECT_GT(blue[6 + d], blue[6 + d - 1]) << "towards the bottom right, diagonal " << 6 + d;
        EXPECT_EQ(blue[6 - d], blue[6 + d]) << d << " either side of the middle";
    }
    EXPECT_GT(blue[13], blue[12]);
    EXPECT_EQ(blue[13], 0xff);
    EXPECT_EQ(blue[14], 0xff);
    EXPECT_EQ(blue[0], 0xe7);
}

TEST_F(ScrollerTest, AfterColumn3591TheCycleStartsAgain)
{
    // Set part way: the step from 3591 brings in the cycle's last column (blank), the next the first.
    scroll_column = 3591;
    scroll_step();
    EXPECT_EQ(scroll_column, 0);
    scroll_step();
    EXPECT_EQ(scroll_column, 1);
    look();
    EXPECT_TRUE(band_blank(screen_width - 2, screen_width - 1));
    for (int row = 0; row < band_rows; ++row)
        EXPECT_EQ(shown_register(screen_width - 1, band_top + row) != 0, rom_font_pixel(scroll_text_1.chars[0], 1, row))
            << "row " << row;
}

TEST_F(ScrollerTest, AStepIsADisplayedFrameAndShowsFromTheNext)
{
    const Ticks before = clock_now();
    scroll_step();
    EXPECT_EQ(clock_now(), retrace_start(1) + retrace_ticks);
    EXPECT_GT(clock_now(), before);
    // The frame of the step's retrace still shows the picture; the band moves once it has ended.
    EXPECT_EQ(frames_.shown.number, 1u);
    EXPECT_EQ(shown_register(0, band_top), picture_pixel(0, band_top));
    scroll_step();
    EXPECT_EQ(clock_now(), retrace_start(2) + retrace_ticks);
    EXPECT_EQ(shown_register(0, band_top), picture_pixel(1, band_top));
    EXPECT_EQ(displayed_frames(), 2u);
}

} // namespace
