// Hostile files: each row names the fault it shows, the status fltInfo and
// fltLoad end with, and the rows a load hands over where that matters. Every
// call's kernel work is counted through exchanged routines and bounded in
// proportion to the file's size, and every call leaves no block, no open
// file and no exchanged routine behind. Big inputs are made here, never
// committed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "bound_siblings.h"
#include "failing_heap.h"
#include "kernel_probe.h"
#include "load_host.h"
#include "save_host.h"
#include "sibling_host.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// fltLoad was not called: fltInfo did not give 1 and the row forces no format.
constexpr int32_t kNotLoaded = 100;
// Any status below 1: which error the TIFF decoder names for a damaged
// file is not the row's point, only that the load fails.
constexpr int32_t kFails = -100;
// A damage that a TIFF decoder may read past or refuse: fltInfo gives 1 or
// 0, and a load either fails or hands over the very rows of the undamaged
// file.
constexpr int32_t kEither = -200;

// The work of one file: its kernel calls and the rows a load hands over.
// Per byte of input, whatever the input: identification reads the
// statements a byte at a time (and once more with a step back after a
// closing def), the loader runs it again before reading the samples, and a
// row takes at least two digits.
constexpr long kWorkPerByte = 5;
// Work of any file, however small: opens, closes, seeks and first reads.
constexpr long kWorkPerFile = 400;
// What the host's callback answers once the rows alone exceed the bound, so
// that a load painting a huge declared picture ends at once.
constexpr int32_t kOverBudget = -999;

struct BadInput {
    std::string name;  // the fault it shows
    std::function<std::string()> bytes;
    int32_t info;
    int32_t load;
    uint32_t readBufferSize = zvtest::LoadHost::kDefaultReadBufferSize;
    // Loaded as this preview format even when fltInfo refused the file, as a
    // host that trusts a stale description would; 0 for none.
    int32_t forcedFormat = 0;
    std::optional<Bytes> pixels = std::nullopt;  // the rows a load hands over, top first
    long maxWork = 0;                            // 0: the bound per byte
    // For kEither rows: the undamaged file whose rows a successful load gives.
    const char* undamaged = nullptr;
};

// ---------------------------------------------------------------------------
// Makers of hostile files.

std::string crlf(const std::string& line) { return line + "\r\n"; }

std::string header() { return crlf("%!PS-Adobe-3.0 EPSF-3.0"); }

std::string imageStatement(const std::string& width, const std::string& height,
                           const std::string& bits) {
    return crlf(width + " " + height + " " + bits + " [" + width + " 0 0 -" + height + " 0 " +
                height + "] {currentfile picstr readhexstring pop} image");
}

// A program that draws width × height at bits, with its samples after it.
std::string raster(const std::string& width, const std::string& height, const std::string& bits,
                   const std::string& samples) {
    return header() + crlf("/picstr 1 string def") + imageStatement(width, height, bits) + samples;
}

std::string colourRaster(const std::string& width, const std::string& height, char components,
                         const std::string& samples) {
    return header() + crlf("/picstr 1 string def") +
           crlf(width + " " + height + " 8 [" + width + " 0 0 -" + height + " 0 " + height +
                "] {currentfile picstr readhexstring pop} false " + components + " colorimage") +
           samples;
}

// A two-pixel, one-row raster drawn after the given lines: "A007" gives A0 07.
std::string tinyRasterAfter(const std::string& lines) {
    return header() + lines + crlf("/picstr 2 string def") + imageStatement("2", "1", "8") +
           crlf("A007");
}
const Bytes kTinyPixels = {0xA0, 0x07};

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

