// The one-process limit of a load: what any program that turns the writer's
// EPS file back into a binary PGM must do, and nothing more. It reads the
// file whole, takes the size from its definitions, decodes the writer's
// lines with AVX2 (uppercase digits only, each line ended by CR LF) and
// writes the PGM in whole pieces. bench/compare checks the output against
// the picture the file was made from.
//
//   load_limit IN.eps OUT.pgm
#include <immintrin.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "limit_io.h"

namespace {

constexpr std::size_t kLineDigits = 120;
constexpr std::size_t kGroupDigits = 32;
constexpr std::string_view kPrologueEnd = "dopic\r\n";
constexpr std::size_t kLineEnd = 2;
// Bytes of the file that hold its definitions and prologue.
constexpr std::size_t kHeadBytes = 4096;

// Thirty-two uppercase digits as sixteen bytes at out.
__attribute__((target("avx2"))) void decodeGroup(uint8_t* out, const uint8_t* text) {
    const __m256i digits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    // "0" to "9" carry their value in the low half; "A" to "F" 1 to 6 there,
    // and nine more.
    const __m256i letters = _mm256_cmpgt_epi8(digits, _mm256_set1_epi8('9'));
    const __m256i values = _mm256_add_epi8(_mm256_and_si256(digits, _mm256_set1_epi8(0x0F)),
                                           _mm256_and_si256(letters, _mm256_set1_epi8(9)));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
    const __m256i packed = _mm256_packus_epi16(pairs, pairs);
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
}

// count digits (even) at text as count / 2 bytes at out.
__attribute__((target("avx2"))) void decodeLine(uint8_t* out, const uint8_t* text,
                                                std::size_t count) {
    if (count < kGroupDigits) {
        for (std::size_t i = 0; i < count; i += 2) {
            const auto value = [](uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
            out[i / 2] = static_cast<uint8_t>(value(text[i]) << 4 | value(text[i + 1]));
        }
        return;
    }
    std::size_t at = 0;
    for (; at + kGroupDigits <= count; at += kGroupDigits) decodeGroup(out + at / 2, text + at);
    if (at < count) decodeGroup(out + (count - kGroupDigits) / 2, text + count - kGroupDigits);
}

unsigned definedValue(const std::string& head, const char* name) {
    const std::size_t at = head.find(name);
    return at == std::string::npos
               ? 0
               : static_cast<unsigned>(std::atoi(head.c_str() + at + std::strlen(name)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_limit IN.eps OUT.pgm\n");
        return 2;
    }
    zvlimit::BlockReader eps(argv[1]);
    eps.hold(kHeadBytes);
    const std::string head(reinterpret_cast<const char*>(eps.data()),
                           std::min(eps.size(), kHeadBytes));
    const unsigned width = definedValue(head, "/width ");
    const unsigned height = definedValue(head, "/height ");
    const std::size_t prologue = head.find(kPrologueEnd);
    if (width == 0 || height == 0 || prologue == std::string::npos) return 1;
    eps.take(prologue + kPrologueEnd.size());

    zvlimit::PieceWriter out(argv[2]);
    char header[64];
    const int headerLength =
        std::snprintf(header, sizeof header, "P5\n%u %u\n255\n", width, height);
    out.put(header, static_cast<std::size_t>(headerLength));
    std::vector<uint8_t> row(width);
    for (unsigned y = 0; y < height; ++y) {
        std::size_t left = 2 * std::size_t{width};
        uint8_t* to = row.data();
        for (bool last = false; !last;) {
            last = left < kLineDigits;
            const std::size_t count = last ? left : kLineDigits;
            if (!eps.hold(count + kLineEnd)) return 1;
            decodeLine(to, eps.data(), count);
            eps.take(count + kLineEnd);
            to += count / 2;
            left -= count;
        }
        out.put(row.data(), row.size());
    }
    return out.finish() ? 0 : 1;
}
