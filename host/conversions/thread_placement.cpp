/*
 * Starts a new thread away from its maker's processor by pinning it elsewhere for a moment, then
 * restoring the mask it had.
 */
#include "thread_placement.h"

#include <pthread.h>
#include <sched.h>

namespace zveps {

int currentProcessor() { return sched_getcpu(); }

void spreadThread(int programCpu, std::size_t index) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (programCpu < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count < 2) return;
    // With 4 processors allowed, index 5 takes 1 step, and index 4 takes none and stays on
    // programCpu.
    int steps = static_cast<int>(index % static_cast<std::size_t>(count));
    int cpu = programCpu;
    while (steps > 0) {
        cpu = (cpu + 1) % CPU_SETSIZE;
        if (CPU_ISSET(cpu, &allowed)) --steps;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
}

}  // namespace zveps
