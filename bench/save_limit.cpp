// The one-process limit of a save: what any program that turns a binary PGM
// into the writer's EPS file must do, and nothing more. It reads the PGM
// whole, encodes its samples with AVX2 into the writer's lines (60 samples,
// then the rest of the row, each line ended by CR LF) and writes them in
// whole pieces. The text around the samples is taken from a file the
// writer made of the same picture, so that the output is that file byte for
// byte (bench/compare checks it).
//
//   save_limit IN.pgm WRITERS.eps OUT.eps
#include <immintrin.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "limit_io.h"

namespace {

constexpr std::size_t kLineSamples = 60;
constexpr std::size_t kGroupSamples = 32;
// Bytes of the writer's file read for its prologue and its trailer.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kTailBytes = 64;
// Bytes that hold a PGM's header.
constexpr std::size_t kPgmHeadBytes = 64;
constexpr std::string_view kPrologueEnd = "dopic\r\n";
constexpr std::string_view kTrailer = "%%Trailer\r\n";

// Thirty-two samples as sixty-four uppercase digits at out.
__attribute__((target("avx2"))) void encodeGroup(uint8_t* out, const uint8_t* samples) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples));
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), mask));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, mask));
    const __m256i first = _mm256_unpacklo_epi8(high, low);
    const __m256i second = _mm256_unpackhi_epi8(high, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
}

// A line of count samples (count at most 60) with its CR LF; its length.
__attribute__((target("avx2"))) std::size_t encodeLine(uint8_t* out, const uint8_t* samples,
                                                       std::size_t count) {
    static const char* hex = "0123456789ABCDEF";
    if (count >= kGroupSamples) {
        encodeGroup(out, samples);
        encodeGroup(out + 2 * (count - kGroupSamples), samples + count - kGroupSamples);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            out[2 * i] = static_cast<uint8_t>(hex[samples[i] >> 4]);
            out[2 * i + 1] = static_cast<uint8_t>(hex[samples[i] & 15]);
        }
    }
    out[2 * count] = '\r';
    out[2 * count + 1] = '\n';
    return 2 * count + 2;
}

std::string readRange(const char* path, long from, std::size_t size) {
    std::string text(size, '\0');
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return {};
    std::fseek(in, from, from < 0 ? SEEK_END : SEEK_SET);
    text.resize(std::fread(text.data(), 1, size, in));
    std::fclose(in);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: save_limit IN.pgm WRITERS.eps OUT.eps\n");
        return 2;
    }
    const std::string head = readRange(argv[2], 0, kHeadBytes);
    const std::string tail = readRange(argv[2], -static_cast<long>(kTailBytes), kTailBytes);
    const std::size_t prologue = head.find(kPrologueEnd);
    const std::size_t trailer = tail.rfind(kTrailer);
    if (prologue == std::string::npos || trailer == std::string::npos) return 1;

    zvlimit::BlockReader pgm(argv[1]);
    unsigned width = 0, height = 0, maximum = 0;
    int headerEnd = 0;
    pgm.hold(kPgmHeadBytes);
    const std::string pgmHead(reinterpret_cast<const char*>(pgm.data()),
                              std::min(pgm.size(), kPgmHeadBytes));
    if (std::sscanf(pgmHead.c_str(), "P5 %u %u %u%n", &width, &height, &maximum, &headerEnd) != 3) {
        return 1;
    }
    pgm.take(static_cast<std::size_t>(headerEnd) + 1);

    zvlimit::PieceWriter out(argv[3]);
    out.put(head.data(), prologue + kPrologueEnd.size());
    uint8_t spare[2 * kLineSamples + 2];
    for (unsigned y = 0; y < height; ++y) {
        if (!pgm.hold(width)) return 1;
        const uint8_t* row = pgm.data();
        // Full lines, then the line that ends the row with the samples left,
        // or none, as the writer lays them out.
        std::size_t left = width;
        for (bool last = false; !last;) {
            last = left < kLineSamples;
            const std::size_t count = last ? left : kLineSamples;
            uint8_t* at = out.room(2 * count + 2);
            if (at != nullptr) {
                out.commit(encodeLine(at, row, count));
            } else {
                out.put(spare, encodeLine(spare, row, count));
            }
            row += count;
            left -= count;
        }
        pgm.take(width);
    }
    out.put(tail.data() + trailer, tail.size() - trailer);
    return out.finish() ? 0 : 1;
}
