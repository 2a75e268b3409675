// The host's signals as console breaks: SIGINT, SIGTERM and SIGHUP end the run with 255 wherever
// the program flow waits.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/machine/dos/dos.h"
#include "platform/start/signals.h"

namespace {

#ifndef __EMSCRIPTEN__
// Where the break signals cannot be taken by a thread of their own: what is safe in a signal
// handler.
extern "C" void on_break_signal(int)
{
    const int saved = errno;
    console_break_from_signal();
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
    pollfd waits[2] = {{signals, POLLIN, 0}, {console_break_fd(), POLLIN, 0}};
    while (!console_break_requested()) {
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
    console_break_fd();   // the pipe made before any thread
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

