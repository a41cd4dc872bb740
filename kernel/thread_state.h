// What the kernel keeps for each thread: the file routines the thread has
// put in force and its values in the kernel's slots. On Windows it lives in
// a block reached through one system TLS index that the kernel takes at
// process attach and gives back at process detach, and each block is freed
// when its thread ends; a DLL may hold no thread_local object of its own,
// whose run-time support would keep a slot per load.
#pragma once

#include <array>
#include <cstdint>

#include <zvfeps/zvcore.h>

namespace zvcore {

// Positions of the exchangeable routines.
constexpr int32_t kRoutineCount = 10;
// Slots a process may hold at once, as a small system's TLS table.
constexpr int32_t kMaxTlsSlots = 64;

// A slot's value is valid for a thread only while it carries the slot's
// current generation.
struct SlotValue {
    uint32_t generation = 0;
    void* value = nullptr;
};

struct ThreadState {
    // The thread's exchanged routines; null stands for the kernel's own.
    std::array<CoreRoutine, kRoutineCount> exchanged{};
    std::array<SlotValue, kMaxTlsSlots> slots{};
#if defined(_WIN32)
    // Every thread's block, so that process detach frees the blocks of
    // threads that outlive the kernel.
    ThreadState* previous = nullptr;
    ThreadState* next = nullptr;
#endif
};

// The calling thread's state; null when it has none yet.
ThreadState* threadState();
// The calling thread's state, made when it has none; null when no memory.
ThreadState* ownThreadState();

}  // namespace zvcore
