#include "signal_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "temporary_file.h"

namespace zveps {

namespace {

// The exit status of a program ended by a signal, as shells report it.
constexpr int kSignalExitBase = 128;
// The waiting thread's stack: it only waits and unlinks, and a small
// reservation still starts where an address-space limit (ulimit -v) leaves
// no room for the system's default of several megabytes.
constexpr std::size_t kWaiterStackBytes = std::size_t{256} * 1024;

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t waitedSignals;

void* waitForSignal(void* /*unused*/) {
    int caught = 0;
    while (sigwait(&waitedSignals, &caught) != 0) {
    }
    removeEveryTemporary();
    // Every thread ends at once: a worker whose module is about to create
    // its temporary file by name (which the host's lock cannot hold back)
    // must not get to run between the removal and the end. exit_group
    // ends them all in one step, where the C library's _exit may first
    // run hooks (a sanitizer's leak scan among them) while they go on.
    syscall(SYS_exit_group, kSignalExitBase + caught);
    return nullptr;
}

}  // namespace

int startSignalCleanup() {
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) would otherwise end the process at the
    // write that crosses it, temporaries and all; ignored, the write fails
    // with EFBIG and is reported like a full disk.
    signal(SIGXFSZ, SIG_IGN);
    waitedSignals = cleanupSignals();
    // Blocked signals wait for the cleanup thread: it removes the temporary
    // files under their lock, which a handler interrupting a thread that
    // holds it could not take.
    if (pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr) != 0) return errno;
    pthread_attr_t attributes;
    if (const int failed = pthread_attr_init(&attributes); failed != 0) return failed;
    pthread_attr_setstacksize(&attributes, kWaiterStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t waiter{};
    const int failed = pthread_create(&waiter, &attributes, waitForSignal, nullptr);
    pthread_attr_destroy(&attributes);
    // Without the waiter the signals keep their default action rather than
    // wait blocked for a thread that never came.
    if (failed != 0) pthread_sigmask(SIG_UNBLOCK, &waitedSignals, nullptr);
    return failed;
}

}  // namespace zveps
