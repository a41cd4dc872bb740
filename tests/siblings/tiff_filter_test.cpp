// ZVFTIF.DLL, loaded from the build's bin directory and driven through its
// exports: real previews that epstool, tiffcp and ImageMagick made, against
// what a peer decoder reads from them; the same files read through a section redirection as the
// module sets it up; and damaged files, each of which gets a status.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "kernel_probe.h"
#include "sibling_host.h"
#include "test_files.h"

namespace {

using namespace zvtest::previews;

struct Fixture {
    const char* name;
    const char* compression;
    int32_t bitsPerPixel;
    int32_t paletteCount;
};

// Every kind of preview epstool makes, and previews that libtiff's tiffcp and
// ImageMagick made, each against the pixels a peer decoder reads from it.
const Fixture kFixtures[] = {
    {"tiff4-mono", "None", 1, 2},
    {"tiff6u-rgb", "None", 24, 0},
    {"tiff6p-rgb", "PackBits", 24, 0},
    {"tiff6u-palette8", "None", 8, 256},
    {"gs-gray8", "None", 8, 256},
    {"gs-lzw-mono", "LZW", 1, 2},
    {"gs-g3-mono", "CCITT Group 3", 1, 2},
    {"gs-g4-mono", "CCITT Group 4", 1, 2},
    {"gs-crle-mono", "CCITT RLE", 1, 2},
    {"gs-packbits-mono", "PackBits", 1, 2},
    {"gs-rgb24", "None", 24, 0},
    {"gs-rgb48", "None", 24, 0},
    {"gs-cmyk32", "None", 24, 0},
    {"gs-cmyk-lzw", "LZW", 24, 0},
    {"user-palette4-be", "None", 4, 16},
    {"user-grey4-white", "None", 4, 16},
    {"tc-rgb-lzw", "LZW", 24, 0},
    {"tc-rgb-lzw-predictor-be", "LZW", 24, 0},
    {"tc-rgb-deflate", "Deflate", 24, 0},
    {"tc-rgb-packbits-be", "PackBits", 24, 0},
    {"tc-rgb-lzma", "LZMA", 24, 0},
    {"tc-rgb-zstd", "ZSTD", 24, 0},
    {"tc-rgb-webp", "WebP", 24, 0},
    {"tc-rgb-jpeg-ycbcr", "JPEG", 24, 0},
    {"tc-rgb-jpeg-rgb", "JPEG", 24, 0},
    {"tc-rgb-separate", "LZW", 24, 0},
    {"tc-rgb-tiles", "None", 24, 0},
    {"tc-rgb-tiles-deflate-be", "Deflate", 24, 0},
    {"tc-grey-tiles", "None", 8, 256},
    {"tc-palette-tiles", "None", 8, 256},
    {"tc-mono-tiles", "None", 1, 2},
    {"tc-mono-g3-2d", "CCITT Group 3", 1, 2},
    {"tc-mono-g4-tiles", "CCITT Group 4", 1, 2},
    {"tc-cmyk-tiles-lzw", "LZW", 24, 0},
    {"tc-grey-strips-of-7", "Deflate", 8, 256},
    {"im-grey2", "None", 4, 4},
    {"im-grey4-lzw", "LZW", 4, 16},
    {"im-grey16-be", "None", 8, 256},
    {"im-grey8-white", "Deflate", 8, 256},
    {"im-mono-g4", "CCITT Group 4", 1, 2},
    {"im-palette16", "None", 4, 16},
    {"im-palette2", "None", 4, 4},
    {"im-rgb16-deflate", "Deflate", 24, 0},
    {"im-rgba", "LZW", 24, 0},
    {"im-cmyk-lzw", "LZW", 24, 0},
    {"im-cmyk16", "None", 24, 0},
    {"im-jpeg", "JPEG", 24, 0},
};

std::string fixture(const Fixture& f, const char* extension) {
    return zvtest::fixturePath(std::string("previews/") + f.name + extension);
}

class TiffFilter : public FilterTest {
protected:
    TiffFilter() : FilterTest("ZVFTIF.DLL") {}
};

TEST_F(TiffFilter, RealPreviewsLoadAsAPeerDecodesThem) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string preview = extractPreview(fixture(f, ".eps"));
        FileInfo info{};
        const int32_t described = describeFile(filter_, preview, info);
        const Loaded load = loadFile(filter_, preview, info);
        ASSERT_EQ(described, ZvStatusOk);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        EXPECT_EQ(info.bitsPerPixel, f.bitsPerPixel);
        EXPECT_EQ(info.imageSize,
                  static_cast<uint32_t>((((40 * f.bitsPerPixel + 31) >> 3) & ~3) * 30));
        EXPECT_STREQ(info.compression, f.compression);

        ASSERT_EQ(load.status, ZvStatusOk);
        expectRowSequence(load, 30);
        EXPECT_EQ(load.bitmap.rowOrder, 0);
        EXPECT_EQ(load.bitmap.bitsPerPixel, f.bitsPerPixel);
        EXPECT_EQ(load.paletteCount, f.paletteCount);
        EXPECT_EQ(load.bitmap.paletteCount, load.paletteCount);

        const RgbImage expected = readPpm(fixture(f, ".ppm"));
        ASSERT_EQ(expected.width, 40);
        EXPECT_EQ(toRgb(load, 40, f.bitsPerPixel).rgb, expected.rgb);
    }
}

// The module shows the filter the preview section of the EPS file through
// the kernel's exchangeable open, seek and close; the filter must see the
// same picture there as in the extracted file.
TEST_F(TiffFilter, ReadsTheSectionThroughTheKernelsRedirection) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string eps = fixture(f, ".eps");
        const PreviewSection section = previewSection(eps);
        const RedirectedLoad r = loadThroughRedirect(filter_, eps, section.offset, section.length,
                                                     "any name: the redirection opens the section");
        ASSERT_EQ(r.described, ZvStatusOk);
        ASSERT_EQ(r.load.status, ZvStatusOk);
        EXPECT_EQ(toRgb(r.load, r.info.width, r.info.bitsPerPixel).rgb,
                  readPpm(fixture(f, ".ppm")).rgb);
    }
}

// A small grey TIFF, 8-bit unless a case says otherwise, little-endian, in one uncompressed strip,
// whose fields a case can spoil.
struct TinyTiff {
    uint32_t width = 4;
    uint32_t height = 3;
    uint16_t bitsPerSample = 8;
    uint16_t photometric = 1;
    uint16_t compression = 1;
    uint32_t directory = 8;         // where the header says the directory is
    uint16_t entries = 0;           // 0: the true count
    uint32_t stripOffset = 0;       // 0: where the pixels are
    uint32_t stripBytes = 0;        // 0: the pixels' size
    std::vector<uint8_t> pixels{};  // empty: width * height bytes counting up
    size_t keep = 0;                // 0: the whole file; else its first bytes

    std::string bytes() const {
        std::vector<uint8_t> data = pixels;
        if (data.empty()) {
            const uint32_t rowBytes = (width * bitsPerSample + 7) / 8;
            for (uint32_t i = 0; i < rowBytes * height && i < 4096; ++i) {
                data.push_back(static_cast<uint8_t>(i * 7));
            }
        }
        constexpr uint16_t kCount = 8;
        const uint32_t pixelsAt = 8 + 2 + kCount * 12 + 4;
        std::string out;
        auto u16 = [&](uint32_t v) {
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        };
        auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
            u16(tag);
            u16(type);
            u32(1);
            if (type == 3) {
                u16(value);
                u16(0);
            } else {
                u32(value);
            }
        };
        out += "II";
        u16(42);
        u32(directory);
        u16(entries != 0 ? entries : kCount);
        entry(256, 4, width);
        entry(257, 4, height);
        entry(258, 3, bitsPerSample);
        entry(259, 3, compression);
        entry(262, 3, photometric);
        entry(273, 4, stripOffset != 0 ? stripOffset : pixelsAt);
        entry(278, 4, height);
        entry(279, 4, stripBytes != 0 ? stripBytes : static_cast<uint32_t>(data.size()));
        u32(0);
        out.append(data.begin(), data.end());
        return keep != 0 ? out.substr(0, keep) : out;
    }
};

struct DamagedCase {
    const char* name;
    std::string bytes;
    int32_t info;
    int32_t load;
};

