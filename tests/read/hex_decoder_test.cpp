// The hex decoder: short texts with the rows they make, decoded in blocks of
// every size, and the decoder against the rule it implements, byte by byte,
// over long texts of every kind of byte: the decoder takes whole groups of bytes at a
// time where it can, and must give the same rows, take the same bytes and
// keep the same half byte as the rule wherever the groups, the line ends,
// the rows and the blocks of text fall.
#include "hex_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "expected_eps.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The rule: space, CR and LF are skipped; every other byte is one digit,
// "0"-"9", "A"-"F" and "a"-"f" by value and anything else 0.
struct Reference {
    std::vector<Bytes> rows;
    std::size_t taken = 0;
};

Reference decodeByRule(const std::string& text, std::size_t rowBytes, std::size_t rows) {
    Reference out;
    std::size_t at = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        Bytes row(rowBytes, 0);
        std::size_t digits = 0;
        while (digits < 2 * rowBytes && at < text.size()) {
            const auto c = static_cast<unsigned char>(text[at++]);
            if (c == ' ' || c == '\r' || c == '\n') continue;
            int value = 0;
            if (c >= '0' && c <= '9') value = c - '0';
            if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
            if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
            if (digits % 2 == 0) {
                row[digits / 2] = static_cast<uint8_t>(value << 4);
            } else {
                row[digits / 2] = static_cast<uint8_t>(row[digits / 2] | value);
            }
            ++digits;
        }
        if (digits < 2 * rowBytes) break;
        out.rows.push_back(row);
    }
    out.taken = at;
    return out;
}

// The decoder fed in blocks, each row in a buffer with a guard after it.
Reference decodeInBlocks(const std::string& text, std::size_t rowBytes, std::size_t rows,
                         std::size_t block) {
    constexpr uint8_t kGuard = 0xA5;
    constexpr std::size_t kGuardBytes = 32;
    Reference out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t at = 0;
    std::size_t blockEnd = std::min(block, text.size());
    for (std::size_t r = 0; r < rows; ++r) {
        Bytes buffer(rowBytes + kGuardBytes, kGuard);
        zv::HexRow row;
        zv::startHexRow(row, buffer.data(), static_cast<uint32_t>(2 * rowBytes));
        while (!row.complete() && at < text.size()) {
            at += zv::decodeHexText(row, bytes + at, static_cast<uint32_t>(blockEnd - at));
            if (at == blockEnd) blockEnd = std::min(blockEnd + block, text.size());
        }
        for (std::size_t i = rowBytes; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], kGuard) << "written past the row at byte " << i;
        }
        if (!row.complete()) break;
        buffer.resize(rowBytes);
        out.rows.push_back(buffer);
    }
    out.taken = at;
    return out;
}

struct TextKind {
    const char* name;
    int lineDigits;         // digits per line; 0 for one long line
    const char* lineEnd;    // what ends each line
    double strayShare;      // share of digit places taken by other bytes
    double lowercaseShare;  // share of letters written in lowercase
    double spaceShare;      // share of bytes followed by a skipped space
};

std::string makeText(const TextKind& kind, std::size_t digits, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    static const char* upper = "0123456789ABCDEF";
    static const char* lower = "0123456789abcdef";
    // Bytes that take a digit's place as 0, among them the control bytes
    // that lie below the space but are not skipped.
    static const std::string stray("\t\x00\x01\x1F\x21GZz\x7F\x80\xC1\xE1\xFF", 13);
    std::string text;
    int onLine = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto value = static_cast<std::size_t>(random() % 16);
        if (share(random) < kind.strayShare) {
            text += stray[random() % stray.size()];
        } else {
            text += (share(random) < kind.lowercaseShare ? lower : upper)[value];
        }
        if (share(random) < kind.spaceShare) text += ' ';
        if (kind.lineDigits > 0 && ++onLine == kind.lineDigits) {
            text += kind.lineEnd;
            onLine = 0;
        }
    }
    return text;
}

void PrintTo(const TextKind& kind, std::ostream* out) { *out << kind.name; }

class HexDecoderText : public ::testing::TestWithParam<TextKind> {};

