// The kernel's locks: a lock of the system's own, a slim lock on Windows and
// a POSIX mutex elsewhere, so that the kernel needs neither the threads
// layer nor the rest of the C++ run-time library.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <cstdint>

#include <zvfeps/zvcore.h>

namespace zvcore {

// The hook coreSetLockHook put in place; null for none.
extern std::atomic<CoreLockHook> lockHook;

class KernelLock {
public:
    // id: the CORE_LOCK_ number the hook is given.
    explicit constexpr KernelLock(int32_t id) : id_(id) {}
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;
    int32_t id() const { return id_; }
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
    int32_t id_;
};

// Holds a lock for the scope it lives in, and tells the hook, if there is
// one, once it holds it and once it has let it go.
class LockHold {
public:
    explicit LockHold(KernelLock& lock) : lock_(lock) {
        lock_.lock();
        tell(CORE_LOCK_TAKEN);
    }
    ~LockHold() {
        lock_.unlock();
        tell(CORE_LOCK_RELEASED);
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    void tell(int32_t event) const {
        if (const CoreLockHook hook = lockHook.load(std::memory_order_acquire)) {
            hook(lock_.id(), event);
        }
    }

    KernelLock& lock_;
};

}  // namespace zvcore
