// The real program in a window on a Wayland compositor with no GPU (weston drawn by the CPU, nested
// in a virtual X server), as a user starts it there (WAYLAND_DISPLAY, no DISPLAY): it plays to the
// credits on its own picture, Wayland is taken over an X server also named, full screen fills the
// screen with the picture at 4:3, and the compositor going away or stopping ends the run as on X11,
// with one line and 255.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/render/scaler.h"
#include "tests/e2e/bad_input/bad_input_run.h"
#include "tests/support/nested_compositor.h"
#include "tests/support/run_intro.h"
#include "tests/support/virtual_display.h"
#include "tests/support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// The environment of a user on that desktop: no driver named, no X server.
std::map<std::string, std::string> on_wayland(const NestedCompositor& compositor,
                                              std::map<std::string, std::string> more = {})
{
    std::map<std::string, std::string> env = {{"ZENOLITH_VIDEO", "<unset>"},  {"SDL_VIDEODRIVER", "<unset>"},
                                              {"DISPLAY", "<unset>"},         {"WAYLAND_DISPLAY", compositor.name()},
                                              {"XDG_RUNTIME_DIR", compositor.runtime_dir()}, {"SDL_AUDIODRIVER", "dummy"}};
    for (const auto& [name, value] : more) env[name] = value;
    return env;
}

std::string went_away(const NestedCompositor& compositor)
{
    return "The display went away (Wayland compositor " + compositor.name() + "); the run ends as if the window was closed.\n";
}

#define NEED_COMPOSITOR(compositor) \
    if ((compositor).name().empty()) GTEST_SKIP() << "no weston nested in Xvfb (Debian packages weston, xvfb)"

class WaylandWindow : public ::testing::Test {
protected:
    void SetUp() override { copy_dist_into(dir.path()); }
    TempDir dir;       // the folder the program runs in
    TempDir outside;   // captures
};

TEST_F(WaylandWindow, PlaysToTheCreditsOnItsOwnPicture)
{
    const NestedCompositor compositor;
    NEED_COMPOSITOR(compositor);
    BadInputOptions options;
    options.time_limit_s = 90;
    // Escape in the demo loop, 31 s in: the credits, the clean-up, the end.
    const BadInputRun run = run_in_folder(dir.path(), on_wayland(compositor, {{"ZENOLITH_KEYS", "2170f=esc"}}), options);
    expect_run_ended(run, 0);
    EXPECT_EQ(run.stderr_text, "");
    const auto window = trace_events(run, "window");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(json_string(window[0], "renderer"), "surface, wl_shm") << "not our own picture on the compositor";
    const int loop = first_demo_frame(run);
    EXPECT_GT(loop, 0) << "the demo loop never started";
    EXPECT_LT(loop, 2170);
    // Escape, then text mode again (the credits) and COMSPEC's clean-up.
    bool escape = false, credits = false;
    for (const auto& line : run.trace) {
        if (line.rfind("{\"ev\": \"key\"", 0) == 0 && json_number(line, "code") == 27) escape = true;
        if (escape && line.rfind("{\"ev\": \"mode\"", 0) == 0 && json_number(line, "mode") == 3) credits = true;
    }
    EXPECT_TRUE(credits) << "no credits after Escape";
    EXPECT_EQ(trace_events(run, "run").size(), 1u);
}

// With both an X server and a Wayland compositor named (a Wayland desktop with XWayland), the
// window goes to Wayland; SDL_VIDEODRIVER still chooses.
struct ChoiceCase {
    const char* name;
    const char* driver;     // SDL_VIDEODRIVER, or "<unset>"
    const char* renderer;   // the path the trace names
};

// Cases print by name in the test log.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class BothDisplays : public WaylandWindow, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(BothDisplays, WaylandUnlessTheUserNamesX11)
{
    const NestedCompositor compositor;
    NEED_COMPOSITOR(compositor);
    const VirtualDisplay x;
    const BadInputRun run = run_in_folder(dir.path(), on_wayland(compositor, {{"DISPLAY", x.display()},
                                                                            {"SDL_VIDEODRIVER", GetParam().driver},
                                                                            {"ZENOLITH_KEYS", "20f=ctrl-break"}}));
    expect_run_ended(run, 255);
    const auto window = trace_events(run, "window");
    ASSERT_EQ(window.size(), 1u) << run.stderr_text;
    EXPECT_EQ(json_string(window[0], "renderer"), GetParam().renderer);
}

INSTANTIATE_TEST_SUITE_P(Cases, BothDisplays,
                         ::testing::Values(ChoiceCase{"by_default", "<unset>", "surface, wl_shm"},
                                           ChoiceCase{"x11_named", "x11", "surface, MIT-SHM"}),
                         [](const auto& info) { return std::string(info.param.name); });

