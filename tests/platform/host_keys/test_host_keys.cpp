// The host's keys: where each key press goes, the scripted host keys, and what they do to a run
// (a screenshot leaves the program's run as it was; a pause stops the emulated clock).
#include <gtest/gtest.h>

#include <SDL.h>
#include <png.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/host_keys/host_keys.h"
#include "platform/render/scaler.h"
#include "platform/desktop/sdl_keys.h"
#include "platform/settings/settings.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

// The test process's own environment. WindowRun copies it for the child, minus the variables it
// sets itself or must not let through.
extern char** environ;

namespace {

// Fills in the key code and the modifiers; the scancode stays 0 from the initialiser, so a routing
// rule that depended on it would not be exercised here.
SDL_Keysym keysym(SDL_Keycode sym, Uint16 mod)
{
    SDL_Keysym k{};
    k.sym = sym;
    k.mod = mod;
    return k;
}

// The rows pin down how modifiers decide the route: F5 with Ctrl is a host key, but with Ctrl and
// Alt together it goes to the program with the same scan code 0x3f as plain F5. Extra Shift or Num
// Lock does not change the route in the F8 rows.
TEST(RouteKey, HostKeysNeverReachTheProgram)
{
    // A row fills in just the field its route uses; the other one stays zero-initialised and is
    // not compared.
    struct Case {
        const char* what;
        SDL_Keycode sym;
        Uint16 mod;
        KeyRoute route;
        HostKey host;        // when route is host
        BiosKey bios;        // when route is program
    } cases[] = {
        {"Alt+Enter", SDLK_RETURN, KMOD_LALT, KeyRoute::host, HostKey::fullscreen, {}},
        {"Alt+keypad Enter", SDLK_KP_ENTER, KMOD_RALT, KeyRoute::host, HostKey::fullscreen, {}},
        {"Alt+Pause", SDLK_PAUSE, KMOD_LALT, KeyRoute::host, HostKey::pause, {}},
        {"Ctrl+F5", SDLK_F5, KMOD_LCTRL, KeyRoute::host, HostKey::screenshot, {}},
        {"Ctrl+F6", SDLK_F6, KMOD_RCTRL, KeyRoute::host, HostKey::wav, {}},
        {"Ctrl+F7", SDLK_F7, KMOD_LCTRL, KeyRoute::host, HostKey::video, {}},
        {"Ctrl+F8", SDLK_F8, KMOD_LCTRL | KMOD_SHIFT, KeyRoute::host, HostKey::mute, {}},
        {"F5", SDLK_F5, KMOD_NONE, KeyRoute::program, {}, {0, 0x3f}},
        {"F8", SDLK_F8, KMOD_NUM, KeyRoute::program, {}, {0, 0x42}},
        {"Enter", SDLK_RETURN, KMOD_NONE, KeyRoute::program, {}, {13, 0x1c}},
        {"Escape", SDLK_ESCAPE, KMOD_NONE, KeyRoute::program, {}, {27, 0x01}},
        {"Shift+a", SDLK_a, KMOD_LSHIFT, KeyRoute::program, {}, {'A', 0x1e}},
        {"Ctrl+C", SDLK_c, KMOD_LCTRL, KeyRoute::console_break, {}, {}},
        {"Ctrl+Pause (Break)", SDLK_PAUSE, KMOD_LCTRL, KeyRoute::console_break, {}, {}},
        {"Ctrl+Alt+F5", SDLK_F5, KMOD_LCTRL | KMOD_LALT, KeyRoute::program, {}, {0, 0x3f}},
        {"Pause alone", SDLK_PAUSE, KMOD_NONE, KeyRoute::none, {}, {}},
        {"Alt alone", SDLK_LALT, KMOD_LALT, KeyRoute::none, {}, {}},
    };
    for (const Case& c : cases) {
        HostKey host{};
        BiosKey bios{};
        const KeyRoute route = route_key(keysym(c.sym, c.mod), host, bios);
        EXPECT_EQ(static_cast<int>(route), static_cast<int>(c.route)) << c.what;
        // The output parameter is compared when both routes agree. A wrong route has already
        // failed above, and comparing the unused output would add a misleading second failure.
        if (c.route == KeyRoute::host && route == KeyRoute::host) {
            EXPECT_EQ(static_cast<int>(host), static_cast<int>(c.host)) << c.what;
        }
        if (c.route == KeyRoute::program && route == KeyRoute::program) {
            EXPECT_EQ(bios.character, c.bios.character) << c.what;
            EXPECT_EQ(bios.scan, c.bios.scan) << c.what;
        }
    }
}

// One text feeds two lists. An entry goes to the host's list or the program's by its key name, and
// each list keeps the order of the text, not of time: 9f=alt-enter stands last although it is the
// earliest frame.
TEST(ScriptedHostKeys, KeptApartFromTheProgramsKeys)
{
    std::vector<ScriptedKey> keys;
    std::vector<ScriptedHostKey> host_keys;
    std::string error;
    ASSERT_TRUE(parse_keys("100f=ctrl-f5, 200f=esc,1500ms=alt-pause,300f=ctrl-f7,301f=ctrl-f6,302f=ctrl-f8,9f=alt-enter",
                           keys, host_keys, error))
        << error;
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key.character, 27);
    EXPECT_EQ(keys[0].when, 200);
    ASSERT_EQ(host_keys.size(), 6u);
    const HostKey want[] = {HostKey::screenshot, HostKey::pause, HostKey::video, HostKey::wav, HostKey::mute,
                            HostKey::fullscreen};
    for (std::size_t i = 0; i < host_keys.size(); ++i) EXPECT_EQ(static_cast<int>(host_keys[i].key), static_cast<int>(want[i]));
    // The suffix picks the unit: "1500ms" gives at_frame false and when 1500 in milliseconds,
    // while "100f" gives at_frame true and when 100 as a frame number.
    EXPECT_FALSE(host_keys[1].at_frame);
    EXPECT_EQ(host_keys[1].when, 1500);
    EXPECT_TRUE(host_keys[0].at_frame);
    EXPECT_EQ(host_keys[0].when, 100);

