// The real program against names that lead elsewhere and against hangs: ZENOLITH.PAL, the program
// file and the picture as symbolic links and FIFOs, a console break during the copy and while a
// slow command interpreter runs, a command interpreter that leaves a job behind, what the command
// interpreter inherits, closed standard descriptors, a folder whose path is longer than PATH_MAX,
// and the host's outputs among links. Every run ends (none hangs), and no file outside the folder
// and no link's target is touched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bad_input/bad_input_run.h"
#include "tests/support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string pal = "ZENOLITH.PAL";

// What a folder holds, looked at without following a link or opening a FIFO: a file's bytes, or
// what the name is.
std::map<std::string, std::string> entries(const std::string& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        const auto type = entry.symlink_status().type();
        if (type == fs::file_type::symlink)
            found[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        else if (type == fs::file_type::fifo)
            found[name] = "<fifo>";
        else if (type == fs::file_type::socket)
            found[name] = "<socket>";
        else if (type == fs::file_type::directory)
            found[name] = "<folder>";
        else
            found[name] = read_text_file(entry.path().string());
    }
    return found;
}

std::size_t find_event(const IntroRun& run, const std::string& name, const std::string& text = "")
{
    const std::string tag = "{\"ev\": \"" + name + "\"";
    for (std::size_t i = 0; i < run.trace.size(); ++i)
        if (run.trace[i].rfind(tag, 0) == 0 && run.trace[i].find(text) != std::string::npos) return i;
    return std::string::npos;
}

// Is the process still there (a zombie counts as gone)?
bool running(pid_t pid)
{
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The process ids a script wrote, one a line.
std::vector<pid_t> pids_in(const std::string& path)
{
    std::vector<pid_t> pids;
    std::istringstream in(read_text_file(path));
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// The user's folder with the program's files and a letter; another folder of theirs beside it.
class LinksAndHangs : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy_dist_into(dir.path());
        write_text(dir.file("LETTER.TXT"), "Dear diary, the intro played today.\n");
        write_text(outside.file("NOTES.TXT"), "Notes kept in another folder.\n");
    }

    void snapshot()
    {
        dir_before_ = entries(dir.path());
        outside_before_ = entries(outside.path());
    }

    // Every name in both folders is as it was (a link still the same link, a FIFO still a FIFO);
    // ZENOLITH.PAL, where there was none before, is there afterwards only when pal_left.
    void expect_kept(bool pal_left)
    {
        auto after = entries(dir.path());
        auto expected = dir_before_;
        if (!expected.count(pal)) {
            EXPECT_EQ(after.count(pal), pal_left ? 1u : 0u) << "ZENOLITH.PAL " << (pal_left ? "should stay" : "should be gone");
            after.erase(pal);
        }
        EXPECT_EQ(after.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_EQ(after.count(name), 1u) << name << " was lost";
            EXPECT_TRUE(after[name] == bytes) << name << " was changed";
        }
        EXPECT_TRUE(entries(outside.path()) == outside_before_) << "the other folder was changed";
    }

    static void expect_ended(const BadInputRun& run, int code, bool traced = true)
    {
        ASSERT_FALSE(run.timed_out) << "the run did not end";
        EXPECT_EQ(run.exit_code, code) << run.stderr_text;
        EXPECT_FALSE(sanitizer_report(run.stderr_text)) << run.stderr_text;
        if (!traced) return;
        const auto exits = trace_events(run, "exit");
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(json_number(exits[0], "code"), code);
    }

    TempDir dir;       // the folder the program runs in
    TempDir outside;   // another folder of the user's

private:
    std::map<std::string, std::string> dir_before_, outside_before_;
};

// ---- Names that are links or FIFOs ---------------------------------------------------------

struct NameCase {
    const char* name;
    // Damages the folder; returns a descriptor the test holds during the run (-1: none).
    int (*prepare)(const std::string& dir, const std::string& outside);
    bool run_from_dist;    // the folder's ZENOLITH.EXE cannot be started itself
    const char* message;   // the run-time error line, without the offset and the full stop
    bool pal_left;         // a copy is made (the error comes later)
};

// Cases print by name in the test log.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class Names : public LinksAndHangs, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, AreRefusedWithAccessDeniedAndNothingIsWrittenThroughThem)
{
    const NameCase& c = GetParam();
    const int held = c.prepare(dir.path(), outside.path());
    snapshot();
    BadInputOptions options;
    if (c.run_from_dist) options.program = dist_dir() + "/ZENOLITH.EXE";
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}}, options);
    expect_ended(run, 5);
    EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex(std::string(c.message) + "[0-9A-F]{4}\\.\n")))
        << run.stderr_text;
    EXPECT_EQ(trace_events(run, "runtime_error").size(), 1u);
    if (held >= 0) {
        char byte;
        EXPECT_LE(::read(held, &byte, 1), 0) << "something was written into the FIFO";
        ::close(held);
    }
    expect_kept(c.pal_left);
}