std::vector<DamagedCase> damagedCases() {
    return {
        {"a sound file", TinyTiff{}.bytes(), ZvStatusOk, ZvStatusOk},
        {"empty", "", ZvStatusNotRecognised, ZvStatusBadPreview},
        {"no TIFF byte order", "GIF89a and more bytes", ZvStatusNotRecognised, ZvStatusBadPreview},
        {"zero width", TinyTiff{.width = 0}.bytes(), ZvStatusNotRecognised, ZvStatusBadPreview},
        {"zero height", TinyTiff{.height = 0}.bytes(), ZvStatusNotRecognised, ZvStatusBadPreview},
        {"too large for the host", TinyTiff{.width = 100000, .height = 100000}.bytes(),
         ZvStatusNotRecognised, ZvStatusUnsupported},
        // A few Deflate bytes that would fill 400 MB.
        {"more pixels than the kernel's limit",
         TinyTiff{.width = 20000, .height = 20000, .compression = 8}.bytes(), ZvStatusOk,
         ZvStatusTooManyPixels},
        {"directory beyond the end", TinyTiff{.directory = 1 << 20}.bytes(), ZvStatusNotRecognised,
         ZvStatusBadPreview},
        {"entries beyond the end", TinyTiff{.entries = 500}.bytes(), ZvStatusNotRecognised,
         ZvStatusBadPreview},
        {"strip beyond the end", TinyTiff{.stripOffset = 1 << 20}.bytes(), ZvStatusNotRecognised,
         ZvStatusBadPreview},
        {"cut inside the pixels", TinyTiff{.keep = TinyTiff{}.bytes().size() - 5}.bytes(),
         ZvStatusNotRecognised, ZvStatusBadPreview},
        {"cut inside the directory", TinyTiff{.keep = 40}.bytes(), ZvStatusNotRecognised,
         ZvStatusBadPreview},
        // libtiff reads these samples as grey.
        {"8-bit palette without a colour map", TinyTiff{.photometric = 3}.bytes(), ZvStatusOk,
         ZvStatusOk},
        {"4-bit palette without a colour map",
         TinyTiff{.bitsPerSample = 4, .photometric = 3}.bytes(), ZvStatusNotRecognised,
         ZvStatusBadPreview},
        // A literal run of 6 bytes with 2 behind it.
        {"PackBits runs longer than the strip",
         TinyTiff{.compression = 32773, .pixels = {0x05, 1, 2}}.bytes(), ZvStatusOk,
         ZvStatusBadPreview},
    };
}

TEST_F(TiffFilter, DamagedFilesGetAStatus) {
    for (const DamagedCase& c : damagedCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = zvtest::scratchPath("damaged.tif");
        zvtest::writeBytes(path, c.bytes);
        FileInfo info{};
        EXPECT_EQ(describeFile(filter_, path, info), c.info);
        const Loaded load = loadFile(filter_, path, info);
        EXPECT_EQ(load.status, c.load);
        if (c.load != ZvStatusOk) {
            EXPECT_TRUE(load.rows.empty());
        }
    }
}

// A PackBits run that crosses the end of a row breaks the rule that each
// row is packed on its own: the first row is the run's, and what follows it
// is the decoder's guess (libtiff's row decoder cuts the run at the row's
// end), never a failure.
TEST_F(TiffFilter, PackBitsRunCrossingARowEndLoads) {
    TinyTiff tiff;
    tiff.height = 2;
    tiff.compression = 32773;
    tiff.pixels = {0xF9, 0x7F, 0xFD, 0x20};  // eight of 0x7F, then four of 0x20
    const std::string path = zvtest::scratchPath("packbits.tif");
    zvtest::writeBytes(path, tiff.bytes());
    FileInfo info{};
    ASSERT_EQ(describeFile(filter_, path, info), ZvStatusOk);
    const Loaded load = loadFile(filter_, path, info);
    ASSERT_EQ(load.status, ZvStatusOk);
    ASSERT_EQ(load.rows.size(), 2u);
    EXPECT_EQ(load.rows[0], (std::vector<uint8_t>{0x7F, 0x7F, 0x7F, 0x7F}));
}

// An 8-bit grey picture of 16 x 32 pixels in two Deflate tiles of 16 x 16,
// one above the other, little-endian, each tile given as its zlib stream.
std::string tiledDeflateTiff(const std::vector<std::vector<uint8_t>>& tiles) {
    constexpr uint16_t kEntries = 11;
    constexpr uint32_t kDirectory = 8;
    const uint32_t dataAt = kDirectory + 2 + kEntries * 12 + 4;
    std::string out = "II";
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    uint32_t tileBytes = 0;
    for (const auto& tile : tiles) tileBytes += static_cast<uint32_t>(tile.size());
    const uint32_t offsetsAt = dataAt + tileBytes;
    const auto count = static_cast<uint32_t>(tiles.size());
    u16(42);
    u32(kDirectory);
    u16(kEntries);
    entry(256, 4, 1, 16);                         // width
    entry(257, 4, 1, 32);                         // height
    entry(258, 3, 1, 8);                          // bits per sample
    entry(259, 3, 1, 8);                          // Deflate
    entry(262, 3, 1, 1);                          // black is zero
    entry(277, 3, 1, 1);                          // one sample per pixel
    entry(284, 3, 1, 1);                          // interleaved
    entry(322, 4, 1, 16);                         // tile width
    entry(323, 4, 1, 16);                         // tile length
    entry(324, 4, count, offsetsAt);              // tile offsets
    entry(325, 4, count, offsetsAt + 4 * count);  // tile byte counts
    u32(0);
    for (const auto& tile : tiles) out.append(tile.begin(), tile.end());
    uint32_t at = dataAt;
    for (const auto& tile : tiles) {
        u32(at);
        at += static_cast<uint32_t>(tile.size());
    }
    for (const auto& tile : tiles) u32(static_cast<uint32_t>(tile.size()));
    return out;
}

