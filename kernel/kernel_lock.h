// The kernel's locks: a lock of the system's own, a slim lock on Windows and
// a POSIX mutex elsewhere, so that the kernel needs neither the threads
// layer nor the rest of the C++ run-time library.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zvcore {

class KernelLock {
public:
    constexpr KernelLock() = default;
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;
#if defined(_WIN32)
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    // A default mutex cannot fail to lock or unlock when it is used in
    // pairs by one thread, as LockHold does.
    void lock() { pthread_mutex_lock(&lock_); }
    void unlock() { pthread_mutex_unlock(&lock_); }

private:
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// Holds a lock for the scope it lives in.
class LockHold {
public:
    explicit LockHold(KernelLock& lock) : lock_(lock) { lock_.lock(); }
    ~LockHold() { lock_.unlock(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    KernelLock& lock_;
};

}  // namespace zvcore
