#include "hex_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>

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

}  // namespace

uint32_t decodeHexText(HexRow& row, const uint8_t* text, uint32_t length) {
    // One slot more than a pass has bytes: a half byte carried in from the
    // previous pass stands first.
    uint8_t digits[kPassBytes + 1];
    uint32_t taken = 0;
    while (!row.complete() && taken < length) {
        // A byte gives at most one digit, so a pass no longer than the digits
        // still wanted never writes past the row's end.
        const uint32_t pass = std::min({length - taken, row.digitsWanted - row.digits, kPassBytes});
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
