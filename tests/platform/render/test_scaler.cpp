// The host's scaler: 4:3 placement, the taps of each mode, and pictures scaled whole or by changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/render/scaler.h"

namespace {

// The limiting side fixes the size and the leftover is halved for the offset. In 1280x720 the
// height gives 720 * 4 / 3 = 960 wide and (1280 - 960) / 2 = 160 of bar; in 800x900 the width
// gives 600 high and bars of 150. The 3x3 case pins the rounding: 2.25 rows become 2, and half of
// the one spare row becomes 0, so it falls below the picture.
TEST(Fit43, CentresTheLargest43PictureInTheArea)
{
    struct Case {
        int w, h;
        PictureRect want;
    } cases[] = {
        {960, 720, {0, 0, 960, 720}},      // exactly 4:3
        {1280, 720, {160, 0, 960, 720}},   // wide: bars left and right
        {800, 900, {0, 150, 800, 600}},    // tall: bars above and below
        {1920, 1080, {240, 0, 1440, 1080}},
        {3, 3, {0, 0, 3, 2}},
    };
    for (const Case& c : cases) {
        const PictureRect r = fit_4_3(c.w, c.h);
        EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.w, c.want.w) << c.w << "x" << c.h;
        EXPECT_EQ(r.h, c.want.h) << c.w << "x" << c.h;
    }
}

// One axis to scale: n source pixels to m output pixels. Among the cases only 400 to 240 shrinks
// and only 720 to 720 keeps its size.
struct AxisCase {
    int n, m;
};
// The frame sizes (320, 200, 720, 400) to common window, recording and screenshot sizes.
const AxisCase axis_cases[] = {{320, 960}, {200, 720}, {720, 960}, {400, 720}, {320, 1600}, {200, 1200},
                               {720, 1600}, {400, 1200}, {320, 1000}, {200, 777}, {720, 720}, {400, 240}};

// Source index of each output pixel must never go back, and cover the source from first to last.
void expect_monotonic_and_covering(const std::vector<Scaler::Tap>& taps, int n, const char* mode, AxisCase c)
{
    // A fatal assertion leaves just this helper, not the calling test. It has to come first, since
    // front() and back() need a tap to look at.
    ASSERT_FALSE(taps.empty());
    EXPECT_EQ(taps.front().a, 0) << mode << " " << c.n << "->" << c.m;
    // The last source pixel may be reached by a single tap through a or by a blended one through
    // b, so the larger of the two counts.
    EXPECT_EQ(std::max(taps.back().a, taps.back().b), n - 1) << mode << " " << c.n << "->" << c.m;
    for (std::size_t o = 1; o < taps.size(); ++o) {
        EXPECT_GE(taps[o].a, taps[o - 1].a) << mode << " " << c.n << "->" << c.m << " at " << o;
        EXPECT_LE(taps[o].w, 255) << mode << " " << c.n << "->" << c.m << " at " << o;
        // b matters only when it has weight, and then it must be the direct neighbour of a.
        if (taps[o].w) {
            EXPECT_EQ(taps[o].b, taps[o].a + 1) << mode << " " << c.n << "->" << c.m << " at " << o;
        }
    }
}

TEST(ScalerTaps, SharpKeepsHardEdgesWithAtMostOneBlendedPixelPerSeam)
{
    for (const AxisCase c : axis_cases) {
        if (c.m < c.n) continue;   // sharpness is about upscaling
        std::vector<Scaler::Tap> taps;
        Scaler::axis_taps(c.n, c.m, ScaleMode::sharp, taps);
        expect_monotonic_and_covering(taps, c.n, "sharp", c);
        // Entry s counts the output pixels that mix source pixels s and s + 1. A blended tap has b
        // = a + 1, so its a names the seam.
        std::vector<int> blends_at_seam(static_cast<std::size_t>(c.n), 0);
        int single = 0;
        for (const auto& t : taps) {
            if (t.w)
                ++blends_at_seam[t.a];
            else
                ++single;
        }
        for (int s = 0; s < c.n; ++s) EXPECT_LE(blends_at_seam[s], 1) << c.n << "->" << c.m << " seam " << s;
        // Each source pixel becomes a block at least floor(m / n) wide, but for its seam.
        EXPECT_GE(single, c.m - c.n) << c.n << "->" << c.m;
        // At a whole multiple each seam falls between two output pixels, so none straddles it. At
        // 200 to 720 a source pixel is 3.6 outputs wide, and the first seam cuts through output
        // pixel 3.
        if (c.m % c.n == 0) {
            EXPECT_EQ(single, c.m) << "whole multiple " << c.n << "->" << c.m;
        }
    }
}

