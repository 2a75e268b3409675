// The demo loop: the timeline's phases, the one rewind, the wrap, and the key test.
#include <gtest/gtest.h>

#include "graphics/display.h"
#include "graphics/scroller.h"
#include "graphics/stars.h"
#include "intro/demo_loop.h"
#include "platform/machine/devices/keyboard.h"
#include "platform/machine/clock.h"
#include "tests/support/virtual_pc.h"

namespace {

class DemoLoopTest : public VirtualPcTest {
protected:
    // Run the loop from its start state until Escape, typed at displayed frame n: the loop runs n frames.
    void run_frames(std::int64_t n)
    {
        HostSettings settings;
        ScriptedKey esc;
        esc.when = n;
        bios_key_by_name("esc", esc.key);
        settings.keys.push_back(esc);
        reset(settings);
        start_loop();
        run_demo_loop();
    }
    void start_loop()
    {
        set_video_mode(0x13);
        init_stars();
        prerender_scroll_text();
        set_star_colours();
        scroll_column = 0;
        timeline = 255;
        first_pass = true;
    }
};

TEST_F(DemoLoopTest, TimelinePhasesByFrameCount)
{
    struct Case {
        std::int64_t frames;
        std::int16_t timeline;
        int scroll_steps;
        bool first_pass;
    } cases[] = {
        {1, 256, 0, true},            // the first frame: 255, a pause frame
        {131, 386, 0, true},          // the last frame of the first pause
        {132, 387, 1, true},          // the first scroll frame
        {383, 638, 252, true},
        {384, -99, 253, false},       // 638 still scrolls; the rewind shows from the next frame
        {385, -98, 253, false},       // -99 is a pause frame
        {869, 386, 253, false},       // 485 frames of the second pause
        {870, 387, 254, false},
        {1123, 640, 507, false},      // 638 passes with no effect the second time
        {33251, -32768, 253 + 32382, false},  // 32767 + 1 wraps
        {33252, -32767, 253 + 32382, false},  // the late pause
    };
    for (const Case& c : cases) {
        run_frames(c.frames);
        EXPECT_EQ(timeline, c.timeline) << c.frames << " frames";
        EXPECT_EQ(scroll_column, c.scroll_steps % 3592) << c.frames << " frames";
        EXPECT_EQ(first_pass, c.first_pass) << c.frames << " frames";
        EXPECT_EQ(displayed_frames(), static_cast<std::uint32_t>(c.frames));
    }
}

TEST_F(DemoLoopTest, LatePauseLasts33154FramesThenTheScrollerRunsOn)
{
    run_frames(66405);
    EXPECT_EQ(timeline, 386);
    EXPECT_EQ(scroll_column, (253 + 32382) % 3592);
    run_frames(66406);
    EXPECT_EQ(timeline, 387);
    EXPECT_EQ(scroll_column, (253 + 32382 + 1) % 3592);
}

TEST_F(DemoLoopTest, PauseFramesDelayFiveMillisecondsBeforeTheirWait)
{
    HostSettings settings;
    ScriptedKey esc;
    esc.when = 140;
    bios_key_by_name("esc", esc.key);
    settings.keys.push_back(esc);
    reset(settings);
    start_loop();
    start_trace();
    run_demo_loop();
    int delays = 0;
    for (const std::string& line : trace_lines())
        if (line.find("\"ev\": \"delay\"") != std::string::npos) {
            EXPECT_NE(line.find("\"ms\": 5"), std::string::npos);
            ++delays;
        }
    EXPECT_EQ(delays, 131);
    // Every frame lasts one refresh, pause frames and scroll frames alike.
    EXPECT_EQ(clock_now(), 140 * ticks_per_frame);
}

struct KeyCase {
    const char* what;
    std::vector<BiosKey> keys;   // waiting before the loop starts
    std::uint32_t frames;        // frames the loop runs
};

class DemoLoopKeys : public DemoLoopTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DemoLoopKeys, ReadsOneCodePerFrame)
{
    start_loop();
    for (const BiosKey& k : GetParam().keys) keyboard_type(k);
    run_demo_loop();
    EXPECT_EQ(displayed_frames(), GetParam().frames);
    EXPECT_FALSE(key_waiting());
}

INSTANTIATE_TEST_SUITE_P(Keys, DemoLoopKeys,
                         ::testing::Values(KeyCase{"escape_waiting_before_the_loop", {{27, 1}}, 1},
                                           KeyCase{"other_keys_are_dropped_one_per_frame", {{'a', 0x1e}, {' ', 0x39}, {27, 1}}, 3},
                                           KeyCase{"cursor_key_gives_two_codes", {{0, 0x48}, {27, 1}}, 3},
                                           KeyCase{"scan_code_27_ends_the_loop", {{0, 27}}, 2}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(DemoLoopTest, EscapeInTheRewindFrameEndsTheLoop)
{
    run_frames(384);
    EXPECT_FALSE(first_pass);
    EXPECT_EQ(timeline, -99);
    EXPECT_EQ(displayed_frames(), 384u);
}

} // namespace
