// ZVFWMF.DLL, loaded from the build's bin directory and driven through its
// exports: the metafile previews epstool wrote (plain metafiles in the EPS
// section, without the placeable header), against the same bitmap decoded
// as a BMP by Pillow; metafiles built here for the depths and row
// orders epstool does not write; and damaged metafiles, each of which gets
// a status.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "sibling_host.h"
#include "test_files.h"

namespace {

using namespace zvtest::previews;

constexpr uint16_t kStretchDib = 0x0F43;
constexpr uint16_t kDibStretchBlt = 0x0B41;

class WmfFilter : public FilterTest {
protected:
    WmfFilter() : FilterTest("ZVFWMF.DLL") {}
};

struct Fixture {
    const char* name;
    int32_t bitsPerPixel;
};

const Fixture kFixtures[] = {{"wmf-rgb", 24}, {"wmf-gray8", 8}, {"wmf-mono", 1}};

std::string fixture(const Fixture& f, const char* extension) {
    return zvtest::fixturePath(std::string("previews/") + f.name + extension);
}

TEST_F(WmfFilter, EpstoolPreviewsLoadAsTheirBitmapDecodes) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string preview = extractPreview(fixture(f, ".eps"));
        FileInfo info{};
        ASSERT_EQ(describeFile(filter_, preview, info), ZvStatusOk);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        EXPECT_EQ(info.bitsPerPixel, f.bitsPerPixel);
        EXPECT_EQ(info.imageSize,
                  static_cast<uint32_t>((((40 * f.bitsPerPixel + 31) >> 3) & ~3) * 30));
        EXPECT_STREQ(info.compression, "None");

        const Loaded load = loadFile(filter_, preview, info);
        ASSERT_EQ(load.status, ZvStatusOk);
        expectRowSequence(load, 30);
        EXPECT_EQ(load.bitmap.rowOrder, 0);
        EXPECT_EQ(load.paletteCount, f.bitsPerPixel == 24 ? 0 : 1 << f.bitsPerPixel);
        EXPECT_EQ(toRgb(load, 40, f.bitsPerPixel).rgb, readPpm(fixture(f, ".ppm")).rgb);
    }
}

TEST_F(WmfFilter, ReadsTheSectionThroughTheKernelsRedirection) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string eps = fixture(f, ".eps");
        const PreviewSection section = previewSection(eps);
        const RedirectedLoad r = loadThroughRedirect(filter_, eps, section.offset, section.length,
                                                     "any name: the redirection opens the section");
        ASSERT_EQ(r.described, ZvStatusOk);
        ASSERT_EQ(r.load.status, ZvStatusOk);
        EXPECT_EQ(toRgb(r.load, 40, f.bitsPerPixel).rgb, readPpm(fixture(f, ".ppm")).rgb);
    }
}

// A metafile as epstool writes one, here with the placeable header unless a
// case drops it: a window origin and extent, then the bitmap in one record
// or in bands of rows, the bottom band first, then the end record. Every field a case may spoil.
struct Metafile {
    int32_t width = 5;
    int32_t height = 3;
    uint16_t bits = 8;
    bool topDown = false;
    uint16_t function = kStretchDib;
    uint16_t usage = 0;
    uint32_t headerSize = 40;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    bool placeable = true;  // the placeable header first
    uint32_t key = 0x9AC6CDD7;
    uint16_t type = 1;
    bool bitmap = true;             // false: no bitmap record at all
    bool bareBitmapRecord = false;  // a DIBStretchBlt without a bitmap first
    bool end = true;                // the end record
    int32_t bandRows = 0;           // rows per bitmap record; 0: one record
    bool bottomBandFirst = true;    // records in the order epstool writes them
    int32_t shiftedBand = -1;       // this band (from the top) is drawn a row lower
    int32_t stretchedBand = -1;     // this band is drawn twice as wide
    int32_t movedBand = -1;         // this band is drawn a column to the right
    uint32_t endWords = 3;          // the end record's size
    // Spoilers of the first bitmap record written:
    int64_t recordWords = 0;   // 0: the record's true size
    int32_t storedHeight = 0;  // 0: its rows, negated when top-down
    int32_t rows = -1;         // stored rows written; -1: all of them
    size_t keep = 0;           // 0: the whole file; else its first bytes

