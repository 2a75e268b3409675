// The run's folder and the terminal, as a user meets them: two runs started together in one
// folder, host outputs named over the program's own files, a disk too full for the module's copy,
// a terminal that wants no colours, a setting's value too long to repeat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bad_input/bad_input_run.h"
#include "tests/support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// A regular expression, so the parentheses of the message are escaped and ".*" takes whatever
// folder is named between them. It is used with regex_match, which needs the whole of stderr to
// fit: extra output before or after the message fails the test.
const std::string refused_folder =
    "Another ZENOLITH runs in this folder \\(.*\\) and would change its ZENOLITH.PAL under this one; run one at a "
    "time here, or each in a folder of its own \\(the zenolith launcher does\\)\n";

// The status player_start gave in a run's trace; -1 when it never started.
int player_status(const IntroRun& run)
{
    // Only the first player_start counts. The -1 keeps "never started" apart from status 0, which
    // the tests take as success.
    const auto starts = trace_events(run, "player_start");
    return starts.empty() ? -1 : static_cast<int>(json_number(starts.front(), "status"));
}

TEST(RunFolder, TwoRunsStartedTogetherBothPlayOrOneSaysWhyItCannot)
{
    TempDir dir;
    copy_dist_into(dir.path());
    int refused = 0;
    for (int trial = 0; trial < 12; ++trial) {
        BadInputRun runs[2];
        // The thread writes runs[1] and this thread writes runs[0], so they share no element.
        // Neither result may be read before the join.
        std::thread other([&] { runs[1] = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "900f=esc"}}); });
        runs[0] = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "900f=esc"}});
        other.join();
        for (const BadInputRun& run : runs) {
            ASSERT_FALSE(run.timed_out);
            // Exit code 1 is taken as a refusal and must then carry the refusal's exact text and
            // an empty trace. Any other code falls through to the checks for a run that played.
            if (run.exit_code == 1) {
                ++refused;
                EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex(refused_folder))) << run.stderr_text;
                EXPECT_TRUE(run.trace.empty()) << "a refused run starts nothing";
                continue;
            }
            EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
            // Exit code 0 alone does not show that the player started: a trace without
            // player_start gives -1 here and fails.
            EXPECT_EQ(player_status(run), 0) << "a run that ends with 0 played its music (trial " << trial << ")";
        }
        // Both runs have ended by now, so the copy must be gone, whichever of them made it.
        EXPECT_FALSE(fs::exists(dir.file("ZENOLITH.PAL")));
    }
    // Headless runs take tens of milliseconds: most pairs overlap, some may not.
    std::printf("%d of 24 runs found the other there\n", refused);
}

TEST(RunFolder, ARunFindingTheFolderHeldIsRefusedAndTouchesNothing)
{
    TempDir dir;
    copy_dist_into(dir.path());
    // Taken before the folder is held and compared after the run, so a file that was added,
    // removed or altered by the refused run shows up.
    const auto before = folder_contents(dir.path());
    // Held as a run holds it.
    const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description, so a program that opens the folder for
    // itself meets it as a conflict, even when started from this process. O_CLOEXEC above keeps
    // this descriptor from passing into the executed program.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // The WAV output points into the folder, so a refusal that came only after outputs were opened
    // would leave a.wav behind and fail the comparison.
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "900f=esc"}, {"ZENOLITH_WAV", dir.file("a.wav")}});
    close(held);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex(refused_folder))) << run.stderr_text;
    EXPECT_TRUE(run.trace.empty());
    EXPECT_TRUE(folder_contents(dir.path()) == before) << "the folder changed";
}

TEST(RunFolder, OneRunAfterAnotherInTheSameFolderIsNotRefused)
{
    TempDir dir;
    copy_dist_into(dir.path());
    // A refused run would end with 1, so 255 from the second pass shows that the first run's hold
    // on the folder ended with it.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "10f=ctrl-c"}}).exit_code, 255);
}

struct OverOwnFilesCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores only, as GoogleTest requires.
    const char* name;
    std::map<std::string, std::string> env;   // {dir} stands for the run's folder
    const char* message;
};

