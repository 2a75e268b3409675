/*
 * Starts the program under test as a child process, watches it until it ends, and gathers its exit
 * code, output and trace into a result for the tests to check. Environment, descriptors, working
 * folder and file size limit are prepared before the spawn; a polling loop then sends the wanted
 * signal and enforces the time limit. The helpers beside it fill a folder with input, read it back
 * for comparison, and judge a finished run.
 */
#include "tests/e2e/bad_input/bad_input_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_intro.h"
#include "tests/support/virtual_pc.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A folder opened a part at a time (O_PATH), whatever the length of its path; -1 when it cannot be.
int open_long_path(const std::string& path)
{
    int fd = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t i = 0;
    while (fd >= 0 && i < path.size()) {
        // For "/a//b" the parts found are empty, "a", empty and "b": i goes 0, 1, 3, 4 and then 6,
        // past the size of 5. Empty parts are skipped, and min turns the npos after the last slash
        // into the end.
        const std::size_t j = std::min(path.find('/', i), path.size());
        if (j > i) {
            const int next = openat(fd, path.substr(i, j - i).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            // A part that cannot be opened makes fd -1, which ends the loop and is returned; its
            // parent is closed by then.
            fd = next;
        }
        i = j + 1;
    }
    return fd;
}

} // namespace

BadInputRun run_in_folder(const std::string& folder, const std::map<std::string, std::string>& env,
                          const BadInputOptions& options)
{
    TempDir output;
    std::vector<std::string> strings = intro_environment(env, output.file("trace.jsonl"));
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string out_path = output.file("stdout"), err_path = output.file("stderr");
    // The child carries these out in the order added: the three files are opened first, then
    // closed_descriptors takes effect over them, and the folder changes last.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int fd = 0; fd <= 2; ++fd)
        if (options.closed_descriptors & (1u << fd)) posix_spawn_file_actions_addclose(&actions, fd);
    // A folder whose path is too long for the host to name is reached a part at a time.
    const int folder_fd = open_long_path(folder);
    posix_spawn_file_actions_addfchdir_np(&actions, folder_fd);
    // The program is started after the folder change, so a "./" name is left for the child to
    // resolve there; another relative name is made absolute against the test's own folder.
    const std::string program =
        options.program.rfind("./", 0) == 0
            ? options.program
            : fs::absolute(options.program.empty() ? fs::path(folder) / "ZENOLITH.EXE" : fs::path(options.program)).string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    BadInputRun run;
    pid_t pid;
    rlimit own_limit{};
    // A child inherits its limits, so the test lowers its own soft limit just for the spawn and
    // puts it back after; the hard limit stays as it was, which lets the soft one rise again.
    getrlimit(RLIMIT_FSIZE, &own_limit);
    if (options.file_size_limit > 0) {
        rlimit limit = own_limit;
        limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    setrlimit(RLIMIT_FSIZE, &own_limit);
    if (spawned == 0) {
        if (options.on_start) options.on_start(pid);
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        auto signalled_at = start;
        bool signalled = options.signal == 0;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            const auto elapsed = clock::now() - start;
            if (!signalled && elapsed >= std::chrono::milliseconds(options.signal_after_ms)) {
                kill(options.signal_pid ? options.signal_pid : pid, options.signal);
                signalled = true;
                signalled_at = clock::now();
            }
            // The loop goes on after the kill so that waitpid collects the child; timed_out keeps
            // the kill from being repeated.
            if (elapsed >= std::chrono::seconds(options.time_limit_s) && !run.timed_out) {
                kill(pid, SIGKILL);
                run.timed_out = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An exit with 255 gives 255 and an end by SIGKILL (9) gives 1009, so the two kinds cannot
        // be confused.
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        if (options.signal != 0)
            run.signal_to_exit_ms = std::chrono::duration<double, std::milli>(clock::now() - signalled_at).count();
    }
    posix_spawn_file_actions_destroy(&actions);
    if (folder_fd >= 0) ::close(folder_fd);
    run.stdout_text = read_text_file(out_path);
    run.stderr_text = read_text_file(err_path);
    std::istringstream lines(read_text_file(output.file("trace.jsonl")));
    for (std::string line; std::getline(lines, line);) run.trace.push_back(line);
    return run;
}

void copy_dist_into(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(dist_dir()))
        fs::copy(entry.path(), fs::path(folder) / entry.path().filename(), fs::copy_options::overwrite_existing);
}

std::map<std::string, std::string> folder_contents(const std::string& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        contents[name] = entry.is_directory() ? "<folder>" : read_text_file(entry.path().string());
    }
    return contents;
}

std::string built_module() { return read_text_file(dist_dir() + "/../generated/ZENOLITH.MOD"); }

std::size_t module_offset()
{
    // The module is the tail of the program file: with 100 bytes in all and a module of 30, it
    // begins at 70.
    return static_cast<std::size_t>(fs::file_size(dist_dir() + "/ZENOLITH.EXE")) - built_module().size();
}

bool sanitizer_report(const std::string& stderr_text)
{
    // The search minds case, so the program's own "Runtime error 005" line is not taken for a
    // sanitizer's.
    return stderr_text.find("AddressSanitizer") != std::string::npos ||
           stderr_text.find("runtime error:") != std::string::npos ||
           stderr_text.find("LeakSanitizer") != std::string::npos;
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void write_script(const std::string& path, const std::string& body)
{
    write_text(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

void expect_run_ended(const BadInputRun& run, int code)
{
    ASSERT_FALSE(run.timed_out) << "the run did not end";
    EXPECT_EQ(run.exit_code, code) << run.stderr_text;
    EXPECT_FALSE(sanitizer_report(run.stderr_text)) << run.stderr_text;
    const auto exits = trace_events(run, "exit");
    // exits[0] is read next, so a wrong count must leave the function here.
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(json_number(exits[0], "code"), code);
    const auto starts = trace_events(run, "player_start");
    if (!starts.empty()) {
        EXPECT_FALSE(trace_events(run, "player_stop").empty()) << "the player was not stopped";
    }
}
