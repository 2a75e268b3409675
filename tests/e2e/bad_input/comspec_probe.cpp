// A command interpreter for the tests: writes what the program that started it handed down into
// the file named by PROBE_REPORT: its open descriptors, the signals it ignores and those it
// has blocked, and whether it leads a process group of its own.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    std::string report;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds)) continue;
            char target[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            report += std::string("fd ") + entry->d_name + " " + (n > 0 ? target : "?") + "\n";
        }
        closedir(fds);
    }
    // Of the dispositions only "ignored" passes an exec (handlers are reset; a sanitizer may set
    // its own in this process).
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            report += "ignored " + std::to_string(sig) + "\n";
    }
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int sig = 1; sig < SIGRTMIN; ++sig)
        if (sigismember(&blocked, sig)) report += "blocked " + std::to_string(sig) + "\n";
    report += getpgrp() == getpid() ? "group own\n" : "group shared\n";
    const char* path = std::getenv("PROBE_REPORT");
    if (std::FILE* out = path ? std::fopen(path, "w") : nullptr) {
        std::fputs(report.c_str(), out);
        std::fclose(out);
    }
    return 0;
}