// GoogleTest finds this through the type's namespace and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const OverOwnFilesCase& c, std::ostream* os) { *os << c.name; }

class OutputsOverOwnFiles : public ::testing::TestWithParam<OverOwnFilesCase> {};

TEST_P(OutputsOverOwnFiles, AreRefusedBeforeTheRunAndTouchNothing)
{
    TempDir dir;
    copy_dist_into(dir.path());
    // Paths such as sub/../ZENOLITH.EXE resolve only if sub exists. The folder and the link are
    // made before the snapshot, so they count as part of the untouched state.
    fs::create_directory(dir.file("sub"));
    fs::create_symlink(dir.file("ZENOLITH.DAT"), dir.file("picture-link"));
    const auto before = folder_contents(dir.path());
    std::map<std::string, std::string> env = {{"ZENOLITH_KEYS", "900f=esc"}};
    for (auto [name, value] : GetParam().env) {
        // Replaces the first {dir} only; 5 is its length. "{dir}/COMMAND.COM" becomes the absolute
        // path of that file in the temporary folder.
        if (const auto at = value.find("{dir}"); at != std::string::npos) value.replace(at, 5, dir.path());
        env[name] = value;
    }
    const BadInputRun run = run_in_folder(dir.path(), env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stderr_text, std::string(GetParam().message) + "\n");
    EXPECT_TRUE(run.trace.empty());
    EXPECT_TRUE(folder_contents(dir.path()) == before) << "the folder changed";
}

// The messages give the file's own name, not the spelling in the setting: picture-link is reported
// as ZENOLITH.DAT. The last case has two spellings of sub/out, which does not exist yet, so
// sameness has to be found without the file being there.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputsOverOwnFiles,
    ::testing::Values(
        OverOwnFilesCase{"wav_over_the_picture", {{"ZENOLITH_WAV", "ZENOLITH.DAT"}},
                         "ZENOLITH_WAV names ZENOLITH.DAT, a file of the run's own; give it another name"},
        OverOwnFilesCase{"trace_over_the_program_by_another_path", {{"ZENOLITH_TRACE", "sub/../ZENOLITH.EXE"}},
                         "ZENOLITH_TRACE names ZENOLITH.EXE, a file of the run's own; give it another name"},
        OverOwnFilesCase{"recording_through_a_link", {{"ZENOLITH_RECORD", "{dir}/picture-link"}},
                         "ZENOLITH_RECORD names ZENOLITH.DAT, a file of the run's own; give it another name"},
        OverOwnFilesCase{"trace_over_the_module_copy", {{"ZENOLITH_TRACE", "ZENOLITH.PAL"}},
                         "ZENOLITH_TRACE names ZENOLITH.PAL, a file of the run's own; give it another name"},
        OverOwnFilesCase{"wav_over_the_interpreter", {{"ZENOLITH_WAV", "{dir}/COMMAND.COM"}},
                         "ZENOLITH_WAV names COMMAND.COM, a file of the run's own; give it another name"},
        OverOwnFilesCase{"capture_folder_on_the_picture", {{"ZENOLITH_CAPTURE", "ZENOLITH.DAT"}},
                         "ZENOLITH_CAPTURE names ZENOLITH.DAT, a file of the run's own; give it another name"},
        OverOwnFilesCase{"trace_and_wav_one_file",
                         {{"ZENOLITH_TRACE", "{dir}/sub/out"}, {"ZENOLITH_WAV", "sub/./out"}},
                         "ZENOLITH_TRACE and ZENOLITH_WAV name the same file (sub/./out); give each a file of its own"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two outputs with one name are refused elsewhere; /dev/null is the exception, and stderr must
// stay empty.
TEST(RunFolder, OutputsOnDevNullTogetherAreFine)
{
    TempDir dir;
    copy_dist_into(dir.path());
    const BadInputRun run = run_in_folder(
        dir.path(), {{"ZENOLITH_KEYS", "900f=esc"}, {"ZENOLITH_TRACE", "/dev/null"}, {"ZENOLITH_WAV", "/dev/null"}});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "");
}

TEST(RunFolder, AModuleCopyCutShortByTheDiskIsSaidOnceAndTheRunGoesOn)
{
    TempDir dir;
    copy_dist_into(dir.path());
    BadInputOptions options;
    options.file_size_limit = 40'000;   // the program's files are there; the module's copy (66 KB) does not fit
    const BadInputRun run =
        run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "900f=esc"}, {"ZENOLITH_TRACE", "<unset>"}}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << "a short write is not the program's error";
    // Comparing the whole of stderr also proves that the message comes once, not for each failed
    // write.
    EXPECT_EQ(run.stderr_text, "ZENOLITH.PAL is cut short at 40000 bytes: File too large\n");
    EXPECT_FALSE(fs::exists(dir.file("ZENOLITH.PAL")));
}

