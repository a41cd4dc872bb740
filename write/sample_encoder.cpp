#include "sample_encoder.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(ZV_WIDE_REGISTERS)
#include <immintrin.h>
#endif

#include <zvfeps/zvcore.h>

namespace zv {

namespace {

// Each byte's two uppercase digits, high half first, so that encoding a
// sample is one table load and one two-byte store.
using DigitPair = std::array<char, 2>;
constexpr std::array<DigitPair, 256> makeDigitPairs() {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<DigitPair, 256> pairs{};
    for (int value = 0; value < 256; ++value) {
        pairs[value] = {digits[value >> 4], digits[value & 0xF]};
    }
    return pairs;
}
constexpr std::array<DigitPair, 256> kDigitPairs = makeDigitPairs();

char* encodeEach(char* out, const uint8_t* samples, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(out, kDigitPairs[samples[i]].data(), 2);
        out += 2;
    }
    return out;
}

// Where the digits of a line's sample stand: two to a sample.
char* digitsAt(char* line, int32_t sample) {
    return line + 2 * static_cast<std::ptrdiff_t>(sample);
}

void endLine(char* out) {
    out[0] = '\r';
    out[1] = '\n';
    out[2] = '\0';
}

#if defined(__SSE2__)
// Samples encoded side by side: sixteen samples give thirty-two digits.
constexpr int32_t kGroupSamples = 16;

// The digits of sixteen samples at out. SSE2 has no byte shuffle, so each
// half becomes "0" + value, and seven more past 9 to reach "A".
void encodeGroup(char* out, const uint8_t* samples) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    const __m128i halfMask = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), halfMask);
    const __m128i low = _mm_and_si128(bytes, halfMask);
    const auto digitsOf = [](__m128i halves) {
        const __m128i pastNine = _mm_cmpgt_epi8(halves, _mm_set1_epi8(9));
        return _mm_add_epi8(_mm_add_epi8(halves, _mm_set1_epi8('0')),
                            _mm_and_si128(pastNine, _mm_set1_epi8('A' - '0' - 10)));
    };
    const __m128i highDigits = digitsOf(high);
    const __m128i lowDigits = digitsOf(low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(highDigits, lowDigits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + sizeof(__m128i)),
                     _mm_unpackhi_epi8(highDigits, lowDigits));
}

// Groups from the first sample on; the last one ends at the last sample,
// over digits already written, so that nothing is read past count.
void encodeGroups(char* line, const uint8_t* samples, int32_t count) {
    int32_t i = 0;
    for (; i + kGroupSamples <= count; i += kGroupSamples)
        encodeGroup(digitsAt(line, i), samples + i);
    if (i < count) {
        encodeGroup(digitsAt(line, count - kGroupSamples), samples + count - kGroupSamples);
    }
}
#endif

// Writes a sample line whose length the encoder knows. Measuring it again
// would read back the digits while their stores are still in flight, which
// costs more than encoding them.
bool writeSampleLine(int32_t handle, const char* line, int32_t count) {
    const int32_t length = sampleLineLength(count);
    return coreWriteFile(handle, line, length) == length;
}

// The loop of both row writers, inlined into each, so that the wide one
// runs it with AVX2's registers: one call to set up the wide registers per
// row, not per line (on the 32-bit builds that set-up is a realigned stack
// and the constants' address, a third of a line's encoding).
template <typename Encode>
[[gnu::always_inline]] inline bool writeLines(int32_t handle, char* line, const uint8_t* samples,
                                              int32_t count, Encode encode) {
    while (count >= kSamplesPerLine) {
        encode(line, samples, kSamplesPerLine);
        writeSampleLine(handle, line, kSamplesPerLine);
        samples += kSamplesPerLine;
        count -= kSamplesPerLine;
    }
    encode(line, samples, count);
    return writeSampleLine(handle, line, count);
}

bool writeRowNarrow(int32_t handle, char* line, const uint8_t* samples, int32_t count) {
    return writeLines(handle, line, samples, count, encodeSampleLine);
}

#if defined(ZV_WIDE_REGISTERS)
constexpr int32_t kWideGroupSamples = 32;
// A line of 32 samples or more is two groups, the second ending at its end.
static_assert(kSamplesPerLine <= 2 * kWideGroupSamples);

// The digits of thirty-two samples at out: each half looks its digit up in a
// table of the sixteen, one shuffle per half.
__attribute__((target("avx2"))) void encodeWideGroup(char* out, const uint8_t* samples) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i halfMask = _mm256_set1_epi8(0x0F);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples));
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halfMask));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, halfMask));
    // The unpacks work within each 128-bit lane: the first lane's pairs
    // and the second's are put back in order by the permutes.
    const __m256i firstPairs = _mm256_unpacklo_epi8(high, low);
    const __m256i secondPairs = _mm256_unpackhi_epi8(high, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(firstPairs, secondPairs, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + sizeof(__m256i)),
                        _mm256_permute2x128_si256(firstPairs, secondPairs, 0x31));
}
#endif

}  // namespace

void encodeSampleLine(char* line, const uint8_t* samples, int32_t count) {
#if defined(__SSE2__)
    if (count >= kGroupSamples) {
        encodeGroups(line, samples, count);
        endLine(digitsAt(line, count));
        return;
    }
#endif
    endLine(encodeEach(line, samples, count));
}

#if defined(ZV_WIDE_REGISTERS)
namespace {

__attribute__((target("avx2"))) inline void encodeLineWide(char* line, const uint8_t* samples,
                                                           int32_t count) {
    if (count < kWideGroupSamples) {
        encodeSampleLine(line, samples, count);
        return;
    }
    // A full line is two groups that overlap by four samples; a shorter one
    // of 32 or more the same, with more overlap.
    encodeWideGroup(line, samples);
    encodeWideGroup(digitsAt(line, count - kWideGroupSamples), samples + count - kWideGroupSamples);
    endLine(digitsAt(line, count));
}

__attribute__((target("avx2"))) bool writeRowWide(int32_t handle, char* line,
                                                  const uint8_t* samples, int32_t count) {
    return writeLines(
        handle, line, samples, count,
        [](char* to, const uint8_t* from, int32_t n)
            __attribute__((target("avx2"))) { encodeLineWide(to, from, n); });
}

}  // namespace

void encodeSampleLineWide(char* line, const uint8_t* samples, int32_t count) {
    encodeLineWide(line, samples, count);
}
#endif

SampleRowWriter sampleRowWriter() {
#if defined(ZV_WIDE_REGISTERS)
    if (wideRegistersAvailable()) return writeRowWide;
#endif
    return writeRowNarrow;
}

}  // namespace zv
