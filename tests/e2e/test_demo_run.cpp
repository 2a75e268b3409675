// The real program, headless: the graphics part follows the timeline frame by frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <vector>

#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

// Loop frame j (from 1) scrolls when its timeline is above 385.
bool scroll_frame(int j) { return (j >= 132 && j <= 384) || j >= 870; }

// Each captured band is compared with the one before it: on a scroll frame it must be that band
// shifted by one, on a pause frame an exact copy. The first mismatch ends the test.
TEST(DemoRun, ScrollerBandFollowsTheTimeline)
{
    TempDir dir;
    const std::string frames = dir.file("frames");
    ASSERT_EQ(std::system(("mkdir -p " + frames).c_str()), 0);
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_CAPTURE", frames}, {"ZENOLITH_KEYS", "2000f=esc"}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const int first = first_demo_frame(run);
    ASSERT_GT(first, 0);
    // Loop frame j is on screen at displayed frame first + j, so the last j compared, loop_frames
    // - 1, lands on frame 2000, where Escape is scripted.
    const int loop_frames = 2000 - first + 1;
    ASSERT_GT(loop_frames, 900) << "the loop must run past the second pause";

    std::vector<unsigned char> previous = band_of(frames, first);
    ASSERT_FALSE(previous.empty());
    int moved = 0;
    for (int j = 1; j < loop_frames; ++j) {
        const std::vector<unsigned char> band = band_of(frames, first + j);
        ASSERT_FALSE(band.empty()) << "frame " << first + j;
        if (scroll_frame(j)) {
            ASSERT_TRUE(shifted_by_one(previous, band)) << "loop frame " << j << " should scroll";
            ++moved;
        } else {
            ASSERT_EQ(band, previous) << "loop frame " << j << " should hold the band still";
        }
        previous = band;
    }
    // The first scrolling stretch, 132 to 384, gives 253 moves, so only a higher count shows that
    // the band started again after the second pause. At least 901 loop frames take j to 900, which
    // adds 31 moves from 870 on.
    EXPECT_GT(moved, 253);
}

TEST(DemoRun, EscapeEndsTheRunWithExitCodeZero)
{
    TempDir dir;
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "900f=esc"}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    const auto exits = trace_events(run, "exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(json_number(exits[0], "code"), 0);
    const auto keys = trace_events(run, "key");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(json_number(keys.back(), "code"), 27);
}

TEST(DemoRun, SameClockSameRun)
{
    TempDir a, b;
    const IntroRun first = run_intro(a.path(), {{"ZENOLITH_KEYS", "300f=esc"}});
    const IntroRun second = run_intro(b.path(), {{"ZENOLITH_KEYS", "300f=esc"}});
    // Everything but the host's own timestamps is the same.
    auto emulated = [](std::vector<std::string> lines) {
        // The comma before host_ms goes with the field. The program field goes too, since a path
        // in it can differ between the two temporary folders.
        const std::regex host_time(", \"host_ms\": [0-9.]+");
        const std::regex host_path("\"program\": \"[^\"]*\"");
        for (auto& line : lines) line = std::regex_replace(std::regex_replace(line, host_time, ""), host_path, "");
        return lines;
    };
    // Two empty traces would compare equal, so the trace must have real content first.
    ASSERT_GT(first.trace.size(), 300u);
    EXPECT_EQ(emulated(first.trace), emulated(second.trace));
}

TEST(DemoRun, BadHostSettingIsAClearError)
{
    TempDir dir;
    // The word soon is neither a frame such as 300f nor a time such as 4500ms.
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "soon=esc"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.stderr_text.find("ZENOLITH_KEYS"), std::string::npos);
}

} // namespace
