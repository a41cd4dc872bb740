// The AVX2 groups of the hex decoder, kept in a file of their own: they are
// built for a processor the build does not ask for and are chosen when the
// decoder runs.
#pragma once

#include <cstdint>

#include "wide_registers.h"

namespace zv {

#if defined(ZV_WIDE_REGISTERS)
// The wide form of the decoder's groups, for processors with AVX2
// (wideRegistersAvailable), on the 32-bit builds as on the 64-bit ones:
// thirty-two digit places at a time, a line end inside a group joined over,
// while the row wants at least thirty-two more digits. Stops at a group it
// cannot take whole and leaves it to the narrower groups.
__attribute__((target("avx2"))) uint32_t decodeWideGroups(uint8_t* bytes, uint32_t* digitsIo,
                                                          uint8_t* pendingHigh, uint32_t wanted,
                                                          const uint8_t* text, uint32_t length);
#endif

}  // namespace zv