// The program's standard output on a terminal of its own (a pseudo-terminal), with env on top.
std::string on_a_terminal(const std::string& folder, const std::map<std::string, std::string>& env)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // _exit rather than exit, so the forked child does not flush stdio buffers or run exit
        // handlers copied from the test process.
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("ZENOLITH_VIDEO", "headless", 1);
        setenv("ZENOLITH_KEYS", "900f=esc", 1);
        unsetenv("ZENOLITH_TRACE");
        // Applied after the defaults, so env wins over them. "<unset>" removes a variable, while
        // an empty value stays set, a difference the NO_COLOR cases rely on.
        for (const auto& [name, value] : env) {
            if (value == "<unset>")
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        execl("./ZENOLITH.EXE", "ZENOLITH.EXE", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    // Reading has to come before waitpid: a child blocked on a full terminal buffer would never
    // exit. Once the child's side is closed, Linux reports an error rather than end of file, and
    // "> 0" stops on either.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return out;
}

std::size_t colour_sequences(const std::string& text)
{
    std::size_t count = 0;
    // Counts the openings of 24-bit foreground colours. Stepping one past each match keeps the
    // search from finding the same one again.
    for (std::size_t at = 0; (at = text.find("\x1b[38;2;", at)) != std::string::npos; ++at) ++count;
    return count;
}

TEST(Terminal, CreditsKeepTheirColoursUnlessTheTerminalWantsNone)
{
    TempDir dir;
    copy_dist_into(dir.path());
    const std::string coloured = on_a_terminal(dir.path(), {{"TERM", "xterm-256color"}, {"NO_COLOR", "<unset>"}});
    // Stops here if the credits did not appear, since this text is the reference for the plain
    // runs below.
    ASSERT_NE(coloured.find("Demo Coded by"), std::string::npos) << coloured;
    EXPECT_GT(colour_sequences(coloured), 0u);
    EXPECT_GT(colour_sequences(on_a_terminal(dir.path(), {{"TERM", "xterm"}, {"NO_COLOR", ""}})), 0u)
        << "an empty NO_COLOR asks for nothing";
    // Either reason is enough alone: NO_COLOR with a value on a capable terminal, or a dumb
    // terminal with NO_COLOR absent.
    for (const std::map<std::string, std::string>& plain :
         {std::map<std::string, std::string>{{"TERM", "xterm"}, {"NO_COLOR", "1"}},
          std::map<std::string, std::string>{{"TERM", "dumb"}, {"NO_COLOR", "<unset>"}}}) {
        const std::string text = on_a_terminal(dir.path(), plain);
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        // The same credits, only without the sequences.
        EXPECT_EQ(text, std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""));
    }
}

TEST(Terminal, ALongBadValueIsQuotedInPart)
{
    TempDir dir;
    copy_dist_into(dir.path());
    // With its name and "=", this stays just under the 131072 bytes Linux allows one environment
    // string with 4 KB pages; a longer one would make exec itself fail.
    const std::string value(130'000, 'x');
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", value}});
    EXPECT_EQ(run.exit_code, 1);
    // The message repeats the first 200 characters and gives the full length, so its size does not
    // grow with the value.
    EXPECT_EQ(run.stderr_text,
              "ZENOLITH_KEYS: '" + std::string(200, 'x') + "... (130000 bytes in all)' is not WHEN=KEY\n");
}

} // namespace
