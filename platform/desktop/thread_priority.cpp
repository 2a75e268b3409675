#include "platform/desktop/thread_priority.h"

#include <SDL.h>

#ifdef __linux__
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#endif

namespace {

#ifdef __linux__
// The threads granted real time, to be set back if one of them runs too long without sleeping.
std::atomic<pid_t> granted[4];
std::atomic<int> granted_count{0};

// The kernel's word that a real-time thread ran 200 ms without sleeping (a flood of screenshots,
// say): every thread of ours goes back to the normal priority, quietly, and the run goes on.
extern "C" void back_to_normal(int)
{
    const int saved = errno;
    const sched_param normal{};
    const int count = std::min<int>(granted_count.load(), static_cast<int>(std::size(granted)));
    for (int i = 0; i < count; ++i)
        if (const pid_t thread = granted[i].load(); thread != 0) sched_setscheduler(thread, SCHED_OTHER, &normal);
    errno = saved;
}

// The bound: SIGXCPU after 200 ms of real time without a sleep (then all of ours go back to
// normal), and the kernel ends the process only if that did not happen by 2 s.
void bound_real_time_once()
{
    struct sigaction action {};
    action.sa_handler = back_to_normal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    constexpr rlim_t soft_us = 200'000, hard_us = 2'000'000;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > hard_us) limit.rlim_max = hard_us;
    limit.rlim_cur = std::min<rlim_t>(soft_us, limit.rlim_max);
    setrlimit(RLIMIT_RTTIME, &limit);
}

// Once for the process, whichever threads ask at the same moment.
void bound_real_time()
{
    static const bool bounded = (bound_real_time_once(), true);
    (void)bounded;
}

// Kept for back_to_normal: each thread takes a slot of its own (a slot not yet written reads 0).
void note_granted(pid_t thread)
{
    const int at = granted_count.fetch_add(1);
    if (at < static_cast<int>(std::size(granted))) granted[at] = thread;
}
#endif

} // namespace

bool ask_for_real_time()
{
#ifdef __linux__
    bound_real_time();
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    // Below the sound servers' own threads (PulseAudio asks for 5): they must never wait for ours.
    sched_param param{};
    param.sched_priority = 4;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
        note_granted(thread);
        return true;
    }
    // Not ours to take: RealtimeKit may grant it, as it grants SDL's audio thread its priority.
    if (SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_HIGH, SCHED_RR) != 0 ||
        (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_RR)
        return false;
    note_granted(thread);
    return true;
#else
    return SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0;
#endif
}
