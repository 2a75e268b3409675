// The whole run, headless: the steps in their order, the volume ramps, the clean-up, and the ends
// on errors and breaks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// Runs the program through run_intro with scripted keys and a chosen environment, then judges it
// by its exit code, its error text, its trace and the files it leaves. Trace positions serve as
// the clock: find_event turns a step into a line index, and comparing indexes proves the order.
// The module in the generated folder is the reference for ZENOLITH.PAL, the copy that the program
// writes and later has deleted through COMSPEC. Tests that need that copy afterwards either put a
// script in place of the interpreter or leave COMSPEC empty. Tests that alter the program's files
// first fill their own folder and pass IntroOptions{false}.
std::string module_path() { return dist_dir() + "/../generated/ZENOLITH.MOD"; }

// Index of the first trace line at or after from that starts an event of that name (and holds text).
std::size_t find_event(const IntroRun& run, const std::string& name, std::size_t from = 0, const std::string& text = "")
{
    // The closing quote belongs to the tag, so a search for one name cannot stop at a longer name
    // that begins with it.
    const std::string tag = "{\"ev\": \"" + name + "\"";
    // A start of npos skips the loop and gives npos again, so when a step is missing, the searches
    // that start from it come back as missing too.
    for (std::size_t i = from; i < run.trace.size(); ++i)
        if (run.trace[i].rfind(tag, 0) == 0 && (text.empty() || run.trace[i].find(text) != std::string::npos)) return i;
    return std::string::npos;
}

