#include "platform/side_thread.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace lumaret {

std::jthread startBeside(std::function<void()> work) {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_ISSET(here, &allowed) &&
        CPU_COUNT(&allowed) > 1) {
        cpu_set_t others = allowed;
        CPU_CLR(here, &others);
        // The new thread waits until it has been placed, so that its own widening of
        // where it may run always comes after the placing.
        auto placing = std::make_shared<std::mutex>();
        std::unique_lock placed(*placing);
        std::jthread thread([placing, allowed, work = std::move(work)] {
            { std::lock_guard wait(*placing); }
            pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
            work();
        });
        pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
        return thread;
    }
#endif
    return std::jthread(std::move(work));
}

unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumaret
