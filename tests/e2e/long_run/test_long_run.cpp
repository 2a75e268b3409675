// The real program, headless, for 70,000 frames of the demo loop: the timeline wraps after 32,767,
// the scroller stands still for the 33,154 frames of the late pause, and runs on after it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

constexpr int loop_frames = 70'000;

// Loop frame j (from 1) is a pause frame when its timeline is 385 or less.
bool pause_frame(int j) { return j <= 131 || (j >= 385 && j <= 869) || (j >= 33'252 && j <= 66'405); }

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(LongRun, TimelineWrapsAndTheLatePauseHoldsTheScrollerFor33154Frames)
{
    // The run is the same for the same clock: a short run finds the displayed frame of the loop's
    // first pass, and the long run captures only the frames around the phase changes.
    TempDir probe_dir;
    const IntroRun probe = run_intro(probe_dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}});
    ASSERT_EQ(probe.exit_code, 0) << probe.stderr_text;
    const int first = first_demo_frame(probe);
    ASSERT_GT(first, 0);

    // Loop frame j shows its scroller step at displayed frame first + j.
    const std::map<std::string, std::pair<int, int>> windows = {
        {"wrap", {33'248, 33'256}}, {"middle", {50'000, 50'001}}, {"resume", {66'402, 66'410}}};
    std::string selection;
    for (const auto& [name, range] : windows) {
        if (!selection.empty()) selection += ',';
        selection += std::to_string(first + range.first - 1);
        selection += '-';
        selection += std::to_string(first + range.second);
    }

    TempDir dir;
    const std::string frames = dir.file("frames");
    std::filesystem::create_directory(frames);
    const double cpu_before = children_cpu_seconds();
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_CAPTURE", frames},
                                                {"ZENOLITH_FRAMES", selection},
                                                {"ZENOLITH_KEYS", std::to_string(first + loop_frames - 1) + "f=esc"}});
    const double cpu = children_cpu_seconds() - cpu_before;
    std::printf("[ long run ] %d frames of the demo loop in %.2f s of CPU\n", loop_frames, cpu);
    RecordProperty("cpu_seconds", std::to_string(cpu));
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(first_demo_frame(run), first);

    // Every loop frame from the trace: a pause frame waits 5 ms before its retrace, a scroll
    // frame does not. The loop begins after the star colours; from its second frame on, the
    // delay of loop frame j comes while frame first + j - 2 is the last one displayed.
    std::vector<int> delays(loop_frames + 2, 0);
    bool in_loop = false, escaped = false;
    for (const std::string& line : run.trace) {
        if (line.rfind("{\"ev\": \"dac\"", 0) == 0 && json_number(line, "first") == 20 && json_number(line, "count") == 1)
            in_loop = true;
        if (line.rfind("{\"ev\": \"key\"", 0) == 0 && json_number(line, "code") == 27) escaped = true;
        if (!in_loop || escaped || line.rfind("{\"ev\": \"delay\"", 0) != 0 || json_number(line, "ms") != 5) continue;
        const int f = static_cast<int>(json_number(line, "frame"));
        const int j = f < first ? 1 : f - first + 2;
        if (j >= 1 && j <= loop_frames) ++delays[static_cast<std::size_t>(j)];
    }
    ASSERT_TRUE(escaped);
    int pauses = 0, wrong = 0;
    for (int j = 1; j <= loop_frames; ++j) {
        pauses += delays[static_cast<std::size_t>(j)];
        if ((delays[static_cast<std::size_t>(j)] == 1) != pause_frame(j) && ++wrong <= 5)
            ADD_FAILURE() << "loop frame " << j << (pause_frame(j) ? " should pause" : " should scroll");
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pauses, 131 + 485 + 33'154);

    // The band itself: moving up to the wrap, still through the late pause, moving after it.
    auto band = [&](int j) { return band_of(frames, first + j); };
    for (const auto& [name, range] : windows)
        for (int j = range.first; j <= range.second; ++j) {
            const auto before = band(j - 1), after = band(j);
            ASSERT_FALSE(before.empty() || after.empty()) << name << ": loop frame " << j << " not captured";
            if (pause_frame(j))
                EXPECT_EQ(after, before) << "loop frame " << j << " should hold the band still";
            else
                EXPECT_TRUE(shifted_by_one(before, after)) << "loop frame " << j << " should scroll";
        }
    EXPECT_EQ(band(33'251), band(50'000));
    EXPECT_EQ(band(50'000), band(66'405));
}

} // namespace