TEST(WholeRun, StepsInOrderWithBothVolumeRampsAndTheCleanUp)
{
    TempDir dir;
    // A command interpreter that keeps a copy of ZENOLITH.PAL before the real one deletes it.
    const std::string keeper = dir.file("keeper.sh");
    {
        // The inner block closes the stream, so the script is complete on disk before the program
        // can run it.
        std::ofstream script(keeper);
        // The copy is taken from the current folder, then exec hands the same arguments to the
        // real interpreter, whose exit status becomes the script's. The interpreter's path is made
        // absolute so that it holds in whatever folder the script runs.
        script << "#!/bin/sh\ncp ZENOLITH.PAL PAL.KEPT\nexec \"" << fs::absolute(dist_dir() + "/COMMAND.COM").string()
               << "\" \"$@\"\n";
    }
    chmod(keeper.c_str(), 0755);
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "1500f=esc"}, {"COMSPEC", keeper}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

    // The order of the steps.
    const std::size_t probe = find_event(run, "port", 0, "\"port\": 550");
    const std::size_t init = find_event(run, "player_init");
    const std::size_t title = find_event(run, "con");
    const std::size_t extract = find_event(run, "file", 0, "ZENOLITH.EXE");
    // Events that can occur more than once are searched from an earlier step: this delay must
    // follow the reading of ZENOLITH.EXE, and the return to mode 3 must follow the Escape.
    const std::size_t pause = find_event(run, "delay", extract, "\"ms\": 1000");
    const std::size_t graphics = find_event(run, "mode", 0, "\"mode\": 19");
    const std::size_t start = find_event(run, "player_start");
    const std::size_t picture = find_event(run, "file", start, "ZENOLITH.DAT");
    const std::size_t escape = find_event(run, "key", picture, "\"code\": 27");
    const std::size_t text = find_event(run, "mode", escape, "\"mode\": 3");
    const std::size_t deletion = find_event(run, "run", text);
    const std::size_t stop = find_event(run, "player_stop");
    const std::size_t cursor = find_event(run, "cursor", stop, "\"start\": 7");
    const std::size_t exit = find_event(run, "exit");
    const std::vector<std::size_t> order = {probe, init, title, extract, pause, graphics, start, picture,
                                            escape, text, deletion, stop, cursor, exit};
    // Missing steps are ruled out before the order is checked, because npos is the largest index:
    // a missing exit event would otherwise count as coming after the cursor.
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_NE(order[i], std::string::npos) << "step " << i;
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << "step " << i;

    // Both ramps: 246 calls 10..255 with 10 ms after each, 186 calls 255..70 with 11 ms after each.
    std::vector<int> levels;
    std::vector<int> waits;
    for (std::size_t i = 0; i < run.trace.size(); ++i)
        if (run.trace[i].rfind("{\"ev\": \"player_volumes\"", 0) == 0) {
            const std::string& line = run.trace[i];
            const auto at = line.find("\"levels\": [");
            ASSERT_NE(at, std::string::npos);
            int l[4];
            // The offset 11 is the length of the text "levels": [ and puts sscanf on the first
            // number. All four levels must agree, so one of them stands for the call.
            ASSERT_EQ(std::sscanf(line.c_str() + at + 11, "%d, %d, %d, %d", &l[0], &l[1], &l[2], &l[3]), 4);
            EXPECT_TRUE(l[0] == l[1] && l[1] == l[2] && l[2] == l[3]) << line;
            levels.push_back(l[0]);
            ASSERT_LT(i + 1, run.trace.size());
            // The wait is read from the trace line directly after the volume call, so any event
            // traced between the two would break this pairing.
            waits.push_back(static_cast<int>(json_number(run.trace[i + 1], "ms")));
        }
    // Both ends of each ramp count: 255 - 10 + 1 = 246 calls up and 255 - 70 + 1 = 186 down. Level
    // 255 is therefore set twice, at index 245 and again at 246.
    ASSERT_EQ(levels.size(), 246u + 186u);
    for (int k = 0; k < 246; ++k) {
        EXPECT_EQ(levels[k], 10 + k);
        EXPECT_EQ(waits[k], 10);
    }
    for (int k = 0; k < 186; ++k) {
        EXPECT_EQ(levels[246 + k], 255 - k);
        EXPECT_EQ(waits[246 + k], 11);
    }
    EXPECT_LT(find_event(run, "player_volumes"), picture) << "the up-ramp runs before the picture";

    // The copy was the module, byte for byte, and is gone.
    const auto kept = read_file_bytes(dir.file("PAL.KEPT"));
    const auto exe = read_file_bytes(dir.file("ZENOLITH.EXE"));
    const auto module = read_file_bytes(module_path());
    // An empty module would make the comparison with the end of the program file succeed without
    // testing anything.
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(kept, module);
    // The module is the tail of the program file. The size check keeps the start of that tail
    // inside the file and requires something in front of it.
    ASSERT_GT(exe.size(), module.size());
    EXPECT_TRUE(std::equal(module.begin(), module.end(), exe.end() - static_cast<long>(module.size())));
    EXPECT_FALSE(fs::exists(dir.file("ZENOLITH.PAL")));
}

TEST(WholeRun, CreditsStayOnTheTextScreenWithTheOneLineCursor)
{
    TempDir dir;
    const std::string frames = dir.file("frames");
    fs::create_directory(frames);
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_CAPTURE", frames},
                                                {"ZENOLITH_FRAMES", "every:25"}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const TextCells cells = last_text_capture(frames);
    ASSERT_EQ(cells.rows.size(), 25u);
    EXPECT_NE(cells.row_text(2).find(" Demo Coded by Mordax "), std::string::npos);
    EXPECT_NE(cells.row_text(3).find(" VGA by Kyrel "), std::string::npos);
    // The eight letters must fill columns 33 to 40 exactly, counted from 0, while the two rows
    // above may hold their text at any column.
    EXPECT_EQ(cells.row_text(4).substr(33, 8), "KORVANEX");
    const auto cursors = trace_events(run, "cursor");
    ASSERT_FALSE(cursors.empty());
    // Only the last cursor event counts, as it is the shape the run leaves behind. Equal start and
    // end give a cursor one scan line high.
    EXPECT_EQ(json_number(cursors.back(), "start"), 7);
    EXPECT_EQ(json_number(cursors.back(), "end"), 7);
}