    // An unknown key name makes the parse fail, and the message must contain that name so that a
    // user can find the bad entry.
    EXPECT_FALSE(parse_keys("10f=ctrl-f9", keys, host_keys, error));
    EXPECT_NE(error.find("ctrl-f9"), std::string::npos);
    // The form without the host's list still reads the same text.
    ASSERT_TRUE(parse_keys("100f=ctrl-f5,200f=esc", keys, error));
    // The vector already held a key from the first parse, so a size of 1 also shows that old
    // entries do not pile up when a vector is used again.
    EXPECT_EQ(keys.size(), 1u);
}

// The two flags outlive a single call, so the test clears both at the start and leaves both clear
// for the tests that follow. The order of the tags is fixed, paused before muted.
TEST(HostWindowTitle, ShowsPausedAndMuted)
{
    set_host_paused(false);
    set_host_muted(false);
    EXPECT_EQ(host_window_title(), "ZENOLITH");
    set_host_paused(true);
    EXPECT_EQ(host_window_title(), "ZENOLITH [PAUSED]");
    set_host_muted(true);
    EXPECT_EQ(host_window_title(), "ZENOLITH [PAUSED] [MUTED]");
    set_host_paused(false);
    EXPECT_EQ(host_window_title(), "ZENOLITH [MUTED]");
    set_host_muted(false);
}

// Removes what differs between two equal runs: the host time and the program's path. What is left
// depends on the emulated machine, so two traces can be compared line by line. The lines are taken
// by value, so the caller's trace keeps its full text.
std::vector<std::string> emulated(std::vector<std::string> lines)
{
    const std::regex host_time(", \"host_ms\": [0-9.]+");
    const std::regex host_path("\"program\": \"[^\"]*\"");
    for (auto& line : lines) line = std::regex_replace(std::regex_replace(line, host_time, ""), host_path, "");
    return lines;
}