Bytes picture(int32_t width, int32_t height) {
    Bytes pixels(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    return pixels;
}

// The bytes fltSave writes for picture(width, height).
std::string savedFile(int32_t width, int32_t height) {
    zvtest::SaveHost saver(width, height, picture(width, height));
    const std::string path = zvtest::scratchPath("saved.eps");
    EXPECT_EQ(saver.save(path), ZvStatusOk);
    return zvtest::readBytes(path);
}

// A saved file whose "/width ... def" ends with its "f" at the given offset,
// after comment lines that pad the file out to it.
std::string savedFileWithDefEndingAt(std::size_t offset) {
    const std::string saved = savedFile(7, 3);
    const std::size_t firstLineEnd = saved.find("\r\n") + 2;
    const std::string definition = "/width 7 def";
    const std::size_t defEnd = saved.find(definition) + definition.size() - 1;
    // Comment lines of "%", fill and CR LF: 3 to kLongest bytes each.
    constexpr std::size_t kLongest = 1003;
    std::size_t pad = offset - defEnd;
    std::string comments;
    auto comment = [&](std::size_t bytes) {
        comments += crlf("%" + std::string(bytes - 3, 'c'));
        pad -= bytes;
    };
    while (pad > kLongest + 3) comment(kLongest);
    if (pad > kLongest) comment(pad - 3);
    comment(pad);
    return saved.substr(0, firstLineEnd) + comments + saved.substr(firstLineEnd);
}

void put32(std::string& bytes, std::size_t at, uint32_t value) {
    epsHeaderSetField(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(at), value);
}

// A binary header naming the sections, then payload.
std::string binaryHeader(uint32_t wmfOffset, uint32_t wmfLength, uint32_t tiffOffset,
                         uint32_t tiffLength, const std::string& payload = {}) {
    std::string bytes(EPS_BINARY_HEADER_SIZE, '\0');
    put32(bytes, 0, EPS_BINARY_HEADER_MAGIC);
    put32(bytes, EPS_HEADER_WMF_OFFSET, wmfOffset);
    put32(bytes, EPS_HEADER_WMF_LENGTH, wmfLength);
    put32(bytes, EPS_HEADER_TIFF_OFFSET, tiffOffset);
    put32(bytes, EPS_HEADER_TIFF_LENGTH, tiffLength);
    return bytes + payload;
}

// The preview section of a committed fixture.
std::string sectionOf(const char* fixture) {
    const std::string path = zvtest::fixturePath(fixture);
    const zvtest::previews::PreviewSection section = zvtest::previews::previewSection(path);
    return zvtest::readBytes(path).substr(section.offset, section.length);
}
std::string tiffSection() { return sectionOf("previews/tiff6u-rgb.eps"); }
std::string wmfSection() { return sectionOf("previews/wmf-gray8.eps"); }

// The TIFF section of the fixture with one IFD entry's value changed.
std::string tiffWithTag(uint16_t tag, uint32_t value) {
    std::string tiff = tiffSection();
    const uint32_t ifd = zvtest::previews::littleEndian32(tiff, 4);
    const auto entries = static_cast<uint16_t>(static_cast<uint8_t>(tiff[ifd]) |
                                               (static_cast<uint8_t>(tiff[ifd + 1]) << 8));
    for (uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const auto entryTag = static_cast<uint16_t>(static_cast<uint8_t>(tiff[entry]) |
                                                    (static_cast<uint8_t>(tiff[entry + 1]) << 8));
        if (entryTag == tag) put32(tiff, entry + 8, value);
    }
    return tiff;
}

std::string tiffPreview(const std::string& tiff) {
    return binaryHeader(0, 0, 30, static_cast<uint32_t>(tiff.size()), tiff);
}
std::string wmfPreview(const std::string& wmf) {
    return binaryHeader(30, static_cast<uint32_t>(wmf.size()), 0, 0, wmf);
}

// The first record after the 18-byte metafile header claims more words than
// the file holds.
std::string wmfWithLongRecord() {
    std::string wmf = wmfSection();
    put32(wmf, 18, 0x7FFFFFF0u);
    return wmf;
}
// The first record after the metafile header claims the given size in words.
std::string wmfWithRecordOfWords(uint32_t words) {
    std::string wmf = wmfSection();
    put32(wmf, 18, words);
    return wmf;
}
// The metafile header's own size field claims far more than the file.
std::string wmfWithLongHeaderSize() {
    std::string wmf = wmfSection();
    put32(wmf, 6, 0xFFFFFFF0u);
    return wmf;
}

// Definitions /prefix0 ... /prefix(n-1), each with the value given by value(i).
std::string definitions(const std::string& prefix, int count,
                        const std::function<std::string(int)>& value) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += crlf("/" + prefix + std::to_string(i) + " " + value(i) + " def");
    return out;
}

