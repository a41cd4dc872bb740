#include "hex_decoder_avx2.h"

#if defined(ZV_WIDE_REGISTERS)
#include <immintrin.h>

namespace zv {

namespace {

constexpr uint32_t kWideBytes = 32;

// The byte values the wide groups compare and add with, made once per call
// rather than in every group.
struct WideConstants {
    __m256i space;
    __m256i zeroDigit;
    __m256i nine;
    __m256i lowercase;
    __m256i letterA;
    __m256i five;
    __m256i ten;
};

// Each value is made opaque to the compiler, which would otherwise make it
// afresh from an immediate in every group, at three instructions a time.
__attribute__((target("avx2"))) __m256i heldConstant(char value) {
    __m256i constant = _mm256_set1_epi8(value);
    __asm__("" : "+x"(constant));
    return constant;
}

__attribute__((target("avx2"))) WideConstants wideConstants() {
    return {heldConstant(0x20), heldConstant('0'), heldConstant(9), heldConstant(0x20),
            heldConstant('a'),  heldConstant(5),   heldConstant(10)};
}

__attribute__((target("avx2"))) __m256i wideDigitValues(__m256i text, const WideConstants& c) {
    const __m256i digit = _mm256_sub_epi8(text, c.zeroDigit);
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, c.nine), digit);
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(text, c.lowercase), c.letterA);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, c.five), letter);
    return _mm256_or_si256(_mm256_and_si256(digit, isDigit),
                           _mm256_and_si256(_mm256_add_epi8(letter, c.ten), isLetter));
}

__attribute__((target("avx2"))) uint32_t wideLowBytes(__m256i group, const WideConstants& c) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(group, c.space), group)));
}

// Thirty-two values moved up by one place, carried in first; the value that
// falls off the top is carried on.
__attribute__((target("avx2"))) __m256i wideCarry(__m256i values, uint8_t* carried) {
    const __m256i lowHalfUp = _mm256_permute2x128_si256(values, values, 0x08);
    const __m256i moved = _mm256_alignr_epi8(values, lowHalfUp, 15);
    const uint8_t carriedIn = *carried;
    *carried = static_cast<uint8_t>(_mm256_extract_epi8(values, 31));
    return _mm256_or_si256(moved, _mm256_zextsi128_si256(_mm_cvtsi32_si128(carriedIn)));
}

// Thirty-two values paired, high half first, into sixteen bytes in 16-bit
// lanes.
__attribute__((target("avx2"))) __m256i widePairs(__m256i values) {
    return _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
}

// Digits on the writer's full line, and the overlapping wide groups that
// cover it: 0, 32, 64 and 88, the last one ending at its last digit.
constexpr uint32_t kLineDigits = 120;
constexpr uint32_t kLastLineGroup = kLineDigits - kWideBytes;
constexpr uint32_t kLineEndBytes = 2;

// The line the writer makes, 120 digit places after the CR LF that ends the
// line before it, decoded with one test for skipped bytes: four wide groups
// that overlap at the end, while the row wants a whole line more and no half
// byte is carried. Gives the bytes taken, the line's own CR LF left to the
// next line or the next row; stops at the first line of another shape.
__attribute__((target("avx2"))) uint32_t decodeWholeLines(uint8_t* bytes, uint32_t* digitsIo,
                                                          uint32_t wanted, const uint8_t* text,
                                                          uint32_t length, const WideConstants& c) {
    uint32_t digits = *digitsIo;
    uint32_t taken = 0;
    while ((digits & 1u) == 0 && wanted - digits >= kLineDigits) {
        const uint32_t lead =
            length - taken >= kLineEndBytes && text[taken] == '\r' && text[taken + 1] == '\n'
                ? kLineEndBytes
                : 0;
        if (length - taken < lead + kLineDigits) break;
        const auto* line = reinterpret_cast<const __m256i*>(text + taken + lead);
        const __m256i group0 = _mm256_loadu_si256(line);
        const __m256i group1 = _mm256_loadu_si256(line + 1);
        const __m256i group2 = _mm256_loadu_si256(line + 2);
        const __m256i group3 = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(text + taken + lead + kLastLineGroup));
        const __m256i lowest =
            _mm256_min_epu8(_mm256_min_epu8(group0, group1), _mm256_min_epu8(group2, group3));
        if (wideLowBytes(lowest, c) != 0) break;
        uint8_t* to = bytes + (digits >> 1);
        const __m256i first = _mm256_packus_epi16(widePairs(wideDigitValues(group0, c)),
                                                  widePairs(wideDigitValues(group1, c)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute4x64_epi64(first, 0xD8));
        const __m256i second =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(widePairs(wideDigitValues(group2, c)),
                                                         widePairs(wideDigitValues(group3, c))),
                                     0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kWideBytes),
                         _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kLastLineGroup / 2),
                         _mm256_extracti128_si256(second, 1));
        digits += kLineDigits;
        taken += lead + kLineDigits;
    }
    *digitsIo = digits;
    return taken;
}

}  // namespace

