// The same settings through every host that can run here, the real program from the dist folder:
// headless, and the SDL window on a virtual X server of the test's own. The platform drives the
// duties at each displayed frame for every host (the trace, the captures, the scripted host keys,
// the recorder, the WAV) and the host ends the run (the final text screen on the terminal): each
// host's run is held against a headless run in what must be the same whatever the host.
//
// The window's run takes the intro's real time: about 20 s (Escape at frame 900, then the credits).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_intro.h"
#include "tests/support/virtual_display.h"
#include "tests/support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// The frame a capture of the title is compared at: the title stands still, faded in, from frame 141
// to 210 (its emulated times do not depend on the host). The credits stand still with the cursor
// off for a few frames only; they are compared on the terminal.
constexpr int title_frame = 175;
// The scripted host keys: a screenshot of the title, a WAV from frame 300 to 600, mute, then Escape.
const char* const keys = "180f=ctrl-f5,300f=ctrl-f6,600f=ctrl-f6,700f=ctrl-f8,900f=esc";
constexpr double key_wav_ms = 300 * 1000 / 70.086;   // frames 300 to 600
constexpr double sample_rate = 1193182.0 / 132;        // the timer's rate, the WAV's

bool on_path(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct HostCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool needs_x;   // a virtual X server of its own
};

// Cases print by name in the test log.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

const HostCase headless{"headless", {{"ZENOLITH_VIDEO", "headless"}}, false};
const HostCase window{"window",
                      {{"ZENOLITH_VIDEO", "window"},
                       {"SDL_VIDEODRIVER", "<unset>"},
                       {"WAYLAND_DISPLAY", "<unset>"},
                       {"SDL_AUDIODRIVER", "dummy"}},
                      true};

// stdout_text: what the run left on its terminal.
struct HostRun : IntroRun {
    std::string skipped;   // why the host cannot run here
    bool timed_out = false;
    std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();    // the program and its files
    std::unique_ptr<TempDir> outputs = std::make_unique<TempDir>();   // trace, captures, WAV, recording
    bool recorded = false;   // ZENOLITH_RECORD was on (ffmpeg and ffprobe are here)

    std::string capture() const { return outputs->file("capture"); }
    // The number of displayed frames: the frame events of the trace.
    int frames() const
    {
        return static_cast<int>(std::count_if(trace.begin(), trace.end(),
                                              [](const std::string& l) { return l.rfind("{\"ev\": \"frame\"", 0) == 0; }));
    }
};

// Runs the program with standard output on a terminal of its own (a pty, raw: the final text screen
// as written) and standard error into a file; killed after time_limit_s.
void run_on_terminal(HostRun& run, const std::vector<std::string>& environment, int time_limit_s)
{
    for (const auto& entry : fs::directory_iterator(dist_dir()))
        fs::copy(entry.path(), fs::path(run.folder->path()) / entry.path().filename(), fs::copy_options::copy_symlinks);
    std::vector<std::string> strings = environment;
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string program = run.folder->file("ZENOLITH.EXE"), err_path = run.outputs->file("stderr");
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    termios raw{};
    cfmakeraw(&raw);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
    if (pid < 0) return;
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0 || chdir(run.folder->path().c_str()) != 0) _exit(127);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    // Until the terminal's last writer is gone (the program and any child it ran).
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n > 0) {
                run.stdout_text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
        }
        const auto elapsed = clock::now() - start;
        if (elapsed > std::chrono::seconds(time_limit_s) && !run.timed_out) {
            kill(pid, SIGKILL);
            run.timed_out = true;
        }
        if (elapsed > std::chrono::seconds(time_limit_s + 10)) break;
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    run.stderr_text = read_text_file(err_path);
    std::istringstream lines(read_text_file(run.outputs->file("trace.jsonl")));
    for (std::string line; std::getline(lines, line);) run.trace.push_back(line);
}

// The host's run with the settings every host gets.
HostRun run_on(const HostCase& host)
{
    HostRun run;
    std::map<std::string, std::string> env = host.env;
    env["ZENOLITH_KEYS"] = keys;
    env["ZENOLITH_CLOCK"] = "12:00:00.00";
    fs::create_directory(run.capture());
    env["ZENOLITH_CAPTURE"] = run.capture();
    env["ZENOLITH_FRAMES"] = std::to_string(title_frame) + ",every:100";
    env["ZENOLITH_WAV"] = run.outputs->file("sound.wav");
    run.recorded = on_path("ffmpeg") && on_path("ffprobe");
    if (run.recorded) env["ZENOLITH_RECORD"] = run.outputs->file("run.mkv");
    std::unique_ptr<VirtualDisplay> x;
    if (host.needs_x) {
        x = std::make_unique<VirtualDisplay>("1024x768x24");
        if (x->display().empty()) {
            run.skipped = "no Xvfb (Debian package xvfb)";
            return run;
        }
        env["DISPLAY"] = x->display();
    }
    run_on_terminal(run, intro_environment(env, run.outputs->file("trace.jsonl")), 120);
    return run;
}