std::vector<BadInput> badInputs() {
    std::vector<BadInput> rows;
    auto add = [&rows](BadInput row) { rows.push_back(std::move(row)); };

    // -- Binary headers and their sections.
    for (const std::size_t size : {4u, 12u, 29u}) {
        add({"binary header of " + std::to_string(size) + " bytes",
             [size] { return binaryHeader(0, 0, 30, 100).substr(0, size); }, ZvStatusNotRecognised,
             kNotLoaded});
    }
    add({"binary header of 30 bytes, its TIFF section past the end",
         [] { return binaryHeader(0, 0, 30, 100); }, ZvStatusNotRecognised, kFails,
         zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatTiffPreview});
    add({"binary header of 30 bytes naming no section", [] { return binaryHeader(0, 0, 0, 0); },
         ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
         EpsFormatTiffPreview});
    add({"TIFF section beyond the end of the file",
         [] { return binaryHeader(0, 0, 50000, 3844, tiffSection()); }, ZvStatusNotRecognised,
         kFails, zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatTiffPreview});
    add({"WMF section beyond the end of the file",
         [] { return binaryHeader(50000, 2336, 0, 0, wmfSection()); }, ZvStatusNotRecognised,
         kFails, zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatWmfPreview});
    add({"TIFF section inside the header", [] { return binaryHeader(0, 0, 4, 26, tiffSection()); },
         ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
         EpsFormatTiffPreview});
    add({"WMF section inside the header", [] { return binaryHeader(2, 20, 0, 0, wmfSection()); },
         ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
         EpsFormatWmfPreview});
    add({"WMF section overlapping the TIFF section, which wins",
         [] {
             const std::string tiff = tiffSection();
             return binaryHeader(40, 2336, 30, static_cast<uint32_t>(tiff.size()), tiff);
         },
         ZvStatusOk, ZvStatusOk});
    for (const uint32_t hostile : {0xFFFFFFF0u, 0xFFFFFFFFu}) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", hostile);
        add({std::string("TIFF offset ") + hex,
             [hostile] { return binaryHeader(0, 0, hostile, 3844, tiffSection()); },
             ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
             EpsFormatTiffPreview});
        add({std::string("TIFF length ") + hex,
             [hostile] { return binaryHeader(0, 0, 30, hostile, tiffSection()); },
             ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
             EpsFormatTiffPreview});
        add({std::string("WMF offset ") + hex,
             [hostile] { return binaryHeader(hostile, 2336, 0, 0, wmfSection()); },
             ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
             EpsFormatWmfPreview});
        add({std::string("WMF length ") + hex,
             [hostile] { return binaryHeader(30, hostile, 0, 0, wmfSection()); },
             ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
             EpsFormatWmfPreview});
    }
    add({"TIFF whose first directory lies outside its section",
         [] {
             std::string tiff = tiffSection();
             put32(tiff, 4, static_cast<uint32_t>(tiff.size()) + 100);
             return tiffPreview(tiff);
         },
         ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
         EpsFormatTiffPreview});
    add({"TIFF whose strip lies outside its section",
         [] { return tiffPreview(tiffWithTag(273, 100000)); }, ZvStatusNotRecognised, kFails,
         zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatTiffPreview});
    add({"TIFF whose strip byte count runs past its section's end",
         [] { return tiffPreview(tiffWithTag(279, 0x7FFFFFFF)); }, kEither, kEither,
         zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatTiffPreview, std::nullopt, 0,
         "previews/tiff6u-rgb.eps"});
    add({"TIFF section cut short inside its strip",
         [] {
             const std::string tiff = tiffSection();
             return binaryHeader(0, 0, 30, 300, tiff);
         },
         ZvStatusNotRecognised, kFails, zvtest::LoadHost::kDefaultReadBufferSize,
         EpsFormatTiffPreview});
    add({"WMF record longer than the file", [] { return wmfPreview(wmfWithLongRecord()); },
         ZvStatusNotRecognised, ZvStatusBadPreview, zvtest::LoadHost::kDefaultReadBufferSize,
         EpsFormatWmfPreview});
    // Shorter than a record's own size and function: a walk that took one
    // of 0 words would never move on.
    for (const uint32_t words : {0u, 1u, 2u}) {
        add({"WMF record of " + std::to_string(words) + " words",
             [words] { return wmfPreview(wmfWithRecordOfWords(words)); }, ZvStatusNotRecognised,
             ZvStatusBadPreview, zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatWmfPreview});
    }
    add({"WMF header size larger than the file", [] { return wmfPreview(wmfWithLongHeaderSize()); },
         ZvStatusOk, ZvStatusOk});
    // The section's length is not checked: the picture lies in the bytes present.
    add({"WMF section length larger than the file",
         [] { return binaryHeader(30, 100000, 0, 0, wmfSection()); }, ZvStatusOk, ZvStatusOk});

    // -- The first line: only "%!PS" starts a PostScript file.
    for (const char* first : {"%!FontType1-1.0: Foo 001", "%!PX-Adobe-3.0", "%!"}) {
        add({std::string("a raster after the first line ") + first,
             [first] { return crlf(first) + tinyRasterAfter("").substr(header().size()); },
             ZvStatusNotRecognised, kNotLoaded});
    }

    // -- Statements.
    for (const std::size_t length : {4996u, 4997u, 4998u, 4999u, 5000u, 5001u}) {
        add({"statement of " + std::to_string(length) + " characters",
             [length] { return tinyRasterAfter(crlf(std::string(length, 'x'))); },
             length <= 4997 ? ZvStatusOk : ZvStatusNotRecognised,
             length <= 4997 ? ZvStatusOk : kNotLoaded, zvtest::LoadHost::kDefaultReadBufferSize, 0,
             length <= 4997 ? std::optional<Bytes>(kTinyPixels) : std::nullopt});
    }
    add({"byte at 4997 characters that brings a separator and a slash",
         [] { return tinyRasterAfter(crlf("/nn" + repeated(" x", 2497) + " /a def")); },
         ZvStatusNotRecognised, kNotLoaded});
    add({"statement of 10 MB with no line end",
         [] { return header() + std::string(std::size_t{10} << 20, 'a'); }, ZvStatusNotRecognised,
         kNotLoaded, zvtest::LoadHost::kDefaultReadBufferSize, 0, std::nullopt, 6000});
    add({"lines ended by CR alone", [] { return replaceAll(savedFile(7, 3), "\r\n", "\r"); },
         ZvStatusNotRecognised, kNotLoaded});
    add({"lines ended by LF alone", [] { return replaceAll(savedFile(7, 3), "\r\n", "\n"); },
         ZvStatusOk, ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, picture(7, 3)});
    for (const uint32_t readBufferSize : {121u, 122u}) {
        add({"CR LF split across reads of " + std::to_string(readBufferSize) + " bytes",
             [] { return savedFile(61, 3); }, ZvStatusOk, ZvStatusOk, readBufferSize, 0,
             picture(61, 3)});
    }
    for (const std::size_t offset : {65533u, 65534u, 65535u, 65536u, 65537u}) {
        add({"definition closing at byte " + std::to_string(offset) + ", at the kernel's block",
             [offset] { return savedFileWithDefEndingAt(offset); }, ZvStatusOk, ZvStatusOk,
             zvtest::LoadHost::kDefaultReadBufferSize, 0, picture(7, 3)});
    }
    add({"NUL and bytes above 0x7F in the statements",
         [] {
             return tinyRasterAfter(crlf(std::string("%\0\x80\xFF", 4)) +
                                    crlf(std::string("/junk \x01\xFE\0 def", 13)));
         },
         ZvStatusOk, ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, kTinyPixels});

    // -- Definitions.
    const auto number = [](int i) { return std::to_string(i + 1); };
    add({"501 definitions, the raster's names among the first 500",
         [number] { return tinyRasterAfter(definitions("d", 501, number)); }, ZvStatusOk,
         ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, kTinyPixels});
    add({"the 501st definition is not stored",
         [number] {
             return header() + definitions("d", 501, number) + crlf("/picstr 1 string def") +
                    imageStatement("d500", "1", "8") + crlf("00");
         },
         ZvStatusNotRecognised, kNotLoaded});
    add({"10 000 definitions",
         [number] { return tinyRasterAfter(definitions("d", 10000, number)); }, ZvStatusOk,
         ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, kTinyPixels});
    add({"a definition whose value is its own name",
         [] {
             return header() + crlf("/w w def") + crlf("/picstr 1 string def") +
                    imageStatement("w", "1", "8") + crlf("00");
         },
         ZvStatusNotRecognised, kNotLoaded});
    add({"a two-name cycle",
         [] {
             return header() + crlf("/a b def") + crlf("/b a def") + crlf("/picstr 1 string def") +
                    imageStatement("a", "1", "8") + crlf("00");
         },
         ZvStatusNotRecognised, kNotLoaded});
    add({"a 500-name cycle",
         [] {
             return header() +
                    definitions("n", 500,
                                [](int i) { return "n" + std::to_string((i + 1) % 500); }) +
                    imageStatement("n0", "1", "8") + crlf("00");
         },
         ZvStatusNotRecognised, kNotLoaded});
    add({"a procedure whose body ends with its own name",
         [] { return tinyRasterAfter(crlf("/p {1 2 p} def") + crlf("p")); }, ZvStatusNotRecognised,
         kNotLoaded});
    add({"doubling definitions a0 to a30, each called on many lines",
         [] {
             std::string lines = crlf("/a0 {1 2} def");
             for (int i = 1; i <= 30; ++i) {
                 const std::string previous = "a" + std::to_string(i - 1);
                 std::string line = "/a" + std::to_string(i);
                 line += " {" + previous;
                 line += " " + previous;
                 line += "} def";
                 lines += crlf(line);
             }
             return tinyRasterAfter(lines + repeated(crlf("a30"), 2000));
         },
         ZvStatusOk, ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, kTinyPixels});
    for (const std::size_t length : {99u, 100u, 10000u}) {
        add({"a name of " + std::to_string(length) + " characters for the width",
             [length] {
                 const std::string name(length, 'w');
                 return header() + crlf("/" + name + " 2 def") + crlf("/picstr 2 string def") +
                        imageStatement(name, "1", "8") + crlf("A007");
             },
             length < 100 ? ZvStatusOk : ZvStatusNotRecognised,
             length < 100 ? ZvStatusOk : kNotLoaded, zvtest::LoadHost::kDefaultReadBufferSize, 0,
             length < 100 ? std::optional<Bytes>(kTinyPixels) : std::nullopt});
    }
    add({"a shorthand name of 11 characters",
         [] {
             return tinyRasterAfter(crlf("/qwertyuiopa {bind def} bind def") +
                                    crlf("/x {1 2 add} qwertyuiopa"));
         },
         ZvStatusOk, ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, kTinyPixels});
    add({"a shorthand name of 12 characters makes no shorthand",
         [] {
             return tinyRasterAfter(crlf("/qwertyuiopas {bind def} bind def") +
                                    crlf("/x {1 2 add} qwertyuiopas"));
         },
         ZvStatusNotRecognised, kNotLoaded});

    // -- Sizes and depths.
    add({"width 0, and 0 in the matrix", [] { return raster("0", "1", "8", crlf("00")); },
         ZvStatusNotRecognised, kNotLoaded});
    add({"height 0, and 0 in the matrix", [] { return raster("1", "0", "8", crlf("00")); },
         ZvStatusNotRecognised, kNotLoaded});
    add({"width and height 1", [] { return raster("1", "1", "8", crlf("5A")); }, ZvStatusOk,
         ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, Bytes{0x5A}});
    add({"width 2147483647", [] { return raster("2147483647", "1", "8", crlf("00")); }, ZvStatusOk,
         ZvStatusUnsupported});
    add({"height 2147483647 with a few bytes of samples",
         [] { return raster("3", "2147483647", "8", crlf("000102") + crlf("030405")); }, ZvStatusOk,
         ZvStatusTruncated});
    add({"width of 20 digits that wraps to 1661992959",
         [] { return raster("99999999999999999999", "1", "8", crlf("00")); }, ZvStatusOk,
         ZvStatusUnsupported});
    add({"width of 20 digits that wraps below -1",
         [] { return raster("12345678901234567890", "1", "8", crlf("00")); }, ZvStatusNotRecognised,
         kNotLoaded});
    add({"width of 20 digits that wraps to 1",
         [] { return raster("18446744073709551617", "1", "8", crlf("5A")); }, ZvStatusOk,
         ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, Bytes{0x5A}});
    add({"depth 0", [] { return raster("1", "1", "0", crlf("00")); }, ZvStatusNotRecognised,
         kNotLoaded});
    for (const char* depth : {"2", "3", "12", "16", "64", "255"}) {
        add({std::string("depth ") + depth, [depth] { return raster("4", "1", depth, crlf("00")); },
             ZvStatusOk, ZvStatusUnsupported});
    }
    add({"colorimage with four components",
         [] { return colourRaster("1", "1", '4', crlf("01020304")); }, ZvStatusOk, ZvStatusOk,
         zvtest::LoadHost::kDefaultReadBufferSize, 0, Bytes{1, 2, 3, 4}});
    // A count that is not 1, 3 or 4 is no raster: no depth, size or row
    // buffer is made from it.
    add({"colorimage with nine components", [] { return colourRaster("1", "1", '9', crlf("00")); },
         ZvStatusNotRecognised, kNotLoaded});
    add({"100000 x 100000 at 24 bits with a few bytes of samples",
         [] { return colourRaster("100000", "100000", '3', crlf("FFFFFF000000")); }, ZvStatusOk,
         ZvStatusTruncated});

    // -- Sample text.
    add({"too few digits at the end of the file",
         [] { return raster("2", "2", "8", crlf("A0B0C0")); }, ZvStatusOk, ZvStatusTruncated});
    add({"an odd number of digits", [] { return raster("1", "1", "8", "A"); }, ZvStatusOk,
         ZvStatusTruncated});
    add({"lowercase digits", [] { return raster("2", "1", "8", crlf("a0ff")); }, ZvStatusOk,
         ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, Bytes{0xA0, 0xFF}});
    add({"other bytes take a digit's place as 0",
         [] { return raster("3", "1", "8", std::string("G0\t1\0\xFF", 6)); }, ZvStatusOk,
         ZvStatusOk, zvtest::LoadHost::kDefaultReadBufferSize, 0, Bytes{0x00, 0x01, 0x00}});
    add({"read buffer of 1 byte", [] { return savedFile(61, 2); }, ZvStatusOk, ZvStatusOk, 1, 0,
         picture(61, 2)});
    add({"read buffer of 0 bytes", [] { return savedFile(7, 3); }, ZvStatusOk, ZvStatusUnsupported,
         0});

    // -- Files the fuzzers found, as they were minimised: TIFF previews, each
    // loaded as one even when fltInfo refused it, whose load fails.
    const auto addFoundTiff = [&add](const char* name, const char* file, int32_t info) {
        add({name,
             [file] { return zvtest::readBytes(zvtest::fixturePath(std::string("bad/") + file)); },
             info, kFails, zvtest::LoadHost::kDefaultReadBufferSize, EpsFormatTiffPreview});
    };
    // Decoded on through strips that fail, its 12202 x 26992 pixels took a
    // minute; the load now stops at the first strip that does not decode,
    // and the pixel limit refuses so many pixels before that.
    addFoundTiff("TIFF preview declaring 12202 x 26992 pixels in 626 bytes",
                 "tiff-huge-picture-in-626-bytes.eps", kEither);
    // The hand-written reader the 32-bit builds once had sized a 654 MB row
    // buffer by the declared width before a strip of a few bytes could unpack
    // into a single row; kept for libtiff, which replaced it.
    addFoundTiff("PackBits TIFF preview whose rows are wider than its strip could unpack",
                 "tiff-packbits-row-wider-than-its-strip.eps", kEither);
    // The libtiff filter sized a row of 402 MB by the declared width; a row
    // larger than libtiff may allocate for itself is now refused at once.
    addFoundTiff("TIFF preview whose row is larger than libtiff allocates",
                 "tiff-row-wider-than-libtiff-allocates.eps", kEither);
    // A section length of 553 MB let that reader take a strip beyond the
    // file's end as present and size a 402 MB row by it; kept likewise.
    addFoundTiff("TIFF strip past the end of a file whose section claims 553 MB",
                 "tiff-strip-past-the-end-of-a-long-section.eps", kEither);
    // 307200 tiles of a declared 10240 x 7680 picture in 729 bytes: the
    // table has five offsets, libtiff puts the rest at offset 0 and read the
    // header again for each of them, past the fuzzer's second. A piece at
    // offset 0, or a table shorter than the picture's pieces, is now refused.
    addFoundTiff("TIFF preview whose tiles have no offsets",
                 "tiff-tiles-without-offsets-read-the-header.eps", ZvStatusNotRecognised);
    // A section that claims 540 bytes where the file holds 189 of them: the
    // system's imaging component, which the Windows build once decoded with,
    // made no reader of the directory, and its query language dereferenced
    // the missing reader, ending the process. Kept for libtiff.
    addFoundTiff("TIFF directory whose metadata reader the system could not make",
                 "tiff-directory-reader-left-unmade.eps", ZvStatusNotRecognised);

    return rows;
}

