#include "hex_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hex_decoder_avx2.h"

namespace zv {

namespace {

// A class-table entry holds, for a byte that takes a digit's place, its
// value in the low half and kDigit in the top bit; the bytes that separate
// digits have 0. The top bit is then the step of the digit count.
constexpr uint8_t kDigit = 0x80;
constexpr uint32_t kDigitStepShift = 7;  // kDigit shifted down to 1
constexpr uint8_t kValueMask = 0x0F;

constexpr std::array<uint8_t, 256> makeClassTable() {
    // Every byte not named below takes a digit's place with the value 0, so
    // stray bytes shift no later sample out of its row.
    std::array<uint8_t, 256> table{};
    table.fill(kDigit);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(kDigit | (c - '0'));
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(kDigit | (c - 'A' + 10));
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(kDigit | (c - 'a' + 10));
    table[' '] = 0;
    table['\r'] = 0;
    table['\n'] = 0;
    return table;
}

constexpr std::array<uint8_t, 256> kClassTable = makeClassTable();

// Text bytes classified per pass. Their digit values collect in a scratch on
// the stack, which stays in the first-level cache, before they are paired
// into bytes; the classifying loop then carries nothing from one byte to the
// next but the digit count.
constexpr uint32_t kPassBytes = 2048;

#if defined(__SSE2__)
// Bytes of one vector group. A group in which no byte lies at or below the
// space holds no skipped byte (space, CR, LF) and so gives one digit per
// byte: its values are worked out side by side, with the class table's
// meaning, and paired into bytes in place. Any other group, the one with a
// line end in it, goes through the table.
constexpr uint32_t kGroupBytes = 16;

// Each byte's digit value: "0" to "9", "A" to "F" and "a" to "f" by their
// values, every other byte 0.
__m128i digitValues(__m128i text) {
    const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    // Setting bit 5 makes the uppercase letters lowercase and leaves no
    // other byte among "a" to "f".
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    return _mm_or_si128(_mm_and_si128(digit, isDigit),
                        _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), isLetter));
}

// Pairs sixteen digit values, high half first, into eight bytes, in the
// low half of the result's 16-bit lanes.
__m128i pairValues(__m128i values) {
    const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(values, 8));
}

// Sixteen digit values, high half first, as eight bytes at to.
void storePairs(__m128i values, uint8_t* to) {
    const __m128i pairs = pairValues(values);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(pairs, pairs));
}

// A mask of the bytes at or below the space.
uint32_t lowBytes(__m128i group) {
    const __m128i space = _mm_set1_epi8(0x20);
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(group, space), group)));
}

// Sixteen digit places from the group at text, whose bytes at or below the
// space are marked in low: as they stand when there are none, and, when
// those bytes are one run of skipped bytes (a line end), the digits before
// the run followed by those after it. Sets *used to the bytes taken and
// gives false when the group needs the table: some other control byte, a
// second run, or too little text after the run.
bool digitPlaces(const uint8_t* text, uint32_t available, uint32_t low, __m128i* places,
                 uint32_t* used) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    if (low == 0) {
        *places = group;
        *used = kGroupBytes;
        return true;
    }
    const auto skipped = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8(' ')),
                                                    _mm_cmpeq_epi8(group, _mm_set1_epi8('\r'))),
                                       _mm_cmpeq_epi8(group, _mm_set1_epi8('\n')))));
    const auto first = static_cast<uint32_t>(__builtin_ctz(low));
    const uint32_t run = low >> first;
    if (skipped != low || (run & (run + 1)) != 0) return false;
    // The run's ones stand from bit 0 up: its length is where the first
    // zero stands.
    const auto runLength = static_cast<uint32_t>(__builtin_ctz(~run));
    if (available < kGroupBytes + runLength) return false;
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + runLength));
    const __m128i before =
        _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                       _mm_set1_epi8(static_cast<char>(first)));
    const __m128i joined =
        _mm_or_si128(_mm_and_si128(before, group), _mm_andnot_si128(before, after));
    // The bytes after the run may hold a line end of their own.
    const __m128i space = _mm_set1_epi8(0x20);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(joined, space), joined)) != 0) return false;
    *places = joined;
    *used = kGroupBytes + runLength;
    return true;
}

