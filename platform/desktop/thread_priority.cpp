#include "platform/desktop/thread_priority.h"

#include <SDL.h>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

bool ask_for_real_time()
{
#ifdef __linux__
    // The bound: a real-time thread that runs 200 ms without sleeping is stopped by the kernel
    // (the program flow sleeps every frame, 14 ms at the most).
    constexpr rlim_t bound_us = 200'000;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bound_us)) {
        limit.rlim_cur = bound_us;
        limit.rlim_max = bound_us;
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    // Below the sound servers' own threads (PulseAudio asks for 5): they must never wait for ours.
    sched_param param{};
    param.sched_priority = 4;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return true;
    // Not ours to take: RealtimeKit may grant it, as it grants SDL's audio thread its priority.
    const Sint64 thread = static_cast<Sint64>(syscall(SYS_gettid));
    if (SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_HIGH, SCHED_RR) != 0) return false;
    return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
#else
    return SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0;
#endif
}
