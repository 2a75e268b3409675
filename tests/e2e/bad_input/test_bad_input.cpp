// The real program against bad input, as a user meets it: damaged program files and pictures,
// command interpreters that are not there or fail, a folder it may not write, a flood of keys, a
// console break in every phase, no audio device, no display, and bad host settings. Every run ends
// (none hangs) with its exit code and message, under the sanitizers too, and leaves the user's
// files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/bad_input/bad_input_run.h"
#include "tests/support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

const char* const pal = "ZENOLITH.PAL";

// The emulated sound of a WAV file: its data chunk, one byte a sample.
std::string wav_samples(const std::string& path)
{
    const std::string wav = read_text_file(path);
    if (wav.size() < 44) return {};
    const std::uint32_t size = static_cast<unsigned char>(wav[40]) | static_cast<unsigned char>(wav[41]) << 8 |
                               static_cast<unsigned char>(wav[42]) << 16 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(wav[43])) << 24;
    return wav.substr(44, size);
}

bool silent(const std::string& samples) { return samples.find_first_not_of('\x80') == std::string::npos; }

// The user's folder: the program's files from the dist folder and a file of the user's own.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy_dist_into(dir.path());
        write_text(dir.file("LETTER.TXT"), "Dear diary, the intro played today.\n");
    }

    // What the folder holds before the run (after the case has damaged it).
    void snapshot() { before_ = folder_contents(dir.path()); }

    // Every file is as it was before the run; ZENOLITH.PAL is the only one that may come or go.
    void expect_files_kept(bool pal_left)
    {
        auto after = folder_contents(dir.path());
        EXPECT_EQ(after.count(pal), pal_left ? 1u : 0u) << "ZENOLITH.PAL " << (pal_left ? "should stay" : "should be gone");
        after.erase(pal);
        auto expected = before_;
        expected.erase(pal);
        EXPECT_EQ(after.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_EQ(after.count(name), 1u) << name << " was lost";
            EXPECT_TRUE(after[name] == bytes) << name << " was changed";
        }
    }

    TempDir dir;       // the folder the program runs in
    TempDir outside;   // captures, sound, scripts: not the user's folder

private:
    std::map<std::string, std::string> before_;
};

// ---- Program files whose module is damaged or missing: the run goes on ---------------------

struct ProgramFileCase {
    const char* name;
    std::string (*program_file)(const std::string& proper, const std::string& module);
    bool silent;   // the run is silent (else the player plays what it could load)
};

// Cases print by name in the test log.
void PrintTo(const ProgramFileCase& c, std::ostream* os) { *os << c.name; }

class ProgramFiles : public BadInput, public ::testing::WithParamInterface<ProgramFileCase> {};

