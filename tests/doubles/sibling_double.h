// What the tests and the sibling doubles agree on: the doubles' own preview
// format, their failure status, and binary-header EPS files carrying such
// previews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the rejecting double's fltLoad answers.
inline constexpr int32_t kDoubleLoadFailed = -77;

namespace zvtest {

inline void putLittleEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The grey value a double's preview holds at (x, y); seed tells files apart.
inline uint8_t doublePixel(uint32_t x, uint32_t y, uint32_t seed) {
    return static_cast<uint8_t>(x * 7 + y * 13 + seed * 31);
}

// A preview section the recorder double reads: "DBL8", width, height, rows.
inline std::vector<uint8_t> doublePreview(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> bytes(12);
    bytes[0] = 'D';
    bytes[1] = 'B';
    bytes[2] = 'L';
    bytes[3] = '8';
    putLittleEndian32(bytes, 4, width);
    putLittleEndian32(bytes, 8, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) bytes.push_back(doublePixel(x, y, seed));
    }
    return bytes;
}

struct BinaryEps {
    std::vector<uint8_t> bytes;
    uint32_t tiffOffset = 0;
    uint32_t wmfOffset = 0;
};

// A DOS binary-header EPS: header, a short PostScript section, then the WMF
// and TIFF sections (each left out when empty), then bytes that belong to
// no section, so that a read or seek that strays past a section shows.
inline BinaryEps binaryEps(const std::vector<uint8_t>& tiff, const std::vector<uint8_t>& wmf) {
    BinaryEps file;
    file.bytes.assign(30, 0);
    file.bytes[0] = 0xC5;
    file.bytes[1] = 0xD0;
    file.bytes[2] = 0xD3;
    file.bytes[3] = 0xC6;
    const std::string postscript = "%!PS-Adobe-3.0 EPSF-3.0\r\nshowpage\r\n";
    putLittleEndian32(file.bytes, 4, static_cast<uint32_t>(file.bytes.size()));
    putLittleEndian32(file.bytes, 8, static_cast<uint32_t>(postscript.size()));
    file.bytes.insert(file.bytes.end(), postscript.begin(), postscript.end());
    if (!wmf.empty()) {
        file.wmfOffset = static_cast<uint32_t>(file.bytes.size());
        putLittleEndian32(file.bytes, 12, file.wmfOffset);
        putLittleEndian32(file.bytes, 16, static_cast<uint32_t>(wmf.size()));
        file.bytes.insert(file.bytes.end(), wmf.begin(), wmf.end());
    }
    if (!tiff.empty()) {
        file.tiffOffset = static_cast<uint32_t>(file.bytes.size());
        putLittleEndian32(file.bytes, 20, file.tiffOffset);
        putLittleEndian32(file.bytes, 24, static_cast<uint32_t>(tiff.size()));
        file.bytes.insert(file.bytes.end(), tiff.begin(), tiff.end());
    }
    file.bytes.insert(file.bytes.end(), 16, 0xEE);
    file.bytes[28] = 0xFF;
    file.bytes[29] = 0xFF;
    return file;
}

}  // namespace zvtest
