#include "platform/processes/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/machine/dos/dos.h"

extern char** environ;

// The command interpreter the build puts beside the program. The host cannot name a program in a
// folder whose path is longer than PATH_MAX in full; it was started by a shorter name then
// (relative to the current folder, which the program never leaves), and the interpreter is named
// the same way.
std::string host_command_interpreter()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        const char* started_as = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
        if (!started_as || !*started_as) return {};
        exe = started_as;
    }
    const std::filesystem::path folder = exe.has_parent_path() ? exe.parent_path() : ".";
    return (folder / "COMMAND.COM").string();
}

int spawn_isolated(const char* program, bool search, char* const argv[],
                   std::initializer_list<std::pair<int, int>> moves, const sigset_t& defaults, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int first_closed = 3;
    for (const auto& [ours, theirs] : moves) {
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
        if (theirs >= first_closed) first_closed = theirs + 1;
    }
    // The window's and the libraries' descriptors too, whether or not they are close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = (search ? posix_spawnp : posix_spawn)(&pid, program, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned;
}

namespace {

// Reads what waits in the pipe without waiting for more; false at its end.
bool read_available(int fd, std::string& printed)
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN;
        if (n == 0) return false;
        if (printed.size() < 65536) printed.append(chunk, static_cast<std::size_t>(n));
    }
}

// A console break while the child runs: its whole process group is ended, asked first, then
// killed if it is still there a moment later.
void end_child(pid_t pid, int pidfd)
{
    kill(-pid, SIGTERM);
    kill(-pid, SIGCONT);
    pollfd exited{pidfd, POLLIN, 0};
    for (int waited = 0; waited < 100; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        if (pidfd >= 0)
            poll(&exited, 1, 10);
        else
            usleep(10'000);
    }
    kill(-pid, SIGKILL);
    for (int waited = 0; waited < 100 && waitpid(pid, nullptr, WNOHANG) == 0; waited += 10) usleep(10'000);
}

} // namespace

bool host_run_child(const std::string& program, const std::vector<std::string>& args, std::string& printed,
                    int& exit_code)
{
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    bool started = false;
    // What the child prints goes to the screen, as it did under DOS.
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    pid_t pid;
    // Standard output and error into the pipe, every signal at its default.
    sigset_t defaults;
    sigfillset(&defaults);
    started = spawn_isolated(program.c_str(), false, argv.data(), {{output[1], 1}, {output[1], 2}}, defaults, pid) == 0;
    ::close(output[1]);
    if (started) {
        fcntl(output[0], F_SETFL, O_NONBLOCK);
        // The wait ends when the child ends (a job it left behind may hold the pipe for long), or
        // at a console break.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        bool reading = true;
        for (;;) {
            if (console_break_requested()) {
                end_child(pid, pidfd);
                exit_code = -1;
                break;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                if (reading) read_available(output[0], printed);
                exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            pollfd waits[3] = {{console_break_fd(), POLLIN, 0}, {pidfd, POLLIN, 0}, {reading ? output[0] : -1, POLLIN, 0}};
            // Without a process descriptor (an old kernel) the child is looked at every 10 ms.
            if (poll(waits, 3, pidfd >= 0 ? -1 : 10) > 0 && (waits[2].revents & (POLLIN | POLLHUP)))
                reading = read_available(output[0], printed);
        }
        if (pidfd >= 0) ::close(pidfd);
    }
    ::close(output[0]);
    return started;
}
