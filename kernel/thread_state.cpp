#include "thread_state.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstdlib>
#include <new>

#include "kernel_lock.h"

namespace zvcore {

namespace {

constinit DWORD stateIndex = TLS_OUT_OF_INDEXES;
constinit KernelLock listLock{CORE_LOCK_THREADS};
constinit ThreadState* firstState = nullptr;

void unlink(ThreadState* state) {
    if (state->previous != nullptr) {
        state->previous->next = state->next;
    } else {
        firstState = state->next;
    }
    if (state->next != nullptr) state->next->previous = state->previous;
}

void destroy(ThreadState* state) {
    state->~ThreadState();
    std::free(state);
}

// Thread detach: the ending thread's block goes.
void releaseThreadState() {
    auto* state = static_cast<ThreadState*>(TlsGetValue(stateIndex));
    if (state == nullptr) return;
    TlsSetValue(stateIndex, nullptr);
    {
        const LockHold hold(listLock);
        unlink(state);
    }
    destroy(state);
}

// Process detach by FreeLibrary: every block still held, the calling
// thread's and those of threads that go on running without the kernel.
void releaseAllThreadStates() {
    TlsSetValue(stateIndex, nullptr);
    const LockHold hold(listLock);
    while (firstState != nullptr) {
        ThreadState* state = firstState;
        unlink(state);
        destroy(state);
    }
}

}  // namespace

ThreadState* threadState() { return static_cast<ThreadState*>(TlsGetValue(stateIndex)); }

ThreadState* ownThreadState() {
    if (ThreadState* state = threadState()) return state;
    void* memory = std::malloc(sizeof(ThreadState));
    if (memory == nullptr) return nullptr;
    auto* state = new (memory) ThreadState;
    if (!TlsSetValue(stateIndex, state)) {
        destroy(state);
        return nullptr;
    }
    const LockHold hold(listLock);
    state->next = firstState;
    if (firstState != nullptr) firstState->previous = state;
    firstState = state;
    return state;
}

}  // namespace zvcore

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            zvcore::stateIndex = TlsAlloc();
            return zvcore::stateIndex != TLS_OUT_OF_INDEXES ? TRUE : FALSE;
        case DLL_THREAD_DETACH:
            zvcore::releaseThreadState();
            return TRUE;
        case DLL_PROCESS_DETACH:
            // At process exit (reserved set) the system takes everything
            // back, and other threads may already be gone mid-call.
            if (zvcore::stateIndex == TLS_OUT_OF_INDEXES) return TRUE;
            if (reserved == nullptr) zvcore::releaseAllThreadStates();
            TlsFree(zvcore::stateIndex);
            zvcore::stateIndex = TLS_OUT_OF_INDEXES;
            return TRUE;
        default:
            return TRUE;
    }
}

#else

namespace zvcore {

namespace {

// A shared object on Linux keeps its thread-local data in the thread's own
// static TLS block, which the system gives back with the thread.
thread_local ThreadState state;

}  // namespace

ThreadState* threadState() { return &state; }

ThreadState* ownThreadState() { return &state; }

}  // namespace zvcore

#endif