// ---- What the trace must show the same on every host ------------------------------------------

// The machine's events with their program-level fields: no frame events (their numbering is checked
// on its own), none of the host's own (window, audio_output), and none of the fields that follow
// the host's scheduling or name its paths (t, frame, host_ms, the command interpreter's path). A
// demo-loop pass waits for each displayed frame: where a real-time host woke too late for one,
// two passes fold into one, so a repeat of the same event counts once.
std::vector<std::string> program_events(const std::vector<std::string>& trace)
{
    static const std::regex host_field(R"re(, "(t|frame|host_ms|program)": ("(\\.|[^"\\])*"|[^,}]*))re");
    std::vector<std::string> events;
    for (const auto& line : trace) {
        if (line.rfind("{\"ev\": \"frame\"", 0) == 0 || line.rfind("{\"ev\": \"window\"", 0) == 0 ||
            line.rfind("{\"ev\": \"audio_output\"", 0) == 0)
            continue;
        std::string event = std::regex_replace(line, host_field, "");
        if (events.empty() || events.back() != event) events.push_back(std::move(event));
    }
    return events;
}

void expect_same_program_events(const HostRun& reference, const HostRun& run)
{
    const auto expected = program_events(reference.trace), got = program_events(run.trace);
    const auto [e, g] = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
    EXPECT_TRUE(e == expected.end() && g == got.end())
        << "first difference at program event " << (e - expected.begin()) << ": headless "
        << (e == expected.end() ? "(ended)" : *e) << ", this host " << (g == got.end() ? "(ended)" : *g);
    EXPECT_GT(expected.size(), 1000u) << "the headless run played the intro";
}

// Every displayed frame is in the trace: frame events 1..N in order, none left out, and the exit
// event last, with the run's exit code.
void expect_every_frame_traced(const HostRun& run)
{
    int expected = 1;
    for (const auto& line : run.trace)
        if (line.rfind("{\"ev\": \"frame\"", 0) == 0) {
            const int frame = static_cast<int>(json_number(line, "frame"));
            ASSERT_EQ(frame, expected) << "a displayed frame is not in the trace";
            ++expected;
        }
    EXPECT_GT(run.frames(), 1300) << "the whole run: Escape at frame 900, then the credits";
    ASSERT_FALSE(run.trace.empty());
    EXPECT_EQ(run.trace.back().rfind("{\"ev\": \"exit\"", 0), 0u) << run.trace.back();
    EXPECT_EQ(json_number(run.trace.back(), "code"), run.exit_code);
    EXPECT_EQ(json_number(run.trace.back(), "frame"), run.frames());
}

// ---- The outputs ------------------------------------------------------------------------------

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint32_t be32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::string frame_name(int frame, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.%s", frame, extension);
    return name;
}

// ZENOLITH_FRAMES=175,every:100: those frames of the run and no others, each a PNG with its JSON;
// the title's frame byte for byte as headless made it.
void expect_captures(const HostRun& reference, const HostRun& run)
{
    std::set<std::string> expected = {frame_name(title_frame, "png"), frame_name(title_frame, "json")};
    for (int frame = 100; frame <= run.frames(); frame += 100) {
        expected.insert(frame_name(frame, "png"));
        expected.insert(frame_name(frame, "json"));
    }
    std::set<std::string> captured;
    if (fs::is_directory(run.capture()))
        for (const auto& entry : fs::directory_iterator(run.capture()))
            if (entry.path().filename().string().rfind("frame-", 0) == 0) captured.insert(entry.path().filename().string());
    EXPECT_EQ(captured, expected);
    for (const char* extension : {"png", "json"}) {
        const std::string name = frame_name(title_frame, extension);
        const std::string got = read_text_file(run.capture() + "/" + name);
        EXPECT_FALSE(got.empty()) << name;
        EXPECT_TRUE(got == read_text_file(reference.capture() + "/" + name)) << name << " differs from headless's";
    }
}