class BadInputs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(siblings_.bound());
        zvtest::resetHeap();
        // A first preview call makes this thread's record; it is not a leak.
        zvtest::LoadHost warmUp;
        ASSERT_EQ(warmUp.info(zvtest::fixturePath("previews/wmf-gray8.eps")), ZvStatusOk);
        blocks_ = zvtest::liveBlocks();
        handles_ = coreOpenHandleCount();
    }

    void check(const BadInput& row, const std::string& path) {
        SCOPED_TRACE(row.name);
        std::optional<Bytes> pixels = row.pixels;
        if (row.undamaged != nullptr) {
            zvtest::LoadHost clean;
            ASSERT_EQ(clean.infoAndLoad(zvtest::fixturePath(row.undamaged)), ZvStatusOk);
            pixels = clean.pixels();
        }
        const auto size = static_cast<long>(std::filesystem::file_size(path));
        const long bound = row.maxWork != 0 ? row.maxWork : kWorkPerByte * size + kWorkPerFile;
        zvtest::KernelProbe probe;
        // A walk that would never end runs out of file past the bound.
        probe.failReadsAfter(bound);
        zvtest::LoadHost host(row.readBufferSize);
        host.failRow(static_cast<int32_t>(bound), kOverBudget);
        const int32_t info = host.info(path);
        if (row.info == kEither) {
            EXPECT_TRUE(info == ZvStatusOk || info == ZvStatusNotRecognised) << info;
        } else {
            EXPECT_EQ(info, row.info);
        }

        int32_t load = kNotLoaded;
        if (info == ZvStatusOk || row.forcedFormat != 0) {
            if (info != ZvStatusOk) host.fileInfo().format = row.forcedFormat;
            host.setRecordBytes(pixels.has_value());
            load = host.load(path);
        }
        if (row.load == kFails) {
            EXPECT_LT(load, ZvStatusOk);
        } else if (row.load == kEither) {
            EXPECT_LE(load, ZvStatusOk);
        } else {
            EXPECT_EQ(load, row.load);
        }
        if (pixels && load == ZvStatusOk) {
            EXPECT_EQ(host.pixels(), *pixels);
        }

        const long rows = static_cast<long>(host.rows().size());
        EXPECT_LE(probe.calls().total() + rows, bound)
            << probe.calls().total() << " kernel calls and " << rows << " rows for " << size
            << " bytes";
        EXPECT_EQ(zvtest::liveBlocks(), blocks_) << "module blocks leaked";
        EXPECT_EQ(coreOpenHandleCount(), handles_) << "files left open";
        EXPECT_TRUE(probe.inForce()) << "the routines in force were not put back";
    }

    zvtest::BoundSiblings siblings_;
    long blocks_ = 0;
    int32_t handles_ = 0;
};

TEST_F(BadInputs, EachEndsWithItsStatusInBoundedWork) {
    for (const BadInput& row : badInputs()) {
        const std::string path = zvtest::scratchPath("bad.eps");
        zvtest::writeBytes(path, row.bytes());
        check(row, path);
        std::filesystem::remove(path);
    }
}

// The kernel's bitmap allocation for a picture far larger than memory fails
// and is recorded in the bitmap; the load still ends with a status.
TEST_F(BadInputs, PictureLargerThanMemoryIsNotAllocated) {
    const std::string path = zvtest::scratchPath("huge.eps");
    zvtest::writeBytes(path, colourRaster("100000", "100000", '3', crlf("FFFFFF000000")));
    zvtest::LoadHost host;
    ASSERT_EQ(host.info(path), ZvStatusOk);
    EXPECT_EQ(host.fileInfo().bitsPerPixel, 24);
    EXPECT_EQ(host.load(path), ZvStatusTruncated);
    // Copies: the record is packed, and its pointer field is not aligned.
    const int32_t allocStatus = host.bitmap().allocStatus;
    const uint8_t* bits = host.bitmap().bits;
    EXPECT_EQ(allocStatus, -1);
    EXPECT_EQ(bits, nullptr);
}

}  // namespace