// Reads with libpng's simplified interface into packed rows of three bytes per pixel. It returns
// false when the file cannot be opened or decoded; if the header already fails, the output
// arguments are left untouched.
bool read_png_rgb(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format must be set before PNG_IMAGE_SIZE is used, because the size is computed from it.
    // With RGB, a 320 by 200 picture needs 320 * 200 * 3 = 192000 bytes.
    image.format = PNG_FORMAT_RGB;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    rgb.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Uses three runs: a probe to find the frame where the demo loop starts, a plain run, and one with
// a screenshot in the middle of the loop. The last two must give the same emulated trace.
TEST(HostKeysInARun, ScriptedScreenshotDuringTheLoopLeavesTheLoopRunning)
{
    TempDir probe_dir;
    const IntroRun probe = run_intro(probe_dir.path(), {{"ZENOLITH_KEYS", "3000f=esc"}});
    const int loop = first_demo_frame(probe);
    ASSERT_GT(loop, 0);
    // The screenshot falls 100 frames into the loop and Escape 200 frames after that, so a
    // disturbance has time to show in the trace before the run ends.
    const int shot = loop + 100, escape = loop + 300;

    TempDir plain_dir, shot_dir;
    const std::string esc = std::to_string(escape) + "f=esc";
    const IntroRun plain = run_intro(plain_dir.path(), {{"ZENOLITH_KEYS", esc}});
    const std::string capture = shot_dir.file("capture");
    std::filesystem::create_directory(capture);
    // The frame capture is set to the same frame as the screenshot, so that both pictures can be
    // compared further down.
    const IntroRun with_shot =
        run_intro(shot_dir.path(), {{"ZENOLITH_KEYS", std::to_string(shot) + "f=ctrl-f5," + esc},
                                    {"ZENOLITH_CAPTURE", capture},
                                    {"ZENOLITH_FRAMES", std::to_string(shot)}});
    ASSERT_EQ(plain.exit_code, 0) << plain.stderr_text;
    ASSERT_EQ(with_shot.exit_code, 0) << with_shot.stderr_text;
    // The program saw nothing of it: the same run, event for event, the same keys read.
    EXPECT_EQ(emulated(with_shot.trace), emulated(plain.trace));
    const auto keys = trace_events(with_shot, "key");
    ASSERT_FALSE(keys.empty());
    for (const auto& k : keys) EXPECT_EQ(json_number(k, "code"), 27) << k;

    const std::string png = capture + "/zenolith_0001.png";
    EXPECT_NE(with_shot.stderr_text.find("Screenshot: " + png), std::string::npos) << with_shot.stderr_text;
    int w = 0, h = 0;
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(read_png_rgb(png, w, h, picture));
    EXPECT_EQ(w, screenshot_width);
    EXPECT_EQ(h, screenshot_height);
    EXPECT_EQ(w * 3, h * 4) << "4:3";

    // It is the displayed frame: the frame's capture, scaled sharp to the same size.
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%06d.png", shot);
    int fw = 0, fh = 0;
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(read_png_rgb(capture + name, fw, fh, frame));
    ASSERT_EQ(fw, 320);
    // The comparison repeats the scaling here. The captured bytes are packed as 0x00RRGGBB for the
    // scaler, so bytes 1, 2, 3 become 0x010203.
    std::vector<std::uint32_t> src(static_cast<std::size_t>(fw) * fh), out(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint32_t>(frame[3 * i]) << 16 | frame[3 * i + 1] << 8 | frame[3 * i + 2];
    Scaler scaler;
    scaler.configure(fw, fh, w, h, ScaleMode::sharp);
    scaler.scale(src.data(), out.data(), static_cast<std::size_t>(w));
    // Differing pixels are counted and checked once, since an expectation for each pixel could
    // flood the output with failures.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        differ += (static_cast<std::uint32_t>(picture[3 * i]) << 16 | picture[3 * i + 1] << 8 | picture[3 * i + 2]) != out[i];
    EXPECT_EQ(differ, 0u);
}

// The program in a window on SDL's dummy video driver (no display needed), in the background.
class WindowRun {
public:
    // The program gets its own copy of the distribution in dir, and dir is its working directory,
    // so runs do not share files. If the spawn fails, pid_ is -1 and the other methods treat that
    // as no process.
    WindowRun(const std::string& dir, const std::string& keys) : trace_(dir + "/trace.jsonl")
    {
        for (const auto& entry : std::filesystem::directory_iterator(dist_dir()))
            std::filesystem::copy(entry.path(), std::filesystem::path(dir) / entry.path().filename());
        std::vector<std::string> env;
        // Inherited ZENOLITH_ and SDL_ settings are dropped, so the developer's shell cannot
        // change the run or leave a second entry beside those added below.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "ZENOLITH_", 9) != 0 && std::strncmp(*e, "SDL_", 4) != 0) env.emplace_back(*e);
        env.push_back("SDL_VIDEODRIVER=dummy");
        env.push_back("ZENOLITH_VIDEO=window");
        env.push_back("ZENOLITH_KEYS=" + keys);
        env.push_back("ZENOLITH_TRACE=" + trace_);
        // The pointers refer to the strings in env, so env must not change or go away before the
        // spawn. The list has to end with a null pointer.
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The directory changes in the child alone; the test process keeps its own.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const std::string exe = dir + "/ZENOLITH.EXE";
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Covers a test that leaves early without calling stop(). The wait after the kill reaps the
    // child, which would otherwise remain as a zombie.
    ~WindowRun()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Console break (SIGTERM), then the exit code.
    int stop()
    {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // The process has been reaped and its number may be used again, so the destructor must not
        // signal it.
        pid_ = -1;
        // Death by a signal is moved above the range of exit codes, 0 to 255: SIGKILL, signal 9,
        // gives 1009.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    // Reads the file anew at each call. Call it after stop(), when the program can no longer be
    // writing to it.
    std::vector<std::string> trace() const
    {
        std::ifstream in(trace_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string trace_;
    pid_t pid_ = -1;
};

// Lets three seconds of real time pass after a pause at frame 20, then checks the trace: neither
// the frame count nor the emulated time of the exit may have followed the real clock.
TEST(HostKeysInARun, PauseStopsTheEmulatedClock)
{
    TempDir dir;
    WindowRun run(dir.path(), "20f=alt-pause");
    // Real time goes on: enough for frame 20 and a hundred more at 70 Hz, were the clock running.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(run.stop(), 255);
    const std::vector<std::string> trace = run.trace();
    int last_frame = 0;
    // Stays -1 if the trace has no exit event, which then fails the check for 0 or more.
    double exit_ms = -1;
    for (const auto& line : trace) {
        if (line.rfind("{\"ev\": \"frame\"", 0) == 0) last_frame = static_cast<int>(json_number(line, "frame"));
        if (line.rfind("{\"ev\": \"exit\"", 0) == 0) exit_ms = json_number(line, "t");
    }
    ASSERT_GE(last_frame, 20) << "the run reached the pause";
    // Frame 20 paused the clock (a frame more may slip past while the key is taken, and the
    // platform's end shows one last frame).
    EXPECT_LE(last_frame, 23);
    EXPECT_GE(exit_ms, 0);
    // A frame at 70 Hz lasts about 14.27 ms, so the limit is about 328 ms, far below the 3000 ms
    // slept.
    EXPECT_LT(exit_ms, 23 * 14.27) << "the emulated clock stood still while paused";
}

} // namespace
