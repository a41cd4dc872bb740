#include "preview_info.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <zvfeps/eps_binary_header.h>

namespace zveps {

namespace {

// Bytes looked at for the header comments at the section's start, and for a
// deferred box near its end. Real comment blocks take a few hundred bytes;
// the bound keeps a section of gigabytes, or a header that lies about its
// length, from being read whole.
constexpr std::size_t kScanLimit = std::size_t{64} * 1024;
constexpr std::string_view kBoxComment = "%%BoundingBox:";
constexpr std::string_view kEndComments = "%%EndComments";
constexpr std::string_view kAtEnd = "(atend)";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Up to count bytes from offset; fewer where the file ends first, which a
// header may well claim past.
std::string readAt(std::FILE* file, uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return {};
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    return bytes;
}

// Lines end with CR, LF or CR LF.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A header comment is "%" and a character that is neither blank nor a line
// end; any other line ends the comments, as %%EndComments does.
bool isHeaderComment(std::string_view line) {
    return line.size() >= 2 && line[0] == '%' && !isBlank(line[1]);
}

enum class BoxValue { Numbers, AtEnd, Unreadable };

// The value of a %%BoundingBox comment line: four numbers, or "(atend)".
// Numbers are read without the locale, which could make a comma the point.
BoxValue parseBox(std::string_view line, BoundingBox& box) {
    std::string_view rest = trimmed(line.substr(kBoxComment.size()));
    if (rest == kAtEnd) return BoxValue::AtEnd;
    double values[4] = {};
    for (double& value : values) {
        rest = trimmed(rest);
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc() || !std::isfinite(value)) return BoxValue::Unreadable;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (!rest.empty() && !isBlank(rest.front())) return BoxValue::Unreadable;
    }
    if (!trimmed(rest).empty()) return BoxValue::Unreadable;
    box = {values[0], values[1], values[2], values[3]};
    return BoxValue::Numbers;
}

bool isBoxComment(std::string_view line) {
    return line.substr(0, kBoxComment.size()) == kBoxComment;
}

}  // namespace

std::optional<BinaryHeader> parseBinaryHeader(const unsigned char* bytes) {
    if (epsHeaderField(bytes, 0) != EPS_BINARY_HEADER_MAGIC) return std::nullopt;
    BinaryHeader header;
    header.postScriptOffset = epsHeaderField(bytes, EPS_HEADER_POSTSCRIPT_OFFSET);
    header.postScriptLength = epsHeaderField(bytes, EPS_HEADER_POSTSCRIPT_LENGTH);
    header.wmfOffset = epsHeaderField(bytes, EPS_HEADER_WMF_OFFSET);
    header.wmfLength = epsHeaderField(bytes, EPS_HEADER_WMF_LENGTH);
    header.tiffOffset = epsHeaderField(bytes, EPS_HEADER_TIFF_OFFSET);
    header.tiffLength = epsHeaderField(bytes, EPS_HEADER_TIFF_LENGTH);
    return header;
}

HeaderProbe probeBinaryHeader(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) return {};
    unsigned char bytes[EPS_BINARY_HEADER_SIZE];
    if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return {true, {}};
    return {true, parseBinaryHeader(bytes)};
}

std::optional<BoundingBox> findBoundingBox(const std::string& path, const BinaryHeader& header,
                                           bool blankLinesEnd) {
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    // A section the header claims past the end of the file ends with the
    // file, so that a deferred box is looked for among bytes that exist.
    if (fseeko(file.get(), 0, SEEK_END) != 0) return std::nullopt;
    const off_t fileSize = ftello(file.get());
    if (fileSize < 0) return std::nullopt;
    const uint64_t start = header.postScriptOffset;
    const uint64_t size = static_cast<uint64_t>(fileSize);
    if (start >= size) return std::nullopt;
    const uint64_t length = std::min<uint64_t>(header.postScriptLength, size - start);

    const std::string head =
        readAt(file.get(), start, static_cast<std::size_t>(std::min<uint64_t>(length, kScanLimit)));
    bool deferred = false;
    const std::vector<std::string_view> headLines = linesOf(head);
    for (std::size_t i = 0; i < headLines.size(); ++i) {
        const std::string_view line = headLines[i];
        // The first line is the version comment, "%!PS-Adobe-3.0 EPSF-3.0".
        if (i > 0 && !blankLinesEnd && trimmed(line).empty()) continue;
        if (i > 0 &&
            (!isHeaderComment(line) || line.substr(0, kEndComments.size()) == kEndComments))
            break;
        if (!isBoxComment(line)) continue;
        BoundingBox box;
        switch (parseBox(line, box)) {
            case BoxValue::Numbers:
                return box;
            case BoxValue::AtEnd:
                deferred = true;
                break;
            case BoxValue::Unreadable:
                return std::nullopt;
        }
        break;
    }
    if (!deferred) return std::nullopt;

    // A deferred box stands in the trailer: the last one in the section wins.
    const uint64_t tailLength = std::min<uint64_t>(length, kScanLimit);
    const std::string tail =
        readAt(file.get(), start + length - tailLength, static_cast<std::size_t>(tailLength));
    std::optional<BoundingBox> found;
    for (const std::string_view line : linesOf(tail)) {
        BoundingBox box;
        if (isBoxComment(line) && parseBox(line, box) == BoxValue::Numbers) found = box;
    }
    return found;
}

std::optional<PreviewScale> previewScale(const BoundingBox& box, int32_t pixelWidth,
                                         int32_t pixelHeight) {
    if (!(box.width() > 0) || !(box.height() > 0)) return std::nullopt;
    PreviewScale scale{pixelWidth / box.width(), pixelHeight / box.height()};
    // A box of a tiny fraction of a point can make the scale overflow.
    if (!std::isfinite(scale.dpiX()) || !std::isfinite(scale.dpiY())) return std::nullopt;
    return scale;
}

const char* previewKind(int32_t format) {
    switch (format) {
        case EpsFormatTiffPreview:
            return "TIFF";
        case EpsFormatWmfPreview:
            return "WMF";
        default:
            return nullptr;
    }
}

Section previewSection(const BinaryHeader& header, int32_t format) {
    if (format == EpsFormatWmfPreview) return {header.wmfOffset, header.wmfLength};
    return {header.tiffOffset, header.tiffLength};
}

}  // namespace zveps