// A WAV as the platform writes it: PCM, mono, 8-bit at the timer's rate, its header matching its
// size (an odd count of samples padded to an even chunk). Its length in ms (-1 when it is not
// such a file).
double wav_ms(const std::string& path)
{
    const std::string wav = read_text_file(path);
    if (wav.size() < 44 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 8) != "WAVEfmt " || wav.substr(36, 4) != "data")
        return -1;
    const bool pcm_mono_8bit = wav[20] == 1 && wav[21] == 0 && wav[22] == 1 && wav[23] == 0 && wav[34] == 8;
    const std::size_t samples = le32(wav, 40);
    const bool sizes = le32(wav, 4) == wav.size() - 8 && (samples + 1) / 2 * 2 == wav.size() - 44;
    if (!pcm_mono_8bit || !sizes || le32(wav, 24) != 9039) return -1;
    return static_cast<double>(samples) * 1000 / sample_rate;
}

// The scripted host keys' files, in the capture folder: one screenshot (a 1600x1200 RGB PNG of the
// title, as headless made it) and one WAV of frames 300 to 600.
void expect_host_key_files(const HostRun& reference, const HostRun& run)
{
    const std::string shot = read_text_file(run.capture() + "/zenolith_0001.png");
    ASSERT_GE(shot.size(), 33u) << "no screenshot";
    EXPECT_EQ(shot.substr(1, 3), "PNG");
    EXPECT_EQ(shot.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(shot, 16), 1600u);
    EXPECT_EQ(be32(shot, 20), 1200u);
    EXPECT_EQ(shot[24], 8);
    EXPECT_EQ(shot[25], 2) << "RGB";
    EXPECT_TRUE(shot == read_text_file(reference.capture() + "/zenolith_0001.png")) << "the title's screenshot differs";
    EXPECT_NEAR(wav_ms(run.capture() + "/zenolith_0001.wav"), key_wav_ms, 200);
    for (const char* more : {"zenolith_0002.png", "zenolith_0002.wav"})
        EXPECT_FALSE(fs::exists(run.capture() + "/" + more)) << more;
}

// ZENOLITH_WAV: the whole run's sound, up to the platform's end.
void expect_whole_wav(const HostRun& run)
{
    const auto stops = trace_events(run, "player_stop");
    ASSERT_FALSE(stops.empty());
    const double ms = wav_ms(run.outputs->file("sound.wav"));
    EXPECT_GE(ms, json_number(stops.back(), "t") - 50);
    EXPECT_LE(ms, json_number(run.trace.back(), "t") + 50);
}

// ZENOLITH_RECORD: a frame of video for each displayed frame, and the sound.
void expect_recording(const HostRun& run)
{
    const std::string probe = run.outputs->file("probe.txt");
    const std::string command = "ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 '" +
                                run.outputs->file("run.mkv") + "' >'" + probe + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text_file(probe);
    const std::string streams = read_text_file(probe);
    EXPECT_NE(streams.find("video," + std::to_string(run.frames()) + "\n"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio,"), std::string::npos) << streams;
}

// ---- Every host -------------------------------------------------------------------------------

class EveryHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(EveryHost, MakesWhatTheHeadlessRunMakes)
{
    const HostRun run = run_on(GetParam());
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_FALSE(run.timed_out) << "the run did not end";
    const HostRun reference = run_on(headless);
    ASSERT_EQ(reference.exit_code, 0) << reference.stderr_text;

    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    {
        SCOPED_TRACE("the final text screen on the terminal");
        EXPECT_NE(run.stdout_text.find("Coded by"), std::string::npos) << run.stdout_text;
        EXPECT_TRUE(run.stdout_text == reference.stdout_text) << run.stdout_text;
    }
    {
        SCOPED_TRACE("the program's events");
        expect_same_program_events(reference, run);
    }
    {
        SCOPED_TRACE("the trace's frames");
        expect_every_frame_traced(run);
    }
    {
        SCOPED_TRACE("ZENOLITH_CAPTURE");
        expect_captures(reference, run);
    }
    {
        SCOPED_TRACE("the scripted host keys");
        expect_host_key_files(reference, run);
    }
    {
        SCOPED_TRACE("ZENOLITH_WAV");
        expect_whole_wav(run);
    }
    if (run.recorded) {
        SCOPED_TRACE("ZENOLITH_RECORD");
        expect_recording(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, EveryHost, ::testing::Values(headless, window),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