    uint32_t stride() const { return ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4; }
    uint32_t colours() const {
        return bits <= 8 ? (coloursUsed != 0 ? coloursUsed : 1u << bits) : coloursUsed;
    }
    // The picture's row t from the top as stored, padding included.
    std::vector<uint8_t> pictureRow(int32_t t) const {
        std::vector<uint8_t> row(stride());
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>(static_cast<size_t>(t) * 31 + i * 7 + 1);
        }
        return row;
    }
    // Entry i of the colour table: blue, green, red and a reserved byte the
    // filter must not pass on.
    static std::vector<uint8_t> colourEntry(uint32_t i) {
        return {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i),
                0x55};
    }

    std::string bytes() const {
        std::string out;
        auto u16 = [](std::string& to, uint32_t v) {
            to.push_back(static_cast<char>(v & 0xFF));
            to.push_back(static_cast<char>((v >> 8) & 0xFF));
        };
        auto u32 = [&](std::string& to, uint32_t v) {
            u16(to, v & 0xFFFF);
            u16(to, v >> 16);
        };
        if (placeable) {
            u32(out, key);
            u16(out, 0);
            for (int i = 0; i < 4; ++i) u16(out, 0);  // bounding box
            u16(out, 72);
            u32(out, 0);
            u16(out, 0);  // checksum, which readers do not check
        }
        u16(out, type);
        u16(out, 9);
        u16(out, 0x300);
        u32(out, 0);  // size in words, which readers do not trust
        u16(out, 0);
        u32(out, 0);
        u16(out, 0);
        // SetWindowOrg and SetWindowExt, as epstool writes them.
        u32(out, 5), u16(out, 0x020B), u16(out, 0), u16(out, 0);
        u32(out, 5), u16(out, 0x020C), u16(out, static_cast<uint32_t>(height)),
            u16(out, static_cast<uint32_t>(width));
        if (bareBitmapRecord) {
            u32(out, 14), u16(out, kDibStretchBlt), u32(out, 0x00CC0020), u16(out, 0);
            for (int i = 0; i < 8; ++i) u16(out, 0);
        }
        const int32_t perBand = bandRows != 0 ? bandRows : height;
        const int32_t bands = height == 0 ? 1 : (height + perBand - 1) / perBand;
        for (int32_t written = 0; bitmap && written < bands; ++written) {
            const int32_t band = bottomBandFirst ? bands - 1 - written : written;
            const int32_t bandTop = band * perBand;
            const int32_t bandHeight = height - bandTop < perBand ? height - bandTop : perBand;
            std::string body;
            u32(body, 0x00CC0020);
            if (function == kStretchDib) u16(body, usage);
            const int32_t coordinates[8] = {bandHeight,
                                            width,
                                            0,
                                            0,
                                            bandHeight,
                                            band == stretchedBand ? 2 * width : width,
                                            bandTop + (band == shiftedBand ? 1 : 0),
                                            band == movedBand ? 1 : 0};
            for (const int32_t c : coordinates) u16(body, static_cast<uint32_t>(c));
            u32(body, headerSize);
            u32(body, static_cast<uint32_t>(width));
            const int32_t signedRows = topDown ? -bandHeight : bandHeight;
            u32(body, static_cast<uint32_t>(written == 0 && storedHeight != 0 ? storedHeight
                                                                              : signedRows));
            u16(body, 1);
            u16(body, bits);
            u32(body, compression);
            for (int i = 0; i < 3; ++i) u32(body, 0);  // image size, resolution
            u32(body, coloursUsed);
            u32(body, 0);
            body.append(headerSize - 40, '\0');
            for (uint32_t i = 0; i < colours(); ++i) {
                const std::vector<uint8_t> entry = colourEntry(i);
                body.append(entry.begin(), entry.end());
            }
            const int32_t storedRows = written == 0 && rows >= 0 ? rows : bandHeight;
            for (int32_t r = 0; r < storedRows; ++r) {
                const std::vector<uint8_t> row =
                    pictureRow(bandTop + (topDown ? r : bandHeight - 1 - r));
                body.append(row.begin(), row.end());
            }
            const auto words = static_cast<uint32_t>((6 + body.size()) / 2);
            u32(out, written == 0 && recordWords != 0 ? static_cast<uint32_t>(recordWords) : words);
            u16(out, function);
            out += body;
        }
        if (end) u32(out, endWords), u16(out, 0);
        return keep != 0 ? out.substr(0, keep) : out;
    }

    // What the host should get for top row t: the picture's row, 24-bit
    // pixels turned from blue, green, red into red, green, blue.
    std::vector<uint8_t> expectedRow(int32_t t) const {
        std::vector<uint8_t> row = pictureRow(t);
        if (bits == 24) {
            for (int32_t x = 0; x < width; ++x)
                std::swap(row[static_cast<size_t>(x) * 3], row[static_cast<size_t>(x) * 3 + 2]);
        }
        return row;
    }
};

