// Whether the processor runs AVX2, asked once: the module's builds ask for no
// more than SSE2 (every 32-bit Windows host has it), and the stages that
// have a wider form choose it when they run.
#pragma once

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZV_WIDE_REGISTERS 1

#include <atomic>
#include <cstdint>

namespace zv {

namespace wide_registers {
// kUnknown until the first question. A plain atomic rather than a function's
// static, whose guarded start would tie the module to the C++ run-time
// library; two threads that ask at once store the same answer.
constexpr uint8_t kUnknown = 0;
constexpr uint8_t kAbsent = 1;
constexpr uint8_t kPresent = 2;
inline constinit std::atomic<uint8_t> state{kUnknown};
}  // namespace wide_registers

inline bool wideRegistersAvailable() {
    uint8_t state = wide_registers::state.load(std::memory_order_relaxed);
    if (state == wide_registers::kUnknown) {
        // Also asks the system whether it saves the wide registers.
        __builtin_cpu_init();
        state = __builtin_cpu_supports("avx2") != 0 ? wide_registers::kPresent
                                                    : wide_registers::kAbsent;
        wide_registers::state.store(state, std::memory_order_relaxed);
    }
    return state == wide_registers::kPresent;
}

}  // namespace zv
#endif