TEST_P(HexDecoderText, DecodesAsTheRuleWhereverRowsAndBlocksFall) {
    const TextKind& kind = GetParam();
    for (const std::size_t rowBytes : {1u, 7u, 8u, 15u, 16u, 61u, 4000u}) {
        const std::size_t rows = std::max<std::size_t>(3, 9000 / rowBytes);
        // A few digits short of the last row, so that the text also ends
        // inside a row.
        const std::string text = makeText(kind, 2 * rowBytes * rows - 3, 17);
        const Reference expected = decodeByRule(text, rowBytes, rows);
        for (const std::size_t block : {1u, 17u, 31u, 33u, 64u, 1000u, 65536u}) {
            const Reference got = decodeInBlocks(text, rowBytes, rows, block);
            ASSERT_EQ(got.rows.size(), expected.rows.size())
                << "rows of " << rowBytes << ", blocks of " << block;
            for (std::size_t r = 0; r < expected.rows.size(); ++r) {
                ASSERT_EQ(got.rows[r], expected.rows[r])
                    << "row " << r << " of " << rowBytes << " bytes, blocks of " << block;
            }
            EXPECT_EQ(got.taken, expected.taken)
                << "rows of " << rowBytes << ", blocks of " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HexDecoderText,
    ::testing::Values(TextKind{"WritersLines", 120, "\r\n", 0, 0, 0},
                      TextKind{"OddLinesWithLf", 61, "\n", 0, 0, 0},
                      TextKind{"ShortLinesWithBlankLines", 7, "\r\n\r\n", 0, 0, 0},
                      TextKind{"LowercaseAndStrayBytes", 120, "\r\n", 0.05, 0.5, 0},
                      TextKind{"SpacesBetweenDigits", 0, "", 0, 0.2, 0.1},
                      TextKind{"OneLongLine", 0, "", 0.01, 0.1, 0},
                      TextKind{"LineEndsAndSpacesRunTogether", 33, " \r\n  ", 0.02, 0.3, 0.02}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// The digit stream, decoded from memory in blocks of every size.

// The rows of a decode, one after the other.
Bytes joined(const std::vector<Bytes>& rows) {
    Bytes bytes;
    for (const Bytes& row : rows) bytes.insert(bytes.end(), row.begin(), row.end());
    return bytes;
}

struct DecoderCase {
    const char* name;
    std::string text;
    std::size_t rowBytes;
    std::size_t rows;
    Bytes expected;
    std::size_t taken;
};

class HexDecoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(HexDecoder, GivesTheSameRowsWhereverTheBlocksSplitTheText) {
    const DecoderCase& c = GetParam();
    for (std::size_t block = 1; block <= c.text.size(); ++block) {
        const Reference d = decodeInBlocks(c.text, c.rowBytes, c.rows, block);
        // Every row complete, and the bytes they hold.
        EXPECT_EQ(d.rows.size(), c.rows) << "blocks of " << block;
        EXPECT_EQ(joined(d.rows), c.expected) << "blocks of " << block;
        EXPECT_EQ(d.taken, c.taken) << "blocks of " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexDecoder,
    ::testing::Values(
        DecoderCase{"LineEndBetweenTheDigitsOfAByte", "0\r\nF", 1, 1, {0x0F}, 4},
        DecoderCase{"SpaceBetweenTheDigitsOfAByte", "0 F", 1, 1, {0x0F}, 3},
        DecoderCase{"OneBitTenPixels", "FFC0", 2, 1, {0xFF, 0xC0}, 4},
        DecoderCase{"FourBitThreePixels", "0FA0", 2, 1, {0x0F, 0xA0}, 4},
        DecoderCase{"ThreeComponentsTwoPixels",
                    "FF000000FF00",
                    6,
                    1,
                    {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00},
                    12},
        DecoderCase{"LowercaseTakesHexValues", "ab\r\ncdef", 3, 1, {0xAB, 0xCD, 0xEF}, 8},
        DecoderCase{"OtherBytesTakeADigitsPlaceAsZero", "G1\t2-Z", 3, 1, {0x01, 0x02, 0x00}, 6},
        DecoderCase{"HighBytesTakeADigitsPlaceAsZero",
                    std::string("\x80\xff"
                                "7\x00",
                                4),
                    2,
                    1,
                    {0x00, 0x70},
                    4},
        DecoderCase{
            "RowBeginsMidLineAndEndsOnTheNext", "012345\r\n67", 2, 2, {0x01, 0x23, 0x45, 0x67}, 10},
        DecoderCase{"EmptyLinesAndSpacesBeforeARow", "\r\n\r\n  7F\r\n", 1, 1, {0x7F}, 8},
        DecoderCase{"StopsRightAfterTheRowsLastDigit", "0F 1E", 1, 1, {0x0F}, 2}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HexDecoderLong, RowsLongerThanAPassKeepEveryHalfByteInPlace) {
    // 3001 bytes per row, as 120-digit lines: many passes, and block ends
    // that fall between the two digits of a byte.
    const std::size_t rowBytes = 3001;
    const Bytes pixels = zvtest::randomBytes(2 * rowBytes, 7);
    const std::string text =
        zvtest::joinLines(zvtest::epsRowLines(pixels.data(), static_cast<int32_t>(pixels.size())));
    for (const std::size_t block : {1u, 2u, 3u, 119u, 2047u, 2048u, 2049u, 4099u, 100000u}) {
        EXPECT_EQ(joined(decodeInBlocks(text, rowBytes, 2, block).rows), pixels)
            << "blocks of " << block;
    }
}

}  // namespace
