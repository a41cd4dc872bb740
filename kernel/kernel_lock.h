// The kernel's locks. On Windows a slim lock of the system's own, so that
// the DLL needs no threads layer of the run-time library; elsewhere a
// standard mutex.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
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
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

private:
    std::mutex lock_;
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