// Decodes sixteen digit places at a time while the row wants at least
// sixteen more digits, so that no group writes past the row's end or takes a
// byte of the next row: the last byte a group takes is always a digit place.
// Returns the bytes taken. At a group that needs the table it stops and sets
// *stretch to the bytes up to and including the group's last byte at or
// below the space, which the table then takes; otherwise *stretch is 0.
uint32_t decodeGroups(HexRow& row, const uint8_t* text, uint32_t length, uint32_t* stretch) {
    // Held apart from the row, which the byte stores could otherwise alias.
    uint32_t digits = row.digits;
    uint8_t pendingHigh = row.pendingHigh;
    const uint32_t wanted = row.digitsWanted;
    uint8_t* const bytes = row.bytes;
    uint32_t taken = 0;
    *stretch = 0;
#if defined(ZV_WIDE_REGISTERS)
    const bool wide = wideRegistersAvailable();
#endif
    for (;;) {
#if defined(ZV_WIDE_REGISTERS)
        if (wide) {
            taken += decodeWideGroups(bytes, &digits, &pendingHigh, wanted, text + taken,
                                      length - taken);
        }
#endif
        // Two groups at a time along a line, sixteen bytes stored at once.
        while (length - taken >= 2 * kGroupBytes && wanted - digits >= 2 * kGroupBytes) {
            const __m128i group0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + taken));
            const __m128i group1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + taken + kGroupBytes));
            if ((lowBytes(group0) | lowBytes(group1)) != 0) break;
            __m128i values0 = digitValues(group0);
            __m128i values1 = digitValues(group1);
            if ((digits & 1u) != 0) {
                const __m128i carriedOn = _mm_srli_si128(values1, 15);
                values1 = _mm_or_si128(_mm_slli_si128(values1, 1), _mm_srli_si128(values0, 15));
                values0 = _mm_or_si128(_mm_slli_si128(values0, 1), _mm_cvtsi32_si128(pendingHigh));
                pendingHigh = static_cast<uint8_t>(_mm_cvtsi128_si32(carriedOn));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + (digits >> 1)),
                             _mm_packus_epi16(pairValues(values0), pairValues(values1)));
            digits += 2 * kGroupBytes;
            taken += 2 * kGroupBytes;
        }
        if (length - taken < kGroupBytes || wanted - digits < kGroupBytes) break;
        const uint32_t low =
            lowBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + taken)));
        __m128i places;
        uint32_t used = 0;
        if (!digitPlaces(text + taken, length - taken, low, &places, &used)) {
            *stretch = 32u - static_cast<uint32_t>(__builtin_clz(low));
            break;
        }
        const __m128i values = digitValues(places);
        uint8_t* to = bytes + (digits >> 1);
        if ((digits & 1u) == 0) {
            storePairs(values, to);
        } else {
            // The half byte carried in pairs with the group's first digit,
            // and the group's last digit is carried on.
            storePairs(_mm_or_si128(_mm_slli_si128(values, 1), _mm_cvtsi32_si128(pendingHigh)), to);
            pendingHigh = static_cast<uint8_t>(_mm_extract_epi16(values, 7) >> 8);
        }
        digits += kGroupBytes;
        taken += used;
    }
    row.digits = digits;
    row.pendingHigh = pendingHigh;
    return taken;
}
#endif

}  // namespace

uint32_t decodeHexText(HexRow& row, const uint8_t* text, uint32_t length) {
    // One slot more than a pass has bytes: a half byte carried in from the
    // previous pass stands first.
    uint8_t digits[kPassBytes + 1];
    uint32_t taken = 0;
    while (!row.complete() && taken < length) {
        uint32_t limit = kPassBytes;
#if defined(__SSE2__)
        uint32_t stretch = 0;
        taken += decodeGroups(row, text + taken, length - taken, &stretch);
        if (row.complete() || taken == length) break;
        // The table takes the group that stopped the vectors, up to its last
        // line end, or the few bytes or digits left at the end.
        if (stretch != 0) limit = stretch;
#endif
        // A byte gives at most one digit, so a pass no longer than the digits
        // still wanted never writes past the row's end.
        const uint32_t pass = std::min({length - taken, row.digitsWanted - row.digits, limit});
        const uint32_t carried = row.digits & 1u;
        digits[0] = row.pendingHigh;

        // Every byte stores its class where the next digit goes; a skipped
        // byte does not advance, so the next digit overwrites it.
        const uint8_t* from = text + taken;
        const uint8_t* const end = from + pass;
        std::size_t count = carried;
        while (from != end) {
            const uint32_t cls = kClassTable[*from++];
            digits[count] = static_cast<uint8_t>(cls);
            count += cls >> kDigitStepShift;
        }

        uint8_t* to = row.bytes + (row.digits >> 1);
        const std::size_t whole = count >> 1;
        for (std::size_t k = 0; k < whole; ++k) {
            // Every slot below count holds a digit the pass stored (the
            // analyser cannot follow the count through the loop above).
            // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
            to[k] = static_cast<uint8_t>((digits[2 * k] << 4) | (digits[2 * k + 1] & kValueMask));
        }
        if ((count & 1u) != 0) row.pendingHigh = digits[count - 1] & kValueMask;
        row.digits += static_cast<uint32_t>(count) - carried;
        taken += pass;
    }
    return taken;
}

}  // namespace zv