uint64_t fnv1a(const std::vector<std::vector<uint8_t>>& rows) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const auto& row : rows) {
        for (const uint8_t byte : row) hash = (hash ^ byte) * 0x100000001b3u;
    }
    return hash;
}

// A Deflate tile whose stream holds more than the tile, its last repeat
// running past the tile's end: zlib fills the tile and stops, libdeflate
// stops short of the repeat and leaves the tile's tail unwritten, where the
// tile decoded before it stood. Deflate goes through zlib on every build, so
// the rows are the same everywhere and hold nothing of another tile.
TEST_F(TiffFilter, DeflateTileHoldingMoreThanTheTileLoadsAlikeOnEveryBuild) {
    // zlib.compress(b"\xAA" * 256, 9) and zlib.compress(bytes(range(16)) * 20, 9).
    const std::vector<uint8_t> allAA = {0x78, 0xda, 0x5b, 0xb5, 0x6a, 0x64,
                                        0x03, 0x00, 0x5a, 0xfb, 0xaa, 0x01};
    const std::vector<uint8_t> rampsTooMany = {
        0x78, 0xda, 0x63, 0x60, 0x64, 0x62, 0x66, 0x61, 0x65, 0x63, 0xe7, 0xe0, 0xe4, 0xe2, 0xe6,
        0xe1, 0xe5, 0xe3, 0x67, 0x18, 0xe5, 0x93, 0xc4, 0x07, 0x00, 0xc7, 0xab, 0x09, 0x61};
    const std::string handMade = zvtest::scratchPath("tile-holding-more.tif");
    zvtest::writeBytes(handMade, tiledDeflateTiff({allAA, rampsTooMany}));
    std::vector<uint8_t> ramp;
    for (uint8_t i = 0; i < 16; ++i) ramp.push_back(i);

    FileInfo info{};
    ASSERT_EQ(describeFile(filter_, handMade, info), ZvStatusOk);
    const Loaded made = loadFile(filter_, handMade, info);
    ASSERT_EQ(made.status, ZvStatusOk);
    ASSERT_EQ(made.rows.size(), 32u);
    for (size_t r = 0; r < 32; ++r) {
        EXPECT_EQ(made.rows[r], r < 16 ? std::vector<uint8_t>(16, 0xAA) : ramp) << "row " << r;
    }

    // The fuzzer's finding: a 40 x 16414 picture in tiles of 16 x 16 whose
    // fourth tile holds more than the tile and whose third row of tiles is
    // missing. The rows before it come, and the load fails there.
    const std::string found =
        extractPreview(zvtest::fixturePath("bad/tiff-deflate-tile-holding-more-than-the-tile.eps"));
    info = FileInfo{};
    ASSERT_EQ(describeFile(filter_, found, info), ZvStatusOk);
    const Loaded load = loadFile(filter_, found, info);
    EXPECT_EQ(load.status, ZvStatusBadPreview);
    ASSERT_EQ(load.rows.size(), 32u);
    const std::vector<uint8_t> row31 = {0x00, 0x44, 0x7f, 0x06, 0x44, 0x7f, 0x0d, 0x44, 0x7f, 0x13,
                                        0x44, 0x7f, 0x19, 0x44, 0x7f, 0x00, 0x66, 0x44, 0x7f, 0x6c,
                                        0x44, 0x7f, 0x73, 0x44, 0x7f, 0x79, 0x44, 0x7f, 0x7f, 0x44,
                                        0x7f, 0x86, 0xcc, 0x44, 0x7f, 0xd2, 0x44, 0x7f, 0xd9, 0x44};
    EXPECT_EQ(load.rows[31], row31);
    EXPECT_EQ(fnv1a(load.rows), 0xcce9ce8899449e69u) << "the rows as zlib decodes them";
}

// Each strip or tile is decoded once, however the rows are banded: the
// decoder reads the file about once, never once per band. A 1024 x 15000
// CMYK preview in one Deflate strip, and a tiled one.
TEST_F(TiffFilter, EachStripOrTileIsReadOnce) {
    const std::string tall = zvtest::fixturePath("previews/tall-cmyk-deflate-strip.tif");
    const std::string tiles =
        extractPreview(zvtest::fixturePath("previews/tc-rgb-tiles-deflate-be.eps"));
    for (const std::string& path : {tall, tiles}) {
        SCOPED_TRACE(path);
        FileInfo info{};
        ASSERT_EQ(describeFile(filter_, path, info), ZvStatusOk);
        const auto size = static_cast<int64_t>(zvtest::readBytes(path).size());
        const zvtest::KernelProbe probe;
        const Loaded load = loadFile(filter_, path, info);
        ASSERT_EQ(load.status, ZvStatusOk);
        EXPECT_EQ(load.rows.size(), static_cast<size_t>(info.height));
        EXPECT_LE(probe.calls().bytesRead, 2 * size + 4096);
    }
}

}  // namespace