int link_to(const std::string& target, const std::string& name)
{
    fs::create_symlink(target, name);
    return -1;
}

int fifo(const std::string& path)
{
    mkfifo(path.c_str(), 0644);
    return -1;
}

int replace_by_fifo(const std::string& path)
{
    fs::rename(path, path + ".KEPT");
    return fifo(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Names,
    ::testing::Values(
        NameCase{"copy_is_a_link_to_a_file_elsewhere",
                 [](const std::string& d, const std::string& o) { return link_to(o + "/NOTES.TXT", d + "/ZENOLITH.PAL"); }, false,
                 "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_link_to_the_picture",
                 [](const std::string& d, const std::string&) { return link_to("ZENOLITH.DAT", d + "/ZENOLITH.PAL"); }, false,
                 "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_link_to_nowhere_in_another_folder",
                 [](const std::string& d, const std::string& o) { return link_to(o + "/NEW.TXT", d + "/ZENOLITH.PAL"); }, false,
                 "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_link_to_a_device",
                 [](const std::string& d, const std::string&) { return link_to("/dev/zero", d + "/ZENOLITH.PAL"); }, false,
                 "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_hard_link_to_the_letter",
                 [](const std::string& d, const std::string&) {
                     fs::create_hard_link(d + "/LETTER.TXT", d + "/ZENOLITH.PAL");
                     return -1;
                 },
                 false, "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_fifo", [](const std::string& d, const std::string&) { return fifo(d + "/ZENOLITH.PAL"); }, false,
                 "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_fifo_with_a_reader",
                 [](const std::string& d, const std::string&) {
                     fifo(d + "/ZENOLITH.PAL");
                     return ::open((d + "/ZENOLITH.PAL").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                 },
                 false, "Runtime error 005 at 0003:", false},
        NameCase{"copy_is_a_socket",
                 [](const std::string& d, const std::string&) {
                     const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                     sockaddr_un address{};
                     address.sun_family = AF_UNIX;
                     std::snprintf(address.sun_path, sizeof address.sun_path, "%s/ZENOLITH.PAL", d.c_str());
                     bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                     return s;   // held, and read after the run: nothing comes
                 },
                 false, "Runtime error 005 at 0003:", false},
        NameCase{"program_file_is_a_fifo",
                 [](const std::string& d, const std::string&) { return replace_by_fifo(d + "/ZENOLITH.EXE"); }, true,
                 "Runtime error 005 at 0003:", false},
        NameCase{"picture_is_a_fifo",
                 [](const std::string& d, const std::string&) { return replace_by_fifo(d + "/ZENOLITH.DAT"); }, false,
                 "Runtime error 005 at 0004:", true},
        NameCase{"picture_is_a_link_to_a_fifo",
                 [](const std::string& d, const std::string& o) {
                     fs::rename(d + "/ZENOLITH.DAT", o + "/ZENOLITH.DAT");
                     fifo(o + "/PIPE");
                     return link_to(o + "/PIPE", d + "/ZENOLITH.DAT");
                 },
                 false, "Runtime error 005 at 0004:", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinksAndHangs, ProgramFileAndPictureBehindLinksAreReadAndLeftAsTheyAre)
{
    // As a launcher may set a folder up: the files the program only reads, linked from where it
    // is installed (with its COMMAND.COM), the program by a symbolic link, the picture by a hard one.
    fs::rename(dir.file("COMMAND.COM"), outside.file("COMMAND.COM"));
    for (const char* name : {"ZENOLITH.EXE", "ZENOLITH.DAT"}) fs::rename(dir.file(name), outside.file(name));
    fs::create_symlink(outside.file("ZENOLITH.EXE"), dir.file("ZENOLITH.EXE"));
    fs::create_hard_link(outside.file("ZENOLITH.DAT"), dir.file("ZENOLITH.DAT"));
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}});
    expect_ended(run, 0);
    EXPECT_GT(first_demo_frame(run), 0);
    expect_kept(false);
}

// ---- A console break during the copy ---------------------------------------------------------

TEST_F(LinksAndHangs, BreakDuringTheCopyEndsItAtTheNextBlock)
{
    // The trace goes into a FIFO this test reads, kept small: the program waits on it whenever
    // the test stops reading. The test stops when the copy has begun, sends SIGINT, and reads on.
    const std::string trace = outside.file("trace.fifo");
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
    const int reader = ::open(trace.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);   // a writer too: no end of file
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    snapshot();
    std::atomic<pid_t> program{0};
    std::atomic<bool> done{false};
    std::vector<std::string> lines;
    std::thread follow([&] {
        std::string pending;
        bool sent = false;
        char chunk[256];
        while (!done) {
            const ssize_t n = ::read(reader, chunk, sent ? sizeof chunk : 1);
            if (n <= 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            pending.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                lines.push_back(pending.substr(0, end));
                if (!sent && lines.back().find("\"op\": \"write\", \"name\": \"ZENOLITH.PAL\"") != std::string::npos) {
                    while (program == 0) std::this_thread::sleep_for(1ms);
                    kill(program, SIGINT);
                    std::this_thread::sleep_for(50ms);   // the program waits on the full FIFO meanwhile
                    sent = true;
                }
            }
        }
    });
    BadInputOptions options;
    options.on_start = [&](pid_t pid) { program = pid; };
    options.time_limit_s = 30;
    BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", trace}}, options);
    std::this_thread::sleep_for(50ms);
    done = true;
    follow.join();
    ::close(reader);
    run.trace = lines;
    expect_ended(run, 255);
    const std::size_t create = find_event(run, "file", "\"op\": \"create\", \"name\": \"ZENOLITH.PAL\"");
    ASSERT_NE(create, std::string::npos);
    EXPECT_EQ(find_event(run, "file", "\"op\": \"close\", \"name\": \"ZENOLITH.PAL\""), std::string::npos)
        << "the copy went on to its end";
    // Within the frame: the platform end shows one more frame, at the next retrace.
    EXPECT_LT(json_number(run.trace[find_event(run, "exit")], "t") - json_number(run.trace[create], "t"), 14.27)
        << "the run ended at the moment of the copy";
    const std::string copy = read_text_file(dir.file(pal));
    EXPECT_GT(copy.size(), 0u);
    EXPECT_LT(copy.size(), built_module().size());
    EXPECT_TRUE(copy == built_module().substr(0, copy.size()));
    expect_kept(true);
}

TEST_F(LinksAndHangs, BreakEndsTheRunWhileTheTraceWaitsOnAFifoNoOneReads)
{
    // The trace's FIFO is held open and never read: the program soon waits on it for good.
    const std::string trace = outside.file("trace.fifo");
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
    const int holder = ::open(trace.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    fcntl(holder, F_SETPIPE_SZ, 4096);
    snapshot();
    BadInputOptions options;
    options.signal = SIGTERM;
    options.signal_after_ms = 300;
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", trace}}, options);
    ::close(holder);
    expect_ended(run, 255, false);
    EXPECT_LT(run.signal_to_exit_ms, 1000);
    std::printf("break to exit: %.1f ms\n", run.signal_to_exit_ms);
    expect_kept(false);
}

TEST_F(LinksAndHangs, BreakEndsAPausedWindow)
{
    // Paused, the program flow sleeps with no deadline: the signal must wake it.
    snapshot();
    BadInputOptions options;
    options.signal = SIGTERM;
    options.signal_after_ms = 1500;
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_VIDEO", "window"}, {"SDL_VIDEODRIVER", "offscreen"},
                                                       {"SDL_AUDIODRIVER", "dummy"}, {"ZENOLITH_KEYS", "10f=alt-pause"}},
                                          options);
    expect_ended(run, 255);
    EXPECT_LT(run.signal_to_exit_ms, 1000);
    std::printf("break to exit: %.1f ms\n", run.signal_to_exit_ms);
    expect_kept(false);
}