// How far what the output shows is from a full screen of the captured title picture: pixels off
// the picture not black, and pixels of it (a point in the middle of each emulated pixel) whose
// colour is not the frame's. Empty when it is right.
std::string full_screen_faults(const NestedCompositor& compositor, const std::vector<std::uint32_t>& shown,
                               const std::vector<unsigned char>& frame, const std::vector<unsigned char>& palette)
{
    const int w = compositor.width(), h = compositor.height();
    if (shown.size() != static_cast<std::size_t>(w) * h) return "no read-back";
    const PictureRect p = fit_4_3(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x < p.x || x >= p.x + p.w || y < p.y || y >= p.y + p.h) && shown[static_cast<std::size_t>(y) * w + x] != 0)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " off the 4:3 picture is not black";
    int differ = 0;
    for (int sy = 0; sy < 200; ++sy)
        for (int sx = 0; sx < 320; ++sx) {
            const int x = p.x + (2 * sx + 1) * p.w / 640, y = p.y + (2 * sy + 1) * p.h / 400;
            const std::uint32_t px = shown[static_cast<std::size_t>(y) * w + x];
            const unsigned char* c = &palette[3 * frame[static_cast<std::size_t>(sy) * 320 + sx]];
            const int d[3] = {static_cast<int>(px >> 16 & 255) - c[0], static_cast<int>(px >> 8 & 255) - c[1],
                              static_cast<int>(px & 255) - c[2]};
            if (std::abs(d[0]) > 4 || std::abs(d[1]) > 4 || std::abs(d[2]) > 4) ++differ;
        }
    // The scroller's band (8 of 200 rows) moves on meanwhile.
    if (differ > 320 * 200 / 20) return std::to_string(differ) + " of 64000 emulated pixels are not the frame's";
    return "";
}

TEST_F(WaylandWindow, FullScreenFillsTheScreenAt4To3)
{
    // An output wider than 4:3: bars on either side of the picture.
    const NestedCompositor compositor(1000, 700);
    NEED_COMPOSITOR(compositor);
    // Frame 600 is the title picture, standing for seconds: captured, then looked for on the output.
    const std::string capture = outside.file("frame-000600.png");
    std::string faults = "frame 600 never came";
    std::thread look;
    BadInputOptions options;
    options.time_limit_s = 60;
    options.on_start = [&](pid_t) {
        look = std::thread([&] {
            for (int i = 0; i < 3000 && !fs::exists(capture); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the PNG written whole
            int w = 0, h = 0;
            std::vector<unsigned char> frame, palette;
            if (!read_png_indexed(capture, w, h, frame, palette) || w != 320 || h != 200) return;
            // Shown within a moment of being displayed.
            for (int i = 0; i < 100; ++i) {
                faults = full_screen_faults(compositor, compositor.screen(), frame, palette);
                if (faults.empty()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    };
    const BadInputRun run = run_in_folder(dir.path(),
                                          on_wayland(compositor, {{"ZENOLITH_FULLSCREEN", "1"},
                                                                  {"ZENOLITH_CAPTURE", outside.path()},
                                                                  {"ZENOLITH_FRAMES", "600"},
                                                                  {"ZENOLITH_KEYS", "700f=esc"}}),
                                          options);
    look.join();
    expect_run_ended(run, 0);
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_EQ(faults, "");
}

struct CompositorLossCase {
    const char* name;
    int after_ms;   // the compositor is ended this long after the start
    int signal;     // with this signal
};

// Cases print by name in the test log.
void PrintTo(const CompositorLossCase& c, std::ostream* os) { *os << c.name; }

class CompositorGoesAway : public WaylandWindow, public ::testing::WithParamInterface<CompositorLossCase> {};

TEST_P(CompositorGoesAway, OneLineAnd255LikeAClosedWindow)
{
    const NestedCompositor compositor;
    NEED_COMPOSITOR(compositor);
    BadInputOptions options;
    options.signal = GetParam().signal;
    options.signal_after_ms = GetParam().after_ms;
    options.signal_pid = compositor.pid();
    options.time_limit_s = GetParam().after_ms / 1000 + 20;
    const BadInputRun run = run_in_folder(dir.path(), on_wayland(compositor), options);
    expect_run_ended(run, 255);
    EXPECT_EQ(run.stderr_text, went_away(compositor));
    EXPECT_EQ(json_string(trace_events(run, "window").at(0), "renderer"), "surface, wl_shm");
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositorGoesAway,
                         ::testing::Values(CompositorLossCase{"ended_during_the_text_screen", 1500, SIGTERM},
                                           CompositorLossCase{"killed_during_the_title", 8000, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaylandWindow, CompositorThatStopsAnsweringDoesNotHoldABreakOff)
{
    // The compositor stopped (SIGSTOP), not gone: SIGTERM ends the run all the same (well within
    // the time limit), the window's close left to its thread after two seconds, as on X11.
    const NestedCompositor compositor;
    NEED_COMPOSITOR(compositor);
    std::thread stopper;
    BadInputOptions options;
    options.on_start = [&](pid_t) {
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            kill(compositor.pid(), SIGSTOP);
        });
    };
    options.signal = SIGTERM;
    options.signal_after_ms = 5000;
    options.time_limit_s = 15;
    const BadInputRun run = run_in_folder(dir.path(), on_wayland(compositor), options);
    stopper.join();
    kill(compositor.pid(), SIGCONT);
    expect_run_ended(run, 255);
    EXPECT_TRUE(run.stderr_text.empty() || run.stderr_text == "The display stopped answering (Wayland compositor " +
                                                                  compositor.name() + "); the run ends as if the window was closed.\n")
        << run.stderr_text;
}

} // namespace