TEST(WholeRun, EscapeTypedBeforeTheLoopEndsItAfterOneFrame)
{
    TempDir dir;
    // 4.5 s is in the volume ramp, on the black graphics screen.
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "4500ms=esc"}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const int first = first_demo_frame(run);
    ASSERT_GT(first, 0);
    const auto keys = trace_events(run, "key");
    // The key is traced when the program reads it, not when it is typed, so the early Escape waits
    // until the loop first looks for a key. One key event at frame first shows that nothing read
    // it sooner.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(json_number(keys[0], "frame"), first) << "read at the end of the loop's first frame";
}

// One way to spoil the program's folder and the ending it must lead to. The prepare member is a
// plain function pointer, so the lambdas given for it cannot capture anything.
struct FailureCase {
    const char* name;
    void (*prepare)(const std::string& dir);
    int exit_code;
    const char* message;   // start of the run-time error line, or "" for none
};

// Mode 0444 drops the execute bits as well; the case for ZENOLITH.EXE sets 0555 itself and keeps
// them.
void make_read_only(const std::string& path) { chmod(path.c_str(), 0444); }

// Cases print by name in the test log.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WholeRunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WholeRunFailures, EndWithTheirExitCodeAndMessage)
{
    const FailureCase& c = GetParam();
    TempDir dir;
    // The folder is filled here rather than by run_intro, so that prepare can change or remove
    // files before the program starts.
    for (const auto& entry : fs::directory_iterator(dist_dir())) fs::copy(entry.path(), fs::path(dir.path()) / entry.path().filename());
    c.prepare(dir.path());
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}}, IntroOptions{false});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.stderr_text;
    if (*c.message) {
        // Only the start of the line is compared: the case texts stop at the colon, and what
        // follows it is left open.
        EXPECT_EQ(run.stderr_text.rfind(c.message, 0), 0u) << run.stderr_text;
        EXPECT_FALSE(trace_events(run, "runtime_error").empty());
    } else {
        EXPECT_TRUE(trace_events(run, "runtime_error").empty()) << run.stderr_text;
    }
    // ZENOLITH.DAT is opened after player_start, so the picture cases fail with the player running
    // and must still stop it. A failure before the start has no player to stop.
    if (!trace_events(run, "player_start").empty()) {
        EXPECT_FALSE(trace_events(run, "player_stop").empty()) << "player stopped";
    }
}