TEST_P(ProgramFiles, RunGoesOnAndEndsWithZero)
{
    const std::string exe = read_text_file(dist_dir() + "/ZENOLITH.EXE");
    const std::string proper = exe.substr(0, module_offset()), module = exe.substr(module_offset());
    ASSERT_EQ(module, built_module());
    const std::string file = GetParam().program_file(proper, module);
    write_text(dir.file("ZENOLITH.EXE"), file);
    snapshot();
    const std::string wav = outside.file("sound.wav");
    BadInputOptions options;
    options.program = dist_dir() + "/ZENOLITH.EXE";   // the folder's file need not run
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", ""}, {"ZENOLITH_WAV", wav}},
                                          options);
    expect_run_ended(run, 0);
    EXPECT_TRUE(trace_events(run, "runtime_error").empty());
    EXPECT_GT(first_demo_frame(run), 0) << "the graphics part ran";
    EXPECT_EQ(trace_events(run, "player_start").size(), 1u);
    // The copy holds what lay behind module_offset, nothing when the file is shorter.
    const std::string copy = read_text_file(dir.file(pal));
    EXPECT_TRUE(copy == (file.size() > module_offset() ? file.substr(module_offset()) : std::string()));
    const std::string samples = wav_samples(wav);
    ASSERT_GT(samples.size(), 9000u * 10);
    EXPECT_EQ(silent(samples), GetParam().silent);
    expect_files_kept(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFiles,
    ::testing::Values(
        ProgramFileCase{"module_cut_short", [](const std::string& p, const std::string& m) { return p + m.substr(0, m.size() / 2); },
                        false},
        ProgramFileCase{"no_module", [](const std::string& p, const std::string&) { return p; }, true},
        ProgramFileCase{"not_a_module",
                        [](const std::string& p, const std::string&) {
                            std::string text;
                            while (text.size() < 5000) text += "This is a letter, not a module. ";
                            return p + text;
                        },
                        true},
        ProgramFileCase{"shorter_than_module_offset",
                        [](const std::string& p, const std::string&) { return p.substr(0, p.size() - 1000); }, true},
        ProgramFileCase{"empty_program_file", [](const std::string&, const std::string&) { return std::string(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bad input that ends the run with a run-time error -------------------------------------

struct FailureCase {
    const char* name;
    void (*prepare)(const std::string& dir);
    bool run_from_dist;    // the folder's ZENOLITH.EXE cannot be started itself
    int exit_code;
    const char* message;   // the run-time error line, without the offset and the full stop
    bool pal_left;         // ZENOLITH.PAL stays behind (the run ended after the copy)
};

// Cases print by name in the test log.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public BadInput, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndWithTheRunTimeErrorAndKeepTheFiles)
{
    const FailureCase& c = GetParam();
    c.prepare(dir.path());
    snapshot();
    BadInputOptions options;
    if (c.run_from_dist) options.program = dist_dir() + "/ZENOLITH.EXE";
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}}, options);
    chmod(dir.path().c_str(), 0700);
    expect_run_ended(run, c.exit_code);
    EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex(std::string(c.message) + "[0-9A-F]{4}\\.\n")))
        << run.stderr_text;
    EXPECT_EQ(trace_events(run, "runtime_error").size(), 1u);
    expect_files_kept(c.pal_left);
}

void replace_by_folder(const std::string& path)
{
    fs::remove(path);
    fs::create_directory(path);
}

