// Runs of the real program in one process, each from a fresh platform start: whatever the run
// before it did (an end by Escape, a break in the demo loop, a run-time error), the next run with
// the same settings is the same run, event for event and sample for sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/headless/headless.h"
#include "platform/machine/dos/dos.h"
#include "platform/outputs/trace_file.h"
#include "platform/settings/settings.h"
#include "platform/start/platform.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

struct RunResult {
    int code = -1;
    std::string trace;
    std::vector<unsigned char> wav;
};

// One run in dir, from the platform's start to its end, with keys and the trace and WAV on.
RunResult run_in_process(const TempDir& dir, const std::string& keys, const std::string& name)
{
    HostSettings settings;
    settings.headless = true;
    settings.clock = TimeOfDay{12, 0, 0, 0};
    std::string error;
    EXPECT_TRUE(parse_keys(keys, settings.keys, settings.host_keys, error)) << error;
    settings.wav = dir.file(name + ".wav");
    settings.trace = dir.file(name + ".jsonl");
    host_settings = settings;
    RunResult run;
    EXPECT_TRUE(trace_open(settings.trace));
    EXPECT_TRUE(platform_start(host_settings, make_headless_host()));
    run.code = platform_end(platform_run(program_entry));
    // The host's own time is the only thing that may differ.
    run.trace = std::regex_replace(read_text_file(settings.trace), std::regex(", \"host_ms\": [0-9.]+"), "");
    run.wav = read_file_bytes(settings.wav);
    return run;
}

struct Before {
    const char* name;
    const char* keys;
    bool without_picture;
    int code;
};

class RunAgain : public ::testing::TestWithParam<Before> {};

TEST_P(RunAgain, TheNextRunIsTheSameRunWhateverTheRunBefore)
{
    TempDir dir;
    for (const char* file : {"ZENOLITH.EXE", "ZENOLITH.DAT", "COMMAND.COM"})
        std::filesystem::copy_file(dist_dir() + "/" + file, dir.file(file));
    InDirectory in(dir.path());
    setenv("COMSPEC", dir.file("COMMAND.COM").c_str(), 1);

    const RunResult first = run_in_process(dir, "900f=esc", "first");
    ASSERT_EQ(first.code, 0);
    ASSERT_GT(first.wav.size(), 44u);

    const Before& before = GetParam();
    if (before.without_picture) std::filesystem::rename(dir.file("ZENOLITH.DAT"), dir.file("PICTURE.BAK"));
    EXPECT_EQ(run_in_process(dir, before.keys, "between").code, before.code);
    if (before.without_picture) std::filesystem::rename(dir.file("PICTURE.BAK"), dir.file("ZENOLITH.DAT"));

    const RunResult again = run_in_process(dir, "900f=esc", "again");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.trace, first.trace) << "after " << before.name;
    EXPECT_EQ(again.wav, first.wav) << "after " << before.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("ZENOLITH.PAL")));
    unsetenv("COMSPEC");
}

INSTANTIATE_TEST_SUITE_P(Cases, RunAgain,
                         ::testing::Values(Before{"the same run", "900f=esc", false, 0},
                                           Before{"a break in the demo loop, muted, paused", "600f=ctrl-f8,700f=alt-pause,800f=ctrl-break", false, 255},
                                           Before{"a break in the title", "20f=ctrl-c", false, 255},
                                           Before{"a missing picture", "900f=esc", true, 2}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

} // namespace
