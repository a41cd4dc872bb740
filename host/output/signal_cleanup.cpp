#include "signal_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "temporary_file.h"

namespace zveps {

namespace {

// The exit status of a program ended by a signal, as shells report it.
constexpr int kSignalExitBase = 128;

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void startSignalCleanup() {
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = cleanupSignals();
    // Blocked signals wait for the cleanup thread: it removes the temporary
    // files under their lock, which a handler interrupting a thread that
    // holds it could not take.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
        int caught = 0;
        while (sigwait(&set, &caught) != 0) {
        }
        removeEveryTemporary();
        // Every thread ends at once: a worker whose module is about to create
        // its temporary file by name (which the host's lock cannot hold back)
        // must not get to run between the removal and the end. exit_group
        // ends them all in one step, where the C library's _exit may first
        // run hooks (a sanitizer's leak scan among them) while they go on.
        syscall(SYS_exit_group, kSignalExitBase + caught);
    }).detach();
}

}  // namespace zveps