void cut_picture(const std::string& dir, std::size_t size)
{
    const std::string picture = read_text_file(dir + "/ZENOLITH.DAT");
    write_text(dir + "/ZENOLITH.DAT", picture.substr(0, size));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"program_file_is_a_folder", [](const std::string& d) { replace_by_folder(d + "/ZENOLITH.EXE"); }, true, 5,
                    "Runtime error 005 at 0003:", false},
        FailureCase{"folder_not_writable", [](const std::string& d) { chmod(d.c_str(), 0555); }, false, 5,
                    "Runtime error 005 at 0003:", false},
        FailureCase{"picture_shorter_than_its_palette", [](const std::string& d) { cut_picture(d, 500); }, false, 100,
                    "Runtime error 100 at 0004:", true},
        FailureCase{"picture_empty", [](const std::string& d) { cut_picture(d, 0); }, false, 100,
                    "Runtime error 100 at 0004:", true},
        FailureCase{"picture_is_a_folder", [](const std::string& d) { replace_by_folder(d + "/ZENOLITH.DAT"); }, false, 5,
                    "Runtime error 005 at 0004:", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Damaged pictures that still load ------------------------------------------------------

// The frame the demo loop's first pass shows, pixels and colours.
std::pair<std::vector<unsigned char>, std::vector<unsigned char>> loop_frame(const std::string& folder, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
    int w = 0, h = 0;
    std::vector<unsigned char> pixels, palette;
    read_png_indexed(folder + name, w, h, pixels, palette);
    return {pixels, palette};
}

TEST_F(BadInput, PictureWithAWrongHeaderShowsAsTheRightOne)
{
    // No header field is read: with all 128 bytes wrong the picture shows as before.
    TempDir normal;
    copy_dist_into(normal.path());
    const BadInputRun reference = run_in_folder(normal.path(), {{"ZENOLITH_KEYS", "1000f=esc"}});
    expect_run_ended(reference, 0);
    const int first = first_demo_frame(reference);
    ASSERT_GT(first, 0);

    std::string picture = read_text_file(dir.file("ZENOLITH.DAT"));
    for (int i = 0; i < 128; ++i) picture[static_cast<std::size_t>(i)] = static_cast<char>(0xff - i);
    write_text(dir.file("ZENOLITH.DAT"), picture);
    snapshot();
    const std::string frames_normal = outside.file("normal"), frames_wrong = outside.file("wrong");
    fs::create_directory(frames_normal);
    fs::create_directory(frames_wrong);
    const std::map<std::string, std::string> capture = {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_FRAMES", std::to_string(first)}};
    auto with = [&](const std::string& folder) {
        auto env = capture;
        env["ZENOLITH_CAPTURE"] = folder;
        return env;
    };
    expect_run_ended(run_in_folder(normal.path(), with(frames_normal)), 0);
    const BadInputRun run = run_in_folder(dir.path(), with(frames_wrong));
    expect_run_ended(run, 0);
    const auto shown = loop_frame(frames_wrong, first);
    ASSERT_EQ(shown.first.size(), 64000u);
    EXPECT_TRUE(shown == loop_frame(frames_normal, first));
    expect_files_kept(false);
}

TEST_F(BadInput, PictureCutInHalfShowsWhatThereIsAndTheRunGoesOn)
{
    cut_picture(dir.path(), read_text_file(dir.file("ZENOLITH.DAT")).size() / 2);
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}});
    expect_run_ended(run, 0);
    EXPECT_TRUE(trace_events(run, "runtime_error").empty());
    EXPECT_GT(first_demo_frame(run), 0);
    expect_files_kept(false);
}

// ---- COMSPEC that cannot delete the copy: the run still ends with 0 ------------------------

struct ComspecCase {
    const char* name;
    std::string (*comspec)(const std::string& dir, const std::string& outside);
    bool started;
};

// Cases print by name in the test log.
void PrintTo(const ComspecCase& c, std::ostream* os) { *os << c.name; }

class Comspec : public BadInput, public ::testing::WithParamInterface<ComspecCase> {};