// ---- The command interpreter: breaks, jobs left behind, what it inherits -------------------

struct InterpreterCase {
    const char* name;
    const char* script;   // {pids} stands for a file the script writes its process ids into
    bool send_break;      // SIGINT once the script has written two ids
    int exit_code;
};

// Cases print by name in the test log.
void PrintTo(const InterpreterCase& c, std::ostream* os) { *os << c.name; }

class Interpreters : public LinksAndHangs, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(Interpreters, NeverHoldTheRunPastTheirEndOrABreak)
{
    const InterpreterCase& c = GetParam();
    const std::string pids = outside.file("pids");
    std::string script = c.script;
    for (std::size_t at; (at = script.find("{pids}")) != std::string::npos;) script.replace(at, 6, pids);
    const std::string comspec = outside.file("SLOW.COM");
    write_script(comspec, script);
    snapshot();
    std::atomic<pid_t> program{0};
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point sent{};
    std::thread breaker([&] {
        if (!c.send_break) return;
        while (!done && pids_in(pids).size() < 2) std::this_thread::sleep_for(2ms);
        if (done) return;
        sent = std::chrono::steady_clock::now();
        kill(program, SIGINT);
    });
    BadInputOptions options;
    options.on_start = [&](pid_t pid) { program = pid; };
    options.time_limit_s = 40;
    const auto start = std::chrono::steady_clock::now();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"COMSPEC", comspec}}, options);
    const auto end = std::chrono::steady_clock::now();
    done = true;
    breaker.join();
    const std::vector<pid_t> children = pids_in(pids);
    std::vector<pid_t> left;
    for (const pid_t pid : children)
        if (running(pid)) left.push_back(pid);
    for (const pid_t pid : left) kill(pid, SIGKILL);   // what the script left behind, by its id
    remove(pids.c_str());
    expect_ended(run, c.exit_code);
    ASSERT_EQ(children.size(), 2u) << "the script ran";
    EXPECT_EQ(trace_events(run, "run").size(), 1u);
    if (c.send_break) {
        const double ms = std::chrono::duration<double, std::milli>(end - sent).count();
        EXPECT_LT(ms, 1000) << "from the break to the end of the run";
        std::printf("break to exit: %.1f ms\n", ms);
        EXPECT_TRUE(left.empty()) << "the interpreter's process group was ended";
    } else {
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        EXPECT_LT(ms, 20000) << "the run waited for the job the interpreter left";
        EXPECT_FALSE(left.empty()) << "the job was left alone";
    }
    expect_kept(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interpreters,
    ::testing::Values(
        InterpreterCase{"sleeps_a_minute", "echo $$ > {pids}\nsleep 60 &\necho $! >> {pids}\nwait\n", true, 255},
        InterpreterCase{"ignores_the_break_signals",
                        "trap '' INT TERM HUP\necho $$ > {pids}\nsleep 60 &\necho $! >> {pids}\nwait\nwait\n", true, 255},
        InterpreterCase{"leaves_a_job_holding_its_output",
                        "echo $$ > {pids}\nsleep 60 &\necho $! >> {pids}\necho 'Bad command or file name'\nexit 1\n", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinksAndHangs, InterpreterInheritsOnlyItsStandardDescriptorsAndDefaultSignals)
{
    // The trace, the WAV and the captured frames are open while it runs.
    const std::string report = outside.file("report"), frames = outside.file("frames");
    fs::create_directory(frames);
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"},
                                                       {"COMSPEC", COMSPEC_PROBE},
                                                       {"PROBE_REPORT", report},
                                                       {"ZENOLITH_WAV", outside.file("sound.wav")},
                                                       {"ZENOLITH_CAPTURE", frames},
                                                       {"ZENOLITH_FRAMES", "every:500"}});
    expect_ended(run, 0);
    const std::string got = read_text_file(report);
    ASSERT_FALSE(got.empty()) << "the probe ran";
    EXPECT_TRUE(std::regex_match(got, std::regex("fd 0 /dev/null\nfd 1 pipe:\\[[0-9]+\\]\nfd 2 pipe:\\[[0-9]+\\]\ngroup own\n")))
        << got;
}