TEST(ScalerTaps, WholeMultiplesRepeatEachPixel)
{
    // Smooth is left out because it blends even at a whole multiple; the next test demands that of
    // it for 320 to 960.
    for (const ScaleMode mode : {ScaleMode::sharp, ScaleMode::nearest}) {
        std::vector<Scaler::Tap> taps;
        Scaler::axis_taps(320, 960, mode, taps);
        for (int o = 0; o < 960; ++o) {
            EXPECT_EQ(taps[o].a, o / 3) << o;
            EXPECT_EQ(taps[o].w, 0) << o;
        }
    }
}

TEST(ScalerTaps, NearestNeverBlendsSmoothBlendsBetweenNeighbours)
{
    for (const AxisCase c : axis_cases) {
        std::vector<Scaler::Tap> nearest, smooth;
        Scaler::axis_taps(c.n, c.m, ScaleMode::nearest, nearest);
        Scaler::axis_taps(c.n, c.m, ScaleMode::smooth, smooth);
        expect_monotonic_and_covering(nearest, c.n, "nearest", c);
        expect_monotonic_and_covering(smooth, c.n, "smooth", c);
        for (const auto& t : nearest) EXPECT_EQ(t.w, 0);
        int blended = 0;
        for (const auto& t : smooth) blended += t.w != 0;
        // At equal size nothing is asked of the blending. Otherwise more than a third must blend,
        // also when shrinking: over 80 of the 240 outputs from 400.
        if (c.m != c.n) {
            EXPECT_GT(blended, c.m / 3) << c.n << "->" << c.m;
        }
    }
}

// 0x00RRGGBB helpers.
std::uint32_t channel(std::uint32_t p, int shift) { return (p >> shift) & 0xff; }

// Colour b is at the top left, where x + y is even. Direct neighbours differ across and down, so a
// sample taken one pixel off shows as the wrong colour.
std::vector<std::uint32_t> checkerboard(int w, int h, std::uint32_t a, std::uint32_t b)
{
    std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = (x + y) % 2 ? a : b;
    return p;
}

TEST(Scaler, UniformPictureStaysExactlyUniformInEveryMode)
{
    // The three channels differ, so a swap shows as well as a rounding loss. Neither axis is a
    // whole multiple (720 to 1000, 400 to 750), so the blending modes have real seams to mix.
    // Weights that sum to 256 give the value back exactly: (v * (256 - w) + v * w) >> 8 = v.
    const std::vector<std::uint32_t> src(720 * 400, 0x00a55a3cu);
    for (const ScaleMode mode : {ScaleMode::sharp, ScaleMode::nearest, ScaleMode::smooth}) {
        Scaler s;
        s.configure(720, 400, 1000, 750, mode);
        std::vector<std::uint32_t> out(1000 * 750, 0);
        s.scale(src.data(), out.data(), 1000);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0x00a55a3cu) << i;
    }
}

TEST(Scaler, SharpCheckerboardIsBlocksOfTheTwoColoursWithBlendedSeams)
{
    const std::uint32_t white = 0x00ffffff, black = 0;
    const auto src = checkerboard(320, 200, white, black);
    Scaler s;
    s.configure(320, 200, 960, 720, ScaleMode::sharp);
    std::vector<std::uint32_t> out(960 * 720);
    s.scale(src.data(), out.data(), 960);
    int pure = 0;
    for (int y = 0; y < 720; ++y) {
        const auto row = s.row_taps()[y];
        for (int x = 0; x < 960; ++x) {
            const std::uint32_t p = out[y * 960 + x];
            // Columns are a whole multiple: every column is one source column.
            const auto col = s.column_taps()[x];
            ASSERT_EQ(col.w, 0);
            // Both colours are grey, so any mix of them is grey too. Once this holds, the lowest
            // channel can stand for the whole pixel below.
            ASSERT_EQ(channel(p, 0), channel(p, 8));
            ASSERT_EQ(channel(p, 0), channel(p, 16));
            if (row.w == 0) {
                ASSERT_EQ(p, src[row.a * 320 + col.a]) << x << "," << y;
                ++pure;
            } else {
                // A seam row mixes the two rows: between the colours, weighted as the tap says.
                const std::uint32_t top = channel(src[row.a * 320 + col.a], 0);
                // The row below has the opposite colour in a checkerboard, hence 255 - top. With w
                // = 64, a white top gives 255 * 192 >> 8 = 191 and a black one 63; the tolerance
                // of 1 leaves room for other rounding.
                const std::uint32_t want = (top * (256 - row.w) + (255 - top) * row.w) >> 8;
                ASSERT_NEAR(static_cast<int>(channel(p, 0)), static_cast<int>(want), 1) << x << "," << y;
            }
        }
    }
    // Most of the picture is hard-edged blocks.
    EXPECT_GT(pure, 960 * 720 * 7 / 10);
}

