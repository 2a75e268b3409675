/*
 * Starts a program as a separate process, gathers its output and waits for it to end. The child
 * gets an empty standard input and one pipe for both output streams. The parent reads that pipe to
 * its end before waiting, so a child that prints a lot cannot block on a full pipe.
 */
#include "platform/host/child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

// The command interpreter the build puts beside the program.
std::string host_command_interpreter()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (exe.parent_path() / "COMMAND.COM").string();
}

bool host_run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                    int& exit_code)
{
    // argv needs writable strings, so the words are copied; the pointers stay good because words
    // is not changed after they are taken.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    bool started = false;
    // What the child prints goes to the screen, as it did under DOS.
    int output[2];
    if (pipe2(output, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);
        pid_t pid;
        started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must go before the read loop, or read would never report the end.
        close(output[1]);
        if (started) {
            char chunk[512];
            for (;;) {
                const ssize_t n = read(output[0], chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                // Past the limit output is still read but dropped, so the child can go on.
                if (printed.size() < 65536) printed.append(chunk, static_cast<std::size_t>(n));
            }
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        close(output[0]);
    }
    return started;
}