// ---- Closed standard descriptors at the start --------------------------------------------

struct ClosedCase {
    const char* name;
    unsigned closed;   // bit n: descriptor n closed
    bool traced;
};

// Cases print by name in the test log.
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptors : public LinksAndHangs, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptors, TakeNoFileAndTheMessageGoesNowhereElse)
{
    // The picture is too short: error 100 while it is open, its message on standard error.
    const ClosedCase& c = GetParam();
    write_text(dir.file("ZENOLITH.DAT"), read_text_file(dir.file("ZENOLITH.DAT")).substr(0, 500));
    snapshot();
    BadInputOptions options;
    options.closed_descriptors = c.closed;
    options.time_limit_s = 30;
    std::map<std::string, std::string> env = {{"ZENOLITH_KEYS", "1000f=esc"}};
    if (!c.traced) env["ZENOLITH_TRACE"] = "<unset>";
    const BadInputRun run = run_in_folder(dir.path(), env, options);
    expect_ended(run, 100, c.traced);
    for (const auto& line : run.trace) EXPECT_EQ(line.rfind("{\"ev\": ", 0), 0u) << "not a trace line: " << line;
    if (!(c.closed & 4)) {
        EXPECT_EQ(run.stderr_text, "Runtime error 100 at 0004:0024.\n");
    }
    expect_kept(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDescriptors,
                         ::testing::Values(ClosedCase{"input", 1, true}, ClosedCase{"output", 2, true},
                                           ClosedCase{"error", 4, true}, ClosedCase{"error_without_trace", 4, false},
                                           ClosedCase{"all_three", 7, true}, ClosedCase{"all_three_without_trace", 7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A folder whose path is longer than PATH_MAX -----------------------------------------

// Removes what lies under the folder fd, a part at a time.
void remove_below(int folder)
{
    DIR* list = fdopendir(dup(folder));
    if (!list) return;
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* entry = readdir(list))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name, entry->d_type == DT_DIR);
    closedir(list);
    for (const auto& [name, is_folder] : names) {
        if (is_folder) {
            const int below = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (below >= 0) {
                remove_below(below);
                ::close(below);
            }
        }
        unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0);
    }
}

TEST_F(LinksAndHangs, CommandInterpreterStartsInAFolderPastPathMax)
{
    // 25 folders of 200 letters: a path of over 5,000 characters.
    const std::string part(200, 'd');
    std::string deep = dir.path();
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdirat(folder, part.c_str(), 0755), 0);
        const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        ASSERT_GE(folder, 0);
        deep += "/" + part;
    }
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    for (const char* name : {"ZENOLITH.EXE", "ZENOLITH.DAT", "COMMAND.COM"}) {
        const std::string bytes = read_text_file(dist_dir() + "/" + name);
        const int out = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(out);
    }
    BadInputOptions options;
    options.program = "./ZENOLITH.EXE";
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(deep, {{"ZENOLITH_KEYS", "1000f=esc"}}, options);
    struct stat st;
    const bool pal_left = fstatat(folder, pal.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    remove_below(folder);
    ::close(folder);
    fs::remove_all(dir.file(part));   // what is left is short enough to name
    expect_ended(run, 0);
    const auto runs = trace_events(run, "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("\"started\": true, \"exit\": 0"), std::string::npos) << runs[0];
    EXPECT_FALSE(pal_left) << "COMMAND.COM deleted the copy";
}

