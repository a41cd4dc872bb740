// Whether the processor runs AVX2, asked once: the module's builds ask for no
// more than SSE2 (every 32-bit Windows host has it), and the stages that
// have a wider form choose it when they run.
#pragma once

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZV_WIDE_REGISTERS 1

#include <cpuid.h>
#include <immintrin.h>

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

// Which of the register states the system saves on a switch of threads.
__attribute__((target("xsave"))) inline uint64_t savedStates() { return _xgetbv(0); }

// AVX2 asked of the processor itself, rather than through the compiler's
// run-time model of it, whose start-up routine runs at every load of the
// module and asks the processor a dozen questions that each cost a trap to
// the hypervisor in a virtual machine (about 5 us each).
inline bool processorRunsAvx2() {
    constexpr unsigned kSseAndAvxStates = 0x6;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    // The system must save the wide registers, or a thread switch loses them.
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    if ((savedStates() & kSseAndAvxStates) != kSseAndAvxStates) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}
}  // namespace wide_registers

inline bool wideRegistersAvailable() {
    uint8_t state = wide_registers::state.load(std::memory_order_relaxed);
    if (state == wide_registers::kUnknown) {
        state = wide_registers::processorRunsAvx2() ? wide_registers::kPresent
                                                    : wide_registers::kAbsent;
        wide_registers::state.store(state, std::memory_order_relaxed);
    }
    return state == wide_registers::kPresent;
}

}  // namespace zv
#endif