Loaded describeAndLoad(const FilterModule& filter, const Metafile& metafile, FileInfo& info,
                       int32_t& described) {
    const std::string path = zvtest::scratchPath("built.wmf");
    zvtest::writeBytes(path, metafile.bytes());
    described = describeFile(filter, path, info);
    return loadFile(filter, path, info);
}

TEST_F(WmfFilter, BitmapsOfEveryDepthAndRowOrderComeTopRowFirst) {
    struct Case {
        const char* name;
        Metafile metafile;
    };
    const Case cases[] = {
        {"4-bit bottom-up", {.bits = 4}},
        {"8-bit top-down DIBStretchBlt", {.width = 6, .topDown = true, .function = kDibStretchBlt}},
        {"24-bit with row padding after a bare record",
         {.width = 3, .bits = 24, .bareBitmapRecord = true}},
        {"1-bit top-down", {.width = 10, .bits = 1, .topDown = true}},
        {"two colours used", {.coloursUsed = 2}},
        {"larger bitmap header", {.headerSize = 124}},  // a BITMAPV5HEADER
        // As the WMF section of an EPS file holds it.
        {"plain metafile", {.placeable = false}},
        // Bands of 2 rows, the bottom one first, the top one short.
        {"bands as epstool writes them", {.height = 7, .bits = 24, .bandRows = 2}},
        {"top-down bands in order",
         {.height = 9, .topDown = true, .bandRows = 4, .bottomBandFirst = false}},
        // Bottom-up rows read in several blocks from the end.
        {"bottom-up across several blocks", {.width = 300, .height = 200, .bits = 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Metafile& m = c.metafile;
        FileInfo info{};
        int32_t described = 0;
        const Loaded load = describeAndLoad(filter_, m, info, described);
        ASSERT_EQ(described, ZvStatusOk);
        EXPECT_EQ(info.width, m.width);
        EXPECT_EQ(info.height, m.height);
        EXPECT_EQ(info.bitsPerPixel, m.bits);
        ASSERT_EQ(load.status, ZvStatusOk);
        expectRowSequence(load, m.height);
        for (int32_t t = 0; t < m.height; ++t) {
            ASSERT_EQ(load.rows[static_cast<size_t>(t)], m.expectedRow(t)) << "row " << t;
        }
        const auto colours = static_cast<int32_t>(m.bits <= 8 ? m.colours() : 0);
        ASSERT_EQ(load.paletteCount, colours);
        for (int32_t i = 0; i < colours; ++i) {
            std::vector<uint8_t> entry = Metafile::colourEntry(static_cast<uint32_t>(i));
            entry[3] = 0;
            EXPECT_EQ(
                std::vector<uint8_t>(load.palette.begin() + static_cast<std::ptrdiff_t>(i) * 4,
                                     load.palette.begin() + static_cast<std::ptrdiff_t>(i) * 4 + 4),
                entry)
                << "entry " << i;
        }
    }
}

TEST_F(WmfFilter, DamagedMetafilesGetAStatus) {
    struct Case {
        const char* name;
        Metafile metafile;
        int32_t load;
    };
    const Case cases[] = {
        {"neither placeable nor a metafile", {.key = 0x12345678}, ZvStatusBadPreview},
        {"unknown metafile type", {.type = 3}, ZvStatusBadPreview},
        {"cut inside the headers", {.keep = 30}, ZvStatusBadPreview},
        {"record shorter than its own header", {.recordWords = 2}, ZvStatusBadPreview},
        {"record longer than the file", {.recordWords = 100000}, ZvStatusBadPreview},
        {"record length near 2^33 bytes", {.recordWords = 0xFFFFFFFF}, ZvStatusBadPreview},
        // The record ends inside the bitmap header.
        {"bitmap header beyond its record", {.recordWords = (6 + 22 + 20) / 2}, ZvStatusBadPreview},
        {"pixels beyond their record", {.storedHeight = 100}, ZvStatusBadPreview},
        {"colour table of 300 entries", {.coloursUsed = 300}, ZvStatusBadPreview},
        {"cut inside the pixels", {.keep = Metafile{}.bytes().size() - 10}, ZvStatusBadPreview},
        {"zero width", {.width = 0}, ZvStatusBadPreview},
        {"zero height", {.height = 0}, ZvStatusBadPreview},
        // A record that holds the header and no pixels.
        {"too large for the host",
         {.width = 100000, .height = 100000, .bits = 24, .rows = 0},
         ZvStatusUnsupported},
        {"run-length compressed", {.compression = 1}, ZvStatusUnsupported},
        {"16 bits per pixel", {.bits = 16}, ZvStatusUnsupported},
        {"colours as palette indexes", {.usage = 1}, ZvStatusUnsupported},
        {"drawing without a bitmap", {.bitmap = false}, ZvStatusUnsupported},
        {"only a bitmap record without its bitmap",
         {.bitmap = false, .bareBitmapRecord = true},
         ZvStatusUnsupported},
        {"no bitmap and no end record", {.bitmap = false, .end = false}, ZvStatusUnsupported},
        {"bands that overlap", {.height = 6, .bandRows = 2, .shiftedBand = 2}, ZvStatusUnsupported},
        {"bands with a gap between them",
         {.height = 6, .bandRows = 2, .shiftedBand = 1},
         ZvStatusUnsupported},
        {"a band drawn stretched",
         {.height = 6, .bandRows = 2, .stretchedBand = 0},
         ZvStatusUnsupported},
        {"bands with different left edges",
         {.height = 6, .bandRows = 2, .movedBand = 1},
         ZvStatusUnsupported},
        // Larger than any bitmap header there is.
        {"bitmap header of 128 bytes", {.headerSize = 128}, ZvStatusUnsupported},
        {"stored height -2^31", {.storedHeight = INT32_MIN}, ZvStatusBadPreview},
        // One-row bands past the limit. The walk ends at the band past the
        // limit: it never reaches the damaged end record, nor keeps a band
        // list as long as the file.
        {"more than 65536 bands",
         {.width = 1, .height = 65537, .bits = 24, .bandRows = 1, .endWords = 0x7FFFFFFF},
         ZvStatusUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo info{};
        int32_t described = 0;
        const Loaded load = describeAndLoad(filter_, c.metafile, info, described);
        EXPECT_EQ(described, ZvStatusNotRecognised);
        EXPECT_EQ(load.status, c.load);
        EXPECT_TRUE(load.rows.empty());
    }

    const std::string empty = zvtest::scratchPath("empty.wmf");
    zvtest::writeBytes(empty, std::string());
    FileInfo info{};
    EXPECT_EQ(describeFile(filter_, empty, info), ZvStatusNotRecognised);
    EXPECT_EQ(loadFile(filter_, empty, info).status, ZvStatusBadPreview);
}

// Under the module's redirection the kernel's size is the section's length
// while reads go on into the rest of the file: a section shorter than its
// bitmap is refused, never read past.
TEST_F(WmfFilter, SectionShorterThanItsBitmapIsRefused) {
    const std::string eps = fixture(kFixtures[0], ".eps");
    const PreviewSection section = previewSection(eps);
    const RedirectedLoad r =
        loadThroughRedirect(filter_, eps, section.offset, section.length / 2, eps);
    EXPECT_EQ(r.described, ZvStatusNotRecognised);
    EXPECT_EQ(r.load.status, ZvStatusBadPreview);
}

}  // namespace