// ---- The host's outputs among links and FIFOs --------------------------------------------

TEST_F(LinksAndHangs, CapturedFramesAndScreenshotsAreNeverWrittenThroughALink)
{
    // Frame 5's picture a link to the user's notes, frame 6's a FIFO, the first screenshot's name
    // a link to nowhere in the other folder.
    const std::string frames = outside.file("frames");
    fs::create_directory(frames);
    fs::create_symlink(outside.file("NOTES.TXT"), frames + "/frame-000005.png");
    mkfifo((frames + "/frame-000006.png").c_str(), 0644);
    fs::create_symlink(outside.file("NEW.png"), frames + "/zenolith_0001.png");
    const auto kept = entries(frames);
    snapshot();
    const BadInputRun run = run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "10f=ctrl-f5,1000f=esc"},
                                                       {"ZENOLITH_CAPTURE", frames},
                                                       {"ZENOLITH_FRAMES", "4-7"}});
    expect_ended(run, 0);
    EXPECT_NE(run.stderr_text.find("ZENOLITH_CAPTURE"), std::string::npos) << run.stderr_text;
    auto after = entries(frames);
    for (const auto& [name, what] : kept) EXPECT_TRUE(after[name] == what) << name << " was changed";
    EXPECT_EQ(read_text_file(outside.file("NOTES.TXT")), "Notes kept in another folder.\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside.file("NEW.png"))));
    EXPECT_TRUE(after.count("frame-000004.png") && after.count("frame-000007.png"));
    EXPECT_TRUE(after.count("zenolith_0002.png")) << "the screenshot took the next free name";
}

TEST_F(LinksAndHangs, TraceIsWrittenWhereTheUserPointsItButNeverWaitsOnAFifo)
{
    // A link the user made is theirs to choose: the trace goes where it leads.
    fs::create_symlink(outside.file("real.jsonl"), outside.file("link.jsonl"));
    const BadInputRun linked =
        run_in_folder(dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", outside.file("link.jsonl")}});
    EXPECT_EQ(linked.exit_code, 0);
    EXPECT_NE(read_text_file(outside.file("real.jsonl")).find("{\"ev\": \"exit\""), std::string::npos);
    // A FIFO no one reads: refused at once, not waited on.
    mkfifo(outside.file("trace.fifo").c_str(), 0644);
    BadInputOptions options;
    options.time_limit_s = 30;
    const BadInputRun run = run_in_folder(
        dir.path(), {{"ZENOLITH_KEYS", "1000f=esc"}, {"ZENOLITH_TRACE", outside.file("trace.fifo")}}, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stderr_text.rfind("ZENOLITH_TRACE: cannot write", 0), 0u) << run.stderr_text;
}

} // namespace
