// The kernel's locks. On Windows a slim lock of the system's own, so that
// the DLL needs no threads layer of the run-time library; elsewhere a
// standard mutex.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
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
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

private:
    std::mutex lock_;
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
