// The writer's sample lines: samples as uppercase hexadecimal digits, high
// half first, each line ended by CR LF, and the rows written as such lines.
// Two forms that give the same bytes: the narrow one for every processor the
// module runs on, and the wide one for processors with AVX2, which the
// writer chooses when it runs.
#pragma once

#include <cstdint>

#include "wide_registers.h"

namespace zv {

// Samples on a full sample line: 120 digits.
constexpr int32_t kSamplesPerLine = 60;

// A sample line's length without its NUL: two digits per sample, CR, LF.
constexpr int32_t sampleLineLength(int32_t count) { return 2 * count + 2; }

// Encodes count samples (0 to kSamplesPerLine) at the start of line and ends
// it with CR LF and a NUL: line holds sampleLineLength(count) + 1 bytes.
// Reads no sample past count.
void encodeSampleLine(char* line, const uint8_t* samples, int32_t count);

#if defined(ZV_WIDE_REGISTERS)
// The same with AVX2's registers: only where wideRegistersAvailable().
__attribute__((target("avx2"))) void encodeSampleLineWide(char* line, const uint8_t* samples,
                                                          int32_t count);
#endif

// Writes one row of count samples through the kernel, one call a line, in
// line (a full line and its NUL): full lines of 60 samples, whose write
// counts are not examined, then the line that ends the row with the
// samples left, or none. False when that last write came up short.
using SampleRowWriter = bool (*)(int32_t handle, char* line, const uint8_t* samples, int32_t count);

// The row writer for this processor: the wide form where it runs AVX2.
SampleRowWriter sampleRowWriter();

}  // namespace zv