TEST(Scaler, ChangesRewriteOnlyTheRowsOfChangedSourceRows)
{
    auto src = checkerboard(320, 200, 0x00123456, 0x00fedcba);
    Scaler s;
    s.configure(320, 200, 960, 720, ScaleMode::sharp);
    std::vector<std::uint32_t> out(960 * 720, 0), whole(960 * 720, 0);
    // The first call has no earlier picture to compare with, so it must write everything and
    // report one span. last is one past the final row.
    RowSpans first = s.scale_changes(src.data(), out.data(), 960);
    ASSERT_EQ(first.count, 1);
    EXPECT_EQ(first.spans[0].first, 0);
    EXPECT_EQ(first.spans[0].last, 720);

    EXPECT_TRUE(s.scale_changes(src.data(), out.data(), 960).empty()) << "nothing changed";

    // Rows 100 and 150 start near output rows 360 and 540, at 3.6 outputs for each source row.
    // They are far enough apart to stay two spans.
    for (int x = 0; x < 320; ++x) src[100 * 320 + x] = 0x00ff0000;   // one source row
    for (int x = 0; x < 320; ++x) src[150 * 320 + x] = 0x0000ff00;   // and another
    const RowSpans spans = s.scale_changes(src.data(), out.data(), 960);
    ASSERT_EQ(spans.count, 2);
    for (int i = 0; i < spans.count; ++i)
        for (int y = spans.spans[i].first; y < spans.spans[i].last; ++y) {
            const auto t = s.row_taps()[y];
            EXPECT_TRUE(t.a == 100 || t.b == 100 || t.a == 150 || t.b == 150) << y;
        }
    // Rows that use source row 100 or 150 are all inside the spans.
    for (int y = 0; y < 720; ++y) {
        const auto t = s.row_taps()[y];
        // This is the exact test in both directions: a row outside the spans must not depend on a
        // changed source row, and one inside must. b counts only when it has weight.
        const bool uses = t.a == 100 || t.a == 150 || (t.w && (t.b == 100 || t.b == 150));
        bool inside = false;
        for (int i = 0; i < spans.count; ++i) inside |= y >= spans.spans[i].first && y < spans.spans[i].last;
        EXPECT_EQ(uses, inside) << y;
    }
    // out was built up over three calls and whole in one, so a row missed by the changes would
    // still hold old pixels here.
    s.scale(src.data(), whole.data(), 960);
    EXPECT_EQ(out, whole) << "scaling by changes ends where scaling the whole picture does";
}

TEST(Scaler, WritesIntoARectangleOfALargerSurface)
{
    const auto src = checkerboard(320, 200, 0x00ffffff, 0);
    Scaler s;
    s.configure(320, 200, 640, 480, ScaleMode::nearest);
    // The pitch is in pixels, not bytes, and wider than the picture. The 640x480 picture starts at
    // (100, 50), so it ends before column 740 and row 530.
    const std::size_t pitch = 1000;
    std::vector<std::uint32_t> surface(pitch * 600, 0x00abcdefu);
    s.scale(src.data(), surface.data() + 50 * pitch + 100, pitch);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            const bool inside = x >= 100 && x < 740 && y >= 50 && y < 530;
            if (!inside) {
                ASSERT_EQ(surface[y * pitch + x], 0x00abcdefu) << x << "," << y;
            }
        }
    EXPECT_EQ(surface[50 * pitch + 100], src[0]);
    EXPECT_EQ(surface[529 * pitch + 739], src[199 * 320 + 319]);
}

TEST(RowSpans, MergesTouchingRunsAndGrowsTheLastWhenFull)
{
    RowSpans spans;
    spans.add(0, 2);
    // Spans are half-open: the first run ends at 2, where the second starts, so they join without
    // a gap.
    spans.add(2, 4);
    ASSERT_EQ(spans.count, 1);
    EXPECT_EQ(spans.spans[0].last, 4);
    // These 19 runs, from [10, 11) to [190, 191), touch neither each other nor the first. Once the
    // array is full, the last span stretches to take in later runs, so its end must reach 191 and
    // rows between the runs are covered too.
    for (int i = 1; i < 20; ++i) spans.add(10 * i, 10 * i + 1);
    EXPECT_EQ(spans.count, RowSpans::max_spans);
    EXPECT_EQ(spans.spans[RowSpans::max_spans - 1].last, 191) << "the last span covers the rest";
}

} // namespace
