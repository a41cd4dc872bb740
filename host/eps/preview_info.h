// What the host itself reads of a binary-header EPS file, beside what the
// module tells it: the 30-byte header's sections, and the bounding box of the
// PostScript section, against which a preview's pixels are measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zvfeps/host_records.h>

namespace zveps {

// The sections the binary header names, as offset and length in bytes.
struct BinaryHeader {
    uint32_t postScriptOffset = 0;
    uint32_t postScriptLength = 0;
    uint32_t wmfOffset = 0;
    uint32_t wmfLength = 0;
    uint32_t tiffOffset = 0;
    uint32_t tiffLength = 0;
};

// The header in the first 30 bytes of a file, however they were read;
// empty when they do not begin with the binary-header magic.
std::optional<BinaryHeader> parseBinaryHeader(const unsigned char* bytes);

// The header at the start of path; empty when the file cannot be opened,
// does not begin with the binary-header magic, or is shorter than the header.
struct HeaderProbe {
    bool opened = false;
    std::optional<BinaryHeader> header;
};
HeaderProbe probeBinaryHeader(const std::string& path);
inline std::optional<BinaryHeader> readBinaryHeader(const std::string& path) {
    return probeBinaryHeader(path).header;
}

// A %%BoundingBox comment: lower left and upper right corners in points.
struct BoundingBox {
    double llx = 0;
    double lly = 0;
    double urx = 0;
    double ury = 0;
    double width() const { return urx - llx; }
    double height() const { return ury - lly; }
};

// The bounding box of the PostScript section that header names: the first
// %%BoundingBox comment among the section's header comments, or, when that
// one says (atend), the last one near the section's end. Empty when there is
// none, or when it does not hold four numbers. Header lines that are blank
// end the comments, as a reader that follows the conventions takes them;
// with blankLinesEnd false they are passed over, as some producers write
// them, so that a way forward still finds the box.
std::optional<BoundingBox> findBoundingBox(const std::string& path, const BinaryHeader& header,
                                           bool blankLinesEnd = true);

// How a preview relates to the bounding box.
struct PreviewScale {
    double pixelsPerPointX = 0;
    double pixelsPerPointY = 0;
    double dpiX() const { return pixelsPerPointX * kPointsPerInch; }
    double dpiY() const { return pixelsPerPointY * kPointsPerInch; }
    static constexpr double kPointsPerInch = 72;
};

// Pixels per point in each direction; empty for a box with no area, which
// no number of pixels can cover at a finite scale.
std::optional<PreviewScale> previewScale(const BoundingBox& box, int32_t pixelWidth,
                                         int32_t pixelHeight);

// "TIFF" for format 63, "WMF" for 64, null for any other.
const char* previewKind(int32_t format);

// The section a preview format was read from.
struct Section {
    uint32_t offset;
    uint32_t length;
};
Section previewSection(const BinaryHeader& header, int32_t format);

}  // namespace zveps
