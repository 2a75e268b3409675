// The real program against what the host does to it: no display, a display that goes away
// mid-run, outputs that cannot be written (a full disk, /dev/full, a file size limit, an ffmpeg
// that fails), and a break while thousands of scripted host keys are due. Every run ends (none
// hangs) with its exit code and one clear line, under the sanitizers too; the files it leaves are
// whole, and the user's folder is as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bad_input/bad_input_run.h"
#include "tests/support/virtual_display.h"
#include "tests/support/virtual_pc.h"


namespace {

namespace fs = std::filesystem;

const char* const pal = "ZENOLITH.PAL";

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// Lines of standard error.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

std::string regex_escaped(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A display number no X server uses.
int free_display_number()
{
    for (int n = 4000; n < 5000; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return n;
    return 4999;
}

// A small file system that fills up (tmpfs): empty when this machine does not let us mount one.
class FullDisk {
public:
    explicit FullDisk(const std::string& at, const char* size) : at_(at)
    {
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) == 0;
    }
    ~FullDisk()
    {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

// Did the run make the copy of the module (before a break, say)?
bool copy_made(const IntroRun& run)
{
    for (const auto& line : trace_events(run, "file"))
        if (line.find("ZENOLITH.PAL") != std::string::npos && line.find("\"create\"") != std::string::npos) return true;
    return false;
}

class HostFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy_dist_into(dir.path());
        write_text(dir.file("LETTER.TXT"), "Dear diary, the intro played today.\n");
        before_ = folder_contents(dir.path());
    }

    // Every file is as it was before the run; ZENOLITH.PAL is the only one that may come or go.
    void expect_files_kept(bool pal_left)
    {
        auto after = folder_contents(dir.path());
        EXPECT_EQ(after.count(pal), pal_left ? 1u : 0u) << "ZENOLITH.PAL " << (pal_left ? "should stay" : "should be gone");
        after.erase(pal);
        EXPECT_TRUE(after == before_) << "the folder changed";
    }

    TempDir dir;       // the folder the program runs in
    TempDir outside;   // outputs, scripts: not the user's folder

private:
    std::map<std::string, std::string> before_;
};

// ---- No display: the program says so and ends with 1, as a user starts it -----------------

struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::string> env;   // {free} stands for a display number no server uses
    const char* why;                          // the reason in the message
};

// Cases print by name in the test log.
void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplay : public HostFaults, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplay, EndsWithOneAndAHint)
{
    // The environment a user has: no ZENOLITH_VIDEO, no SDL driver named; only the display differs.
    const std::string free = std::to_string(free_display_number());
    std::map<std::string, std::string> env = {{"ZENOLITH_VIDEO", "<unset>"}, {"SDL_VIDEODRIVER", "<unset>"},
                                              {"DISPLAY", "<unset>"},        {"WAYLAND_DISPLAY", "<unset>"},
                                              {"XDG_RUNTIME_DIR", outside.path()}};
    std::string why = GetParam().why;
    for (auto [name, value] : GetParam().env) {
        for (std::string* text : {&value, &why})
            if (const auto at = text->find("{free}"); at != std::string::npos) text->replace(at, 6, free);
        env[name] = value;
    }
    BadInputOptions options;
    options.time_limit_s = 20;   // the off-screen driver would play the intro unseen, for ever
    const BadInputRun run = run_in_folder(dir.path(), env, options);
    ASSERT_FALSE(run.timed_out) << "the intro ran without a display";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(sanitizer_report(run.stderr_text)) << run.stderr_text;
    EXPECT_EQ(run.stderr_text,
              "No display for a window (" + why + "); set ZENOLITH_VIDEO=headless to run without one.\n");
    EXPECT_TRUE(trace_events(run, "frame").empty()) << "nothing ran";
    expect_files_kept(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplay,
    ::testing::Values(NoDisplayCase{"no_display_set", {}, "DISPLAY and WAYLAND_DISPLAY are not set"},
                      NoDisplayCase{"display_empty", {{"DISPLAY", ""}}, "DISPLAY and WAYLAND_DISPLAY are not set"},
                      NoDisplayCase{"x_display_without_server", {{"DISPLAY", ":{free}"}}, "cannot open DISPLAY=:{free}"},
                      NoDisplayCase{"wayland_display_without_compositor",
                                    {{"WAYLAND_DISPLAY", "zenolith-{free}"}},
                                    "cannot open WAYLAND_DISPLAY=zenolith-{free}"},
                      NoDisplayCase{"neither_opens",
                                    {{"DISPLAY", ":{free}"}, {"WAYLAND_DISPLAY", "zenolith-{free}"}},
                                    "cannot open DISPLAY=:{free} nor WAYLAND_DISPLAY=zenolith-{free}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostFaults, OffScreenDriverNamedByTheUserStillRuns)
{
    // SDL_VIDEODRIVER is the user's own choice: the off-screen driver runs the intro unseen.
    const BadInputRun run =
        run_in_folder(dir.path(), {{"ZENOLITH_VIDEO", "<unset>"}, {"SDL_VIDEODRIVER", "offscreen"}, {"DISPLAY", "<unset>"},
                                   {"WAYLAND_DISPLAY", "<unset>"}, {"SDL_AUDIODRIVER", "dummy"}, {"ZENOLITH_KEYS", "10f=ctrl-break"}});
    expect_run_ended(run, 255);
    EXPECT_EQ(run.stderr_text, "");
}

// ---- The display going away mid-run: a console break, as a closed window ------------------

struct DisplayLossCase {
    const char* name;
    int after_ms;   // the X server is ended this long after the start
    int signal;     // with this signal
};

// Cases print by name in the test log.
void PrintTo(const DisplayLossCase& c, std::ostream* os) { *os << c.name; }

class DisplayGoesAway : public HostFaults, public ::testing::WithParamInterface<DisplayLossCase> {};

TEST_P(DisplayGoesAway, EndsAt255LikeAClosedWindow)
{
    const VirtualDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb (Debian package xvfb)";
    BadInputOptions options;
    options.signal = GetParam().signal;
    options.signal_after_ms = GetParam().after_ms;
    options.signal_pid = x.pid();
    options.time_limit_s = GetParam().after_ms / 1000 + 20;
    // As a user runs it in a window: no SDL driver named; without Escape the demo loop runs on.
    const BadInputRun run = run_in_folder(dir.path(),
                                          {{"ZENOLITH_VIDEO", "<unset>"}, {"SDL_VIDEODRIVER", "<unset>"}, {"DISPLAY", x.display()},
                                           {"WAYLAND_DISPLAY", "<unset>"}, {"SDL_AUDIODRIVER", "dummy"}},
                                          options);
    expect_run_ended(run, 255);
    EXPECT_EQ(run.stderr_text, "The display went away (X server " + x.display() +
                                   "); the run ends as if the window was closed.\n");
    EXPECT_LT(run.signal_to_exit_ms, 5000) << "the run ended long after its display";
    if (GetParam().after_ms >= 8000) {
        EXPECT_FALSE(trace_events(run, "window").empty()) << "the window was up";
    }
    // The player is stopped by the platform end; the copy stays, as on any break after it was made.
    if (!trace_events(run, "player_start").empty()) {
        EXPECT_FALSE(trace_events(run, "player_stop").empty());
    }
    expect_files_kept(copy_made(run));
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayGoesAway,
                         ::testing::Values(DisplayLossCase{"during_the_title", 1500, SIGTERM},
                                           DisplayLossCase{"in_the_demo_loop", 8000, SIGTERM},
                                           DisplayLossCase{"killed_in_the_demo_loop", 8000, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostFaults, DisplayThatStopsAnsweringDoesNotHoldABreakOff)
{
    // The X server stopped (SIGSTOP), not gone: the window's thread waits in Xlib. SIGTERM ends
    // the run all the same: after two seconds the connection is cut, as if the server had gone.
    VirtualDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb (Debian package xvfb)";
    std::thread stopper;
    BadInputOptions options;
    options.on_start = [&](pid_t) {
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            kill(x.pid(), SIGSTOP);
        });
    };
    options.signal = SIGTERM;
    options.signal_after_ms = 5000;
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(dir.path(),
                                          {{"ZENOLITH_VIDEO", "<unset>"}, {"SDL_VIDEODRIVER", "<unset>"}, {"DISPLAY", x.display()},
                                           {"WAYLAND_DISPLAY", "<unset>"}, {"SDL_AUDIODRIVER", "dummy"}},
                                          options);
    stopper.join();
    kill(x.pid(), SIGCONT);
    expect_run_ended(run, 255);
    EXPECT_LT(run.signal_to_exit_ms, 8000) << "the stopped server held the break off";
    // Said when the window's thread was held (it is not when it asked the server nothing meanwhile).
    EXPECT_TRUE(run.stderr_text.empty() || run.stderr_text == "The display stopped answering (X server " + x.display() +
                                                                  "); the run ends as if the window was closed.\n")
        << run.stderr_text;
    expect_files_kept(copy_made(run));
}

// ---- Outputs that cannot be written: one line, the run unharmed, the files whole -----------

// Every line of a trace is a whole event.
void expect_whole_lines(const std::string& trace)
{
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n') << "the trace ends in the middle of a line";
    for (const auto& line : lines_of(trace)) {
        EXPECT_EQ(line.rfind("{\"ev\": ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
}

// The WAV's header matches its data: sizes, an even data chunk.
void expect_whole_wav(const std::string& wav, double min_seconds)
{
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(wav.size() % 2, 0u);
    EXPECT_GE((wav.size() - 44) / 9039.0, min_seconds);
}

TEST_F(HostFaults, TraceOnAFullDeviceStopsWithOneLineAndTheRunGoesOn)
{
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", "/dev/full"}});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "ZENOLITH_TRACE: /dev/full: No space left on device; the trace stops here\n");
    expect_files_kept(false);
}

TEST_F(HostFaults, TraceCutByAFileSizeLimitEndsWithAWholeLine)
{
    BadInputOptions options;
    options.file_size_limit = 100'000;   // the trace of a whole run is five times that
    const std::string trace = outside.file("trace.jsonl");
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", trace}}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "ZENOLITH_TRACE: " + trace + ": File too large; the trace stops here\n");
    const std::string text = read_text_file(trace);
    EXPECT_LE(text.size(), 100'000u);
    EXPECT_GT(text.size(), 90'000u) << "the trace keeps what fitted";
    expect_whole_lines(text);
    expect_files_kept(false);
}

TEST_F(HostFaults, TraceOnAFullDiskEndsWithAWholeLine)
{
    const FullDisk disk(outside.path(), "64k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
    const std::string trace = outside.file("trace.jsonl");
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", trace}});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "ZENOLITH_TRACE: " + trace + ": No space left on device; the trace stops here\n");
    expect_whole_lines(read_text_file(trace));
    expect_files_kept(false);
}

struct WavFaultCase {
    const char* name;
    const char* wav;          // {outside} stands for the outside folder
    long file_size_limit;
    bool full_disk;           // the outside folder is a small tmpfs
    const char* message;      // the whole of standard error, a regular expression
    bool file_left;           // a whole WAV is left
};

// Cases print by name in the test log.
void PrintTo(const WavFaultCase& c, std::ostream* os) { *os << c.name; }

class WavFaults : public HostFaults, public ::testing::WithParamInterface<WavFaultCase> {};

TEST_P(WavFaults, OneLineAndAWholeFile)
{
    const WavFaultCase& c = GetParam();
    std::optional<FullDisk> disk;
    if (c.full_disk && !disk.emplace(outside.path(), "64k").mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
    std::string wav = c.wav, message = c.message;
    if (const auto at = wav.find("{outside}"); at != std::string::npos) wav.replace(at, 9, outside.path());
    if (const auto at = message.find("{outside}"); at != std::string::npos) message.replace(at, 9, regex_escaped(outside.path()));
    BadInputOptions options;
    options.file_size_limit = c.file_size_limit;
    // The trace would meet the same limit: it goes to /dev/null here.
    const BadInputRun run = run_in_folder(
        dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_WAV", wav}, {"ZENOLITH_TRACE", "<unset>"}}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(sanitizer_report(run.stderr_text)) << run.stderr_text;
    EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex(message + "\n"))) << run.stderr_text;
    if (c.file_left) expect_whole_wav(read_text_file(wav), 1.0);
    expect_files_kept(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavFaults,
    ::testing::Values(
        WavFaultCase{"full_device", "/dev/full", 0, false,
                     "ZENOLITH_WAV: /dev/full: No space left on device; the sound file stops here", false},
        WavFaultCase{"file_size_limit", "{outside}/sound.wav", 100'001, false,
                     R"(ZENOLITH_WAV: {outside}/sound\.wav: File too large; the sound file stops here \(11\.1 s kept\))", true},
        WavFaultCase{"full_disk", "{outside}/sound.wav", 0, true,
                     R"(ZENOLITH_WAV: {outside}/sound\.wav: No space left on device; the sound file stops here \([0-9.]+ s kept\))",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostFaults, WavIntoAPipeNoOneReadsNeverHoldsABreakOff)
{
    // In a window the host's audio thread writes the WAV (64 KiB at a time, every 7 s of sound): a
    // pipe that takes nothing must not keep it, and so the platform end, waiting after SIGTERM.
    const std::string wav = outside.file("sound.fifo");
    ASSERT_EQ(mkfifo(wav.c_str(), 0600), 0);
    const int holder = ::open(wav.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    fcntl(holder, F_SETPIPE_SZ, 4096);
    BadInputOptions options;
    options.signal = SIGTERM;
    options.signal_after_ms = 9000;
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(dir.path(),
                                          {{"ZENOLITH_VIDEO", "window"}, {"SDL_VIDEODRIVER", "offscreen"},
                                           {"SDL_AUDIODRIVER", "dummy"}, {"ZENOLITH_WAV", wav}},
                                          options);
    ::close(holder);
    expect_run_ended(run, 255);
    EXPECT_LT(run.signal_to_exit_ms, 5000) << "the full pipe held the break off";
    EXPECT_TRUE(std::regex_match(run.stderr_text,
                                 std::regex("ZENOLITH_WAV: " + regex_escaped(wav) +
                                            ": Interrupted system call; the sound file stops here\n")))
        << run.stderr_text;
    expect_files_kept(copy_made(run));
}

TEST_F(HostFaults, CaptureOnAFullDiskSaysSoOnceAndLeavesWholeFrames)
{
    const FullDisk disk(outside.path(), "256k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_CAPTURE", outside.path()}});
    expect_run_ended(run, 0);
    EXPECT_TRUE(std::regex_match(run.stderr_text,
                                 std::regex("ZENOLITH_CAPTURE: cannot write frames into " + regex_escaped(outside.path()) +
                                            R"( \(frame-[0-9]{6}\.(png|json): No space left on device\); such frames are left out)"
                                            "\n")))
        << run.stderr_text;
    // Each frame left is a whole PNG with its JSON.
    int frames = 0;
    for (const auto& entry : fs::directory_iterator(outside.path())) {
        const std::string name = entry.path().string();
        if (entry.path().extension() != ".png") continue;
        ++frames;
        const std::string png = read_text_file(name);
        ASSERT_GE(png.size(), 12u);
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << name << " is cut short";
        const std::string json = read_text_file(name.substr(0, name.size() - 4) + ".json");
        EXPECT_TRUE(!json.empty() && json.back() == '\n') << name << " has no whole JSON";
    }
    EXPECT_GT(frames, 0);
    expect_files_kept(false);
}

// ---- Recordings whose ffmpeg fails ---------------------------------------------------------

struct RecordingCase {
    const char* name;
    const char* ffmpeg;       // a stand-in for ffmpeg on the PATH (a shell script), or empty: the real one
    bool full_disk;           // the recording goes to a small tmpfs
    const char* reason;       // what the one failure line gives as the reason, a regular expression
};

// Cases print by name in the test log.
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class RecordingFails : public HostFaults, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingFails, OneLineAndTheRunGoesOn)
{
    const RecordingCase& c = GetParam();
    TempDir bin;
    std::optional<FullDisk> disk;
    if (c.full_disk && !disk.emplace(outside.path(), "256k").mounted()) GTEST_SKIP() << "no tmpfs may be mounted here";
    std::map<std::string, std::string> env = {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_RECORD", outside.file("run.mkv")}};
    if (*c.ffmpeg) {
        write_script(bin.file("ffmpeg"), c.ffmpeg);
        env["PATH"] = bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    }
    BadInputOptions options;
    options.time_limit_s = 60;
    const BadInputRun run = run_in_folder(dir.path(), env, options);
    expect_run_ended(run, 0);
    // Our lines only (ffmpeg's own are held back), and one of them says it failed, and why.
    int failures = 0;
    for (const auto& line : lines_of(run.stderr_text)) {
        EXPECT_EQ(line.rfind("Recording", 0), 0u) << line;
        if (line.find("failed") != std::string::npos) {
            ++failures;
            EXPECT_TRUE(std::regex_match(line, std::regex("Recording " + regex_escaped(outside.file("run.mkv")) +
                                                          " failed \\(" + c.reason + "\\); the run goes on without it")))
                << line;
        }
    }
    EXPECT_EQ(failures, 1) << run.stderr_text;
    EXPECT_EQ(trace_events(run, "run").size(), 1u) << "the whole sequence ran";
    expect_files_kept(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingFails,
    ::testing::Values(
        RecordingCase{"full_disk", "", true, "ffmpeg: .*No space left on device"},
        RecordingCase{"ffmpeg_fails_at_once", "echo 'run.mkv: Permission denied' >&2\nexit 1\n", false,
                      "ffmpeg: run.mkv: Permission denied"},
        RecordingCase{"ffmpeg_dies_mid_run", "head -c 30000000 <&3 >/dev/null\nkill -9 $$\n", false,
                      "ffmpeg ended with signal 9"},
        RecordingCase{"ffmpeg_takes_nothing", "exec sleep 600\n", false, "ffmpeg took no frame for 10 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A break while thousands of scripted host keys are due ---------------------------------

struct HostKeyFloodCase {
    const char* name;
    std::map<std::string, std::string> env;
};

// Cases print by name in the test log.
void PrintTo(const HostKeyFloodCase& c, std::ostream* os) { *os << c.name; }

class HostKeyFlood : public HostFaults, public ::testing::WithParamInterface<HostKeyFloodCase> {};

TEST_P(HostKeyFlood, SigtermEndsTheRunBetweenTwoKeys)
{
    // 2,000 screenshots due at frame 5 take a minute; SIGTERM ends the run after the one it meets.
    std::string keys;
    for (int i = 0; i < 2000; ++i) keys += "5f=ctrl-f5,";
    keys += "1000f=esc";
    auto env = GetParam().env;
    env["ZENOLITH_KEYS"] = keys;
    env["ZENOLITH_CAPTURE"] = outside.path();
    BadInputOptions options;
    options.signal = SIGTERM;
    options.signal_after_ms = 1000;
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(dir.path(), env, options);
    expect_run_ended(run, 255);
    EXPECT_LT(run.signal_to_exit_ms, 5000) << "the keys held the break off";
    const auto shots = std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator());
    EXPECT_GT(shots, 0);
    EXPECT_LT(shots, 1000);
    expect_files_kept(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostKeyFlood,
                         ::testing::Values(HostKeyFloodCase{"headless", {}},
                                           HostKeyFloodCase{"window", {{"ZENOLITH_VIDEO", "window"},
                                                                       {"SDL_VIDEODRIVER", "offscreen"},
                                                                       {"SDL_AUDIODRIVER", "dummy"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
