// DOS of the virtual PC: the environment, child programs, the I/O check, and the platform's start
// and end around the program.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <cerrno>

#include "platform/audio.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/backend.h"
#include "platform/host/child_program.h"
#include "platform/host/settings.h"
#include "platform/host/window.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/timing.h"
#include "platform/trace.h"
#include "platform/vga.h"

namespace {

std::atomic<bool> break_requested{false};
// Written on a console break, so that a wait on a child program wakes at once.
int break_pipe[2] = {-1, -1};

void note_break()
{
    break_requested.store(true);
    if (break_pipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(break_pipe[1], &byte, 1);
    }
}

#ifndef __EMSCRIPTEN__
// Where the break signals cannot be taken by a thread of their own: what is safe in a signal
// handler.
extern "C" void on_break_signal(int)
{
    const int saved = errno;
    note_break();
    errno = saved;
}

// The threads a console break interrupts: the program flow while it runs, and the main thread.
std::mutex interrupted_lock;
pthread_t main_thread;
std::optional<pthread_t> flow_thread;

extern "C" void on_interrupt_signal(int) {}
// Sent to interrupt a blocking call; its handler does nothing, and no call restarts after it.
int interrupt_signal() { return SIGRTMIN; }

// The break signals are taken by a thread of their own, outside any signal handler, so the break
// can wake the program flow wherever it waits. When the run has not ended 250 ms after a break,
// whatever the break came from, the program flow and the main thread are interrupted every 20 ms
// until the process ends: a write to a pipe or FIFO no one reads (standard output or error; the
// trace's and the WAV's own writes end at a break by themselves) would otherwise hold the run past
// the break. A reader that is only slow has had the time to catch up.
void take_break_signals(int signals)
{
    pollfd waits[2] = {{signals, POLLIN, 0}, {break_pipe[0], POLLIN, 0}};
    while (!break_requested.load()) {
        if (poll(waits, 2, -1) <= 0) continue;
        signalfd_siginfo info;
        if ((waits[0].revents & POLLIN) && ::read(signals, &info, sizeof info) == sizeof info) request_console_break();
    }
    usleep(250'000);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(interrupted_lock);
            pthread_kill(main_thread, interrupt_signal());
            if (flow_thread && !pthread_equal(*flow_thread, main_thread)) pthread_kill(*flow_thread, interrupt_signal());
        }
        usleep(20'000);
    }
}

}  // namespace

void install_break_handlers()
{
    if (pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) break_pipe[0] = break_pipe[1] = -1;
    sigset_t signals;
    sigemptyset(&signals);
    struct sigaction action {};
    action.sa_handler = on_break_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, sig);
        sigaction(sig, &action, nullptr);
    }
    action.sa_handler = on_interrupt_signal;
    sigaction(interrupt_signal(), &action, nullptr);
    // Blocked here, before any other thread starts, so every thread started later blocks them too.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int taken = signalfd(-1, &signals, SFD_CLOEXEC);
    if (taken >= 0) {
        main_thread = pthread_self();
        std::thread(take_break_signals, taken).detach();
    } else {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);   // then the handler takes them
    }
    // A file size limit must show as a short write, not end the process.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

void program_flow_thread(bool running)
{
    std::lock_guard<std::mutex> guard(interrupted_lock);
    if (running)
        flow_thread = pthread_self();
    else
        flow_thread.reset();
}
#else
}  // namespace

// A page has no signals and no other threads: its Stop control is the console break (web.cpp).
void install_break_handlers() {}
void program_flow_thread(bool) {}
#endif

TimeOfDay host_time_of_day()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

void machine_reset()
{
    vga_reset();
    keyboard_reset();
    ports_reset();
    timing_reset();
    io_result();
}

void request_console_break()
{
    note_break();
    if (HostBackend* backend = host_if_set()) backend->wake();
}

bool console_break_requested() { return break_requested.load(); }

int console_break_fd() { return break_pipe[0]; }

void io_check(std::uint16_t source, std::uint16_t line)
{
    const int error = io_result();
    if (error != 0) runtime_error_exit(error, source, line);
}

void exit_program(int code) { throw ProgramExit{code}; }

void runtime_error_exit(int number, std::uint16_t segment, std::uint16_t offset)
{
    char message[64];
    std::snprintf(message, sizeof message, "Runtime error %03d at %04X:%04X.", number, segment, offset);
    if (trace_enabled()) {
        char at[16];
        std::snprintf(at, sizeof at, "%04X:%04X", segment, offset);
        TraceEvent("runtime_error").field("number", number).field("at", at).emit();
    }
    // The standard output is the direct console; the host's error stream gets the line too.
    console_write_line(message);
    std::fprintf(stderr, "%s\n", message);
    exit_program(number);
}

std::string get_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

void run_program(const std::string& program, const std::string& command_tail)
{
    clock_sync();
    int exit_code = -1;
    bool started = false;
    if (!program.empty()) {
        // DOS hands the child its command tail as one string; the host splits it at blanks.
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < command_tail.size()) {
            while (i < command_tail.size() && command_tail[i] == ' ') ++i;
            std::size_t j = i;
            while (j < command_tail.size() && command_tail[j] != ' ') ++j;
            if (j > i) words.push_back(command_tail.substr(i, j - i));
            i = j;
        }
        std::string printed;
        started = host_run_child(program, words, printed, exit_code);
        // A break ended the child: the run ends below, after the trace has the run.
        if (started && !console_break_requested()) console_write(printed);
    }
    if (trace_enabled())
        TraceEvent("run").field("program", program).field("args", command_tail).field("started", started)
            .field("exit", exit_code).emit();
    clock_sync();
}