__attribute__((target("avx2"))) uint32_t decodeWideGroups(uint8_t* bytes, uint32_t* digitsIo,
                                                          uint8_t* pendingHigh, uint32_t wanted,
                                                          const uint8_t* text, uint32_t length) {
    const WideConstants c = wideConstants();
    uint32_t digits = *digitsIo;
    uint32_t taken = decodeWholeLines(bytes, &digits, wanted, text, length, c);
    for (;;) {
        while (length - taken >= 2 * kWideBytes && wanted - digits >= 2 * kWideBytes) {
            const __m256i group0 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + taken));
            const __m256i group1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + taken + kWideBytes));
            if ((wideLowBytes(group0, c) | wideLowBytes(group1, c)) != 0) break;
            __m256i values0 = wideDigitValues(group0, c);
            __m256i values1 = wideDigitValues(group1, c);
            if ((digits & 1u) != 0) {
                values0 = wideCarry(values0, pendingHigh);
                values1 = wideCarry(values1, pendingHigh);
            }
            const __m256i packed = _mm256_packus_epi16(widePairs(values0), widePairs(values1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + (digits >> 1)),
                                _mm256_permute4x64_epi64(packed, 0xD8));
            digits += 2 * kWideBytes;
            taken += 2 * kWideBytes;
        }
        if (length - taken < kWideBytes || wanted - digits < kWideBytes) break;
        const uint8_t* at = text + taken;
        __m256i places = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        uint32_t used = kWideBytes;
        const uint32_t low = wideLowBytes(places, c);
        if (low != 0) {
            const __m256i skippedBytes =
                _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(places, _mm256_set1_epi8(' ')),
                                                _mm256_cmpeq_epi8(places, _mm256_set1_epi8('\r'))),
                                _mm256_cmpeq_epi8(places, _mm256_set1_epi8('\n')));
            const auto skipped = static_cast<uint32_t>(_mm256_movemask_epi8(skippedBytes));
            const auto first = static_cast<uint32_t>(__builtin_ctz(low));
            const uint64_t run = low >> first;
            if (skipped != low || (run & (run + 1)) != 0) break;
            const auto runLength = static_cast<uint32_t>(__builtin_ctzll(~run));
            if (length - taken < kWideBytes + runLength) break;
            const __m256i after =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + runLength));
            const __m256i index =
                _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
            const __m256i before =
                _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(first)), index);
            places = _mm256_blendv_epi8(after, places, before);
            if (wideLowBytes(places, c) != 0) break;
            used = kWideBytes + runLength;
        }
        __m256i values = wideDigitValues(places, c);
        if ((digits & 1u) != 0) values = wideCarry(values, pendingHigh);
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(widePairs(values), widePairs(values)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + (digits >> 1)),
                         _mm256_castsi256_si128(packed));
        digits += kWideBytes;
        taken += used;
    }
    *digitsIo = digits;
    return taken;
}

}  // namespace zv

#endif
