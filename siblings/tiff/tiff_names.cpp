// The compression names fltInfo gives the host.
#include <cstring>

#include "tiff_reader.h"

namespace zv::tiff {

namespace {

struct CompressionName {
    uint16_t code;
    const char* name;
};

constexpr CompressionName kCompressionNames[] = {
    {1, "None"},          {2, "CCITT RLE"},   {3, "CCITT Group 3"},
    {4, "CCITT Group 4"}, {5, "LZW"},         {6, "Old JPEG"},
    {7, "JPEG"},          {8, "Deflate"},     {32771, "CCITT RLEW"},
    {32773, "PackBits"},  {32946, "Deflate"}, {34712, "JPEG 2000"},
    {34925, "LZMA"},      {50000, "ZSTD"},    {50001, "WebP"},
};

}  // namespace

const char* compressionName(uint16_t compression, char (&scratch)[ZV_COMPRESSION_SIZE]) {
    for (const CompressionName& known : kCompressionNames) {
        if (known.code == compression) return known.name;
    }
    // Written by hand: a formatting call would bring the C library's whole
    // printf, most of the size of the Windows DLL.
    constexpr char kPrefix[] = "Compression ";
    char digits[8];
    int32_t count = 0;
    unsigned value = compression;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::memcpy(scratch, kPrefix, sizeof kPrefix - 1);
    char* at = scratch + sizeof kPrefix - 1;
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
    return scratch;
}

}  // namespace zv::tiff