// The exit code repeats the number in the message: 2 for a missing file, 5 for a read-only one. A
// program file or picture that can still be read fails with 5 too, so the program asks for more
// than read access when it opens them.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeRunFailures,
    ::testing::Values(
        FailureCase{"read_only_program_file", [](const std::string& d) { chmod((d + "/ZENOLITH.EXE").c_str(), 0555); }, 5,
                    "Runtime error 005 at 0003:"},
        FailureCase{"read_only_leftover_copy",
                    [](const std::string& d) {
                        // The content is written before the mode changes, since afterwards the
                        // file would refuse it.
                        write_file_bytes(d + "/ZENOLITH.PAL", {1, 2, 3});
                        make_read_only(d + "/ZENOLITH.PAL");
                    },
                    5, "Runtime error 005 at 0003:"},
        FailureCase{"missing_picture", [](const std::string& d) { fs::remove(d + "/ZENOLITH.DAT"); }, 2,
                    "Runtime error 002 at 0004:"},
        FailureCase{"read_only_picture", [](const std::string& d) { make_read_only(d + "/ZENOLITH.DAT"); }, 5,
                    "Runtime error 005 at 0004:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeRun, StartedWhereThereIsNoProgramFile)
{
    TempDir dir;
    const IntroRun run = run_intro(dir.path(), {}, IntroOptions{false});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text.rfind("Runtime error 002 at 0003:", 0), 0u) << run.stderr_text;
    EXPECT_TRUE(trace_events(run, "player_start").empty());
    // The title and the heading stay on the screen: the run is the same again, so capture its last frame.
    const auto frames = trace_events(run, "frame");
    // The first run only tells the number of its last displayed frame; the second repeats it and
    // captures that frame alone. This works because equal settings give equal runs.
    ASSERT_FALSE(frames.empty());
    const std::string last = std::to_string(static_cast<int>(json_number(frames.back(), "frame")));
    const std::string folder = dir.file("frames");
    fs::create_directory(folder);
    const IntroRun again = run_intro(dir.path(), {{"ZENOLITH_CAPTURE", folder}, {"ZENOLITH_FRAMES", last}}, IntroOptions{false});
    EXPECT_EQ(again.exit_code, 2);
    const TextCells cells = last_text_capture(folder);
    ASSERT_EQ(cells.rows.size(), 25u);
    EXPECT_EQ(cells.row_text(14).substr(0, 29), "SoundBlaster Autodetection...");
    EXPECT_EQ(cells.row_text(11).find('P'), 21u);
    EXPECT_EQ(cells.row_text(15).substr(0, 26), "Runtime error 002 at 0003:");
}

// With no interpreter to call, the deletion does not happen and ZENOLITH.PAL can be compared
// directly. The failed deletion must not change the exit code.
TEST(WholeRun, EmptyComspecLeavesTheCopyAndStillEndsWithZero)
{
    TempDir dir;
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", ""}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(read_file_bytes(dir.file("ZENOLITH.PAL")), read_file_bytes(module_path()));
}

TEST(WholeRun, LeftoverCopyFromAnEarlierRunIsOverwrittenAndCut)
{
    TempDir dir;
    // The leftover has to be longer than the module: if the program overwrote it without cutting
    // it, a tail of 0xAA bytes would remain and the comparison of whole files would fail.
    write_file_bytes(dir.file("ZENOLITH.PAL"), std::vector<unsigned char>(500000, 0xAA));
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", ""}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(read_file_bytes(dir.file("ZENOLITH.PAL")), read_file_bytes(module_path()));
}

TEST(WholeRun, FullDiskDuringTheCopyEndsItWithoutAMessage)
{
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(dist_dir())) fs::copy(entry.path(), fs::path(dir.path()) / entry.path().filename());
    IntroOptions options{false};
    options.file_size_limit = 20000;
    // The trace is off in this run, so the checks rest on the exit code, the error text and the
    // copy.
    const IntroRun run = run_intro(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", ""}, {"ZENOLITH_TRACE", "<unset>"}},
                                   options);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("Runtime error"), std::string::npos);
    const auto copy = read_file_bytes(dir.file("ZENOLITH.PAL"));
    const auto module = read_file_bytes(module_path());
    // The copy must stop exactly at the limit and match the module up to there. The comparison
    // reads as many bytes from the module as the copy has, so the module must be at least that
    // long.
    EXPECT_EQ(copy.size(), 20000u);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), module.begin()));
}

TEST(WholeRun, InterruptDuringTheGraphicsPartEndsWith255AndStopsThePlayer)
{
    TempDir dir;
    IntroOptions options;
    options.signal = SIGINT;
    options.signal_after_ms = 500;   // headless, the loop runs far ahead of real time without a key
    const IntroRun run = run_intro(dir.path(), {}, options);
    EXPECT_EQ(run.exit_code, 255) << run.stderr_text;
    // The start event shows that the signal came after the player was running, which gives the
    // stop event its meaning.
    EXPECT_NE(find_event(run, "player_start"), std::string::npos);
    EXPECT_NE(find_event(run, "player_stop"), std::string::npos);
    const auto exits = trace_events(run, "exit");
    // A single exit event with code 255 shows that the program ended through its own exit path,
    // not by being killed outright.
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(json_number(exits[0], "code"), 255);
}

} // namespace