TEST_P(Comspec, CopyStaysAndTheRunEndsWithZero)
{
    const std::string comspec = GetParam().comspec(dir.path(), outside.path());
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", comspec}});
    expect_run_ended(run, 0);
    const auto runs = trace_events(run, "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].find("\"started\": true") != std::string::npos, GetParam().started) << runs[0];
    EXPECT_TRUE(read_text_file(dir.file(pal)) == built_module());
    expect_files_kept(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Comspec,
    ::testing::Values(
        ComspecCase{"missing_program", [](const std::string& d, const std::string&) { return d + "/NOPE.COM"; }, false},
        ComspecCase{"a_folder", [](const std::string&, const std::string& o) { return o; }, false},
        ComspecCase{"not_executable",
                    [](const std::string&, const std::string& o) {
                        write_text(o + "/PLAIN.COM", "not a program\n");
                        return o + "/PLAIN.COM";
                    },
                    false},
        ComspecCase{"program_that_fails",
                    [](const std::string&, const std::string& o) {
                        write_script(o + "/FAIL.COM", "echo 'Bad command or file name'\nexit 1\n");
                        return o + "/FAIL.COM";
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInput, WhatAFailingCommandInterpreterPrintsShowsBelowTheCredits)
{
    const std::string comspec = outside.file("FAIL.COM");
    write_script(comspec, "echo 'Bad command or file name'\nexit 1\n");
    const BadInputRun first = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", comspec}});
    expect_run_ended(first, 0);
    const auto frames = trace_events(first, "frame");
    ASSERT_FALSE(frames.empty());
    const std::string last = std::to_string(static_cast<int>(json_number(frames.back(), "frame")));
    const std::string folder = outside.file("frames");
    fs::create_directory(folder);
    fs::remove(dir.file(pal));
    const BadInputRun run = run_in_folder(
        dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", comspec}, {"ZENOLITH_CAPTURE", folder}, {"ZENOLITH_FRAMES", last}});
    expect_run_ended(run, 0);
    const TextCells cells = last_text_capture(folder);
    ASSERT_EQ(cells.rows.size(), 25u);
    EXPECT_NE(cells.row_text(4).find("KORVANEX"), std::string::npos) << "the credits";
    EXPECT_EQ(cells.row_text(5).substr(0, 24), "Bad command or file name");
}

// ---- Keys ----------------------------------------------------------------------------------

TEST_F(BadInput, FloodOfKeysIsReadOneCodeAFrameAndEscapeStillEnds)
{
    // Two keys a frame (one of them a cursor key of two codes) for 3,000 frames: the 15-key
    // buffer overflows from the title on. Escape typed once the flood is over ends the loop.
    std::string keys;
    for (int f = 1; f <= 3000; ++f) keys += std::to_string(f) + "f=a," + std::to_string(f) + "f=up,";
    keys += "3200f=esc";
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", keys}});
    expect_run_ended(run, 0);
    const int first = first_demo_frame(run);
    ASSERT_GT(first, 0);
    const auto codes = trace_events(run, "key");
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(json_number(codes.back(), "code"), 27);
    const int end = static_cast<int>(json_number(codes.back(), "frame"));
    EXPECT_GE(end, 3200);
    EXPECT_LE(end, 3201) << "the buffer drained before the flood ended";
    // At most one code a frame, and only in the demo loop.
    EXPECT_LE(static_cast<int>(codes.size()), end - first + 1);
    EXPECT_GE(json_number(codes.front(), "frame"), first);
    expect_files_kept(false);
}

// ---- A console break (the window closed, Ctrl-Break, a signal) in each phase ---------------

struct Phase {
    const char* name;
    // When in the reference run the break comes, in emulated ms.
    double (*when)(const IntroRun& reference);
    bool copied;   // the module copy exists by then (and stays)
};

double at_event(const IntroRun& r, const std::string& name, const std::string& text = "", bool last = false)
{
    double t = -1;
    const std::string tag = "{\"ev\": \"" + name + "\"";
    for (const auto& line : r.trace)
        if (line.rfind(tag, 0) == 0 && (text.empty() || line.find(text) != std::string::npos)) {
            t = json_number(line, "t");
            if (!last) break;
        }
    return t;
}

class ConsoleBreak : public BadInput, public ::testing::WithParamInterface<Phase> {
protected:
    static void SetUpTestSuite()
    {
        TempDir folder;
        copy_dist_into(folder.path());
        reference_ = new BadInputRun(run_in_folder(folder.path(), {{"ZENOLITH_KEYS", "1000f=esc"}}));
    }
    static void TearDownTestSuite()
    {
        delete reference_;
        reference_ = nullptr;
    }
    static BadInputRun* reference_;
};

BadInputRun* ConsoleBreak::reference_ = nullptr;

TEST_P(ConsoleBreak, EndsAt255ThroughThePlatformEnd)
{
    ASSERT_EQ(reference_->exit_code, 0) << reference_->stderr_text;
    const double when = GetParam().when(*reference_);
    ASSERT_GT(when, 0) << "phase not found in the reference run";
    snapshot();
    const int ms = static_cast<int>(when);
    // The script types its keys in the order written: the earlier of the two first.
    const std::string brk = std::to_string(ms) + "ms=ctrl-break";
    const bool before_escape = ms < at_event(*reference_, "key", "\"code\": 27");
    const BadInputRun run =
        run_in_folder(dir.path(), {{"ZENOLITH_KEYS", before_escape ? brk + ",1000f=esc" : "1000f=esc," + brk}});
    expect_run_ended(run, 255);
    EXPECT_TRUE(trace_events(run, "runtime_error").empty());
    // It ends at once, not at some later point of the sequence.
    const double end = at_event(run, "exit");
    EXPECT_GE(end, ms);
    EXPECT_LT(end, ms + 50);
    expect_files_kept(GetParam().copied);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ConsoleBreak,
    ::testing::Values(
        Phase{"platform_start", [](const IntroRun&) { return 1.0; }, false},
        Phase{"title_fade_in", [](const IntroRun& r) { return (at_event(r, "con") + at_event(r, "file")) / 2; }, false},
        Phase{"pause_after_detection", [](const IntroRun& r) { return at_event(r, "delay", "\"ms\": 1000") + 500; }, true},
        Phase{"volume_ramp_up",
              [](const IntroRun& r) { return (at_event(r, "player_volumes") + at_event(r, "file", "ZENOLITH.DAT")) / 2; }, true},
        Phase{"demo_loop", [](const IntroRun& r) { return at_event(r, "key", "\"code\": 27") - 3000; }, true},
        Phase{"picture_fade_out",
              [](const IntroRun& r) { return (at_event(r, "key", "\"code\": 27") + at_event(r, "mode", "\"mode\": 3", true)) / 2; },
              true},
        Phase{"volume_ramp_down",
              [](const IntroRun& r) {
                  return (at_event(r, "mode", "\"mode\": 3", true) + at_event(r, "player_volumes", "", true)) / 2;
              },
              true},
        Phase{"credits_fade_in",
              [](const IntroRun& r) { return (at_event(r, "player_volumes", "", true) + at_event(r, "run")) / 2; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
    const char* name;
    int signal;
};

// Cases print by name in the test log.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public BadInput, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndTheRunAt255)
{
    snapshot();
    BadInputOptions options;
    options.signal = GetParam().signal;
    options.signal_after_ms = 300;   // headless and without Escape the demo loop runs on
    const BadInputRun run = run_in_folder(dir.path(), {}, options);
    expect_run_ended(run, 255);
    expect_files_kept(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, Signals,
                         ::testing::Values(SignalCase{"sigterm", SIGTERM}, SignalCase{"sighup", SIGHUP},
                                           SignalCase{"sigint", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The window host without audio device, and without display -----------------------------

TEST_F(BadInput, WindowWithoutAudioDeviceRunsSilentlyAndSaysSoOnce)
{
    // SDL's off-screen video needs no display; an audio driver that does not exist gives no device.
    snapshot();
    const BadInputRun run = run_in_folder(
        dir.path(), {{"ZENOLITH_VIDEO", "window"}, {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "zenolith-none"},
                     {"ZENOLITH_KEYS", "10f=esc"}});
    expect_run_ended(run, 0);
    EXPECT_TRUE(std::regex_match(run.stderr_text,
                                 std::regex("No audio device on this host \\(.*\\); the intro goes on without sound\\.\n")))
        << run.stderr_text;
    EXPECT_EQ(trace_events(run, "run").size(), 1u) << "the whole sequence ran";
    expect_files_kept(false);
}

TEST_F(BadInput, WindowClosedEndsAt255)
{
    // Closing the window is a console break, as Ctrl-Break in it is.
    snapshot();
    const BadInputRun run = run_in_folder(
        dir.path(), {{"ZENOLITH_VIDEO", "window"}, {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"},
                     {"ZENOLITH_KEYS", "1500ms=ctrl-break"}});
    expect_run_ended(run, 255);
    expect_files_kept(false);
}

TEST_F(BadInput, WindowWithoutDisplayEndsWithOneAndAHint)
{
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_VIDEO", "window"},
                                                       {"SDL_VIDEODRIVER", "x11"},
                                                       {"DISPLAY", ":4095"},
                                                       {"WAYLAND_DISPLAY", "<unset>"},
                                                       {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(sanitizer_report(run.stderr_text)) << run.stderr_text;
    EXPECT_TRUE(std::regex_search(run.stderr_text,
                                  std::regex("No display for a window \\(.*\\); set ZENOLITH_VIDEO=headless to run without one\\.\n")))
        << run.stderr_text;
    expect_files_kept(false);
}

// ---- Host settings -------------------------------------------------------------------------

struct SettingCase {
    const char* name;
    const char* variable;
    const char* value;      // "{outside}" stands for the outside folder
    int exit_code;          // 1: refused before the program starts; 0: the run goes on
    const char* message;    // start of the one line on standard error
};

// Cases print by name in the test log.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class HostSettings : public BadInput, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(HostSettings, BadValueIsNamedOnStandardError)
{
    const SettingCase& c = GetParam();
    std::string value = c.value;
    const auto at = value.find("{outside}");
    if (at != std::string::npos) value.replace(at, 9, outside.path());
    snapshot();
    std::map<std::string, std::string> env = {{"ZENOLITH_KEYS", "1000f=esc"}};
    env[c.variable] = value;
    const BadInputRun run = run_in_folder(dir.path(), env);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.stderr_text;
    EXPECT_FALSE(sanitizer_report(run.stderr_text)) << run.stderr_text;
    EXPECT_EQ(run.stderr_text.rfind(c.message, 0), 0u) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
    // Nothing of the value reaches the terminal as a control character.
    EXPECT_TRUE(std::none_of(run.stderr_text.begin(), run.stderr_text.end(),
                             [](char ch) { return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7f; }))
        << run.stderr_text;
    expect_files_kept(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostSettings,
    ::testing::Values(
        SettingCase{"keys_without_when", "ZENOLITH_KEYS", "esc", 1, "ZENOLITH_KEYS: 'esc' is not WHEN=KEY"},
        SettingCase{"keys_unknown_key", "ZENOLITH_KEYS", "10f=escape", 1, "ZENOLITH_KEYS: '10f=escape': unknown key"},
        SettingCase{"frames_backwards", "ZENOLITH_FRAMES", "20-10", 1, "ZENOLITH_FRAMES: '20-10' is not N, N-M or every:N"},
        SettingCase{"frames_every_zero", "ZENOLITH_FRAMES", "every:0", 1, "ZENOLITH_FRAMES: 'every:0': every:N needs"},
        SettingCase{"clock_out_of_range", "ZENOLITH_CLOCK", "24:00:00.00", 1, "ZENOLITH_CLOCK: '24:00:00.00' is not a time"},
        SettingCase{"blaster_out_of_range", "ZENOLITH_BLASTER", "A280", 1, "ZENOLITH_BLASTER: 'A280' is not A210..A260"},
        SettingCase{"video_unknown", "ZENOLITH_VIDEO", "vga", 1, "ZENOLITH_VIDEO: 'vga' is not window or headless"},
        SettingCase{"fullscreen_yes", "ZENOLITH_FULLSCREEN", "yes", 1, "ZENOLITH_FULLSCREEN: 'yes' is not 1 (full screen) or 0"},
        SettingCase{"control_characters_escaped", "ZENOLITH_KEYS", "\x1b[2J\x1b]0;owned\x07=esc", 1,
                    "ZENOLITH_KEYS: '\\x1b[2J\\x1b]0;owned\\x07=esc': WHEN must be"},
        SettingCase{"trace_unwritable", "ZENOLITH_TRACE", "{outside}/missing/trace.jsonl", 1, "ZENOLITH_TRACE: cannot write"},
        SettingCase{"capture_unwritable", "ZENOLITH_CAPTURE", "{outside}/missing/frames", 0,
                    "ZENOLITH_CAPTURE: cannot write frames into"},
        SettingCase{"wav_unwritable", "ZENOLITH_WAV", "{outside}/missing/sound.wav", 0, "ZENOLITH_WAV: cannot write"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
