#include "wmf_picture.h"

#include <algorithm>
#include <cstdlib>

namespace zv::wmf {

namespace {

using sibling::ReadResult;

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr Size64 kPlaceableHeaderSize = 22;
constexpr Size64 kMetafileHeaderSize = 18;
constexpr uint16_t kMetafileHeaderWords = 9;
constexpr uint16_t kMemoryMetafile = 1;
constexpr uint16_t kDiskMetafile = 2;
constexpr uint16_t kMetafileVersion1 = 0x0100;
constexpr uint16_t kMetafileVersion3 = 0x0300;

// Every record starts with its size in 16-bit words and its function.
constexpr Size64 kRecordHeaderSize = 6;
constexpr uint32_t kSmallestRecordWords = 3;
constexpr uint16_t kFunctionEnd = 0x0000;
constexpr uint16_t kFunctionStretchDib = 0x0F43;
constexpr uint16_t kFunctionDibStretchBlt = 0x0B41;
// Parameters before the bitmap: StretchDIBits has a raster operation, the
// colour usage and eight coordinates; DIBStretchBlt has no colour usage.
constexpr Size64 kStretchDibParameters = 4 + 2 + 8 * 2;
constexpr Size64 kDibStretchBltParameters = 4 + 8 * 2;
constexpr uint16_t kColourUsageRgb = 0;

// BITMAPINFOHEADER and the larger headers that begin with it.
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLargestInfoHeaderSize = 124;
constexpr uint32_t kUncompressed = 0;  // BI_RGB
constexpr uint32_t kColourEntrySize = 4;
constexpr uint32_t kMaxColours = 256;
// Bands one picture may have: far more than any tool writes (epstool's
// bands hold about 64 KB each), few enough that a file of many tiny bitmap
// records cannot make the band list large.
constexpr int32_t kMaxBands = 65536;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
int32_t statusOf(ReadResult result) {
    return result == ReadResult::Short ? ZvStatusTruncated : ZvStatusBadPreview;
}

// A bitmap record: where its rows go, and its bitmap.
struct BandRecord {
    int16_t sourceHeight = 0;
    int16_t sourceWidth = 0;
    int16_t sourceY = 0;
    int16_t sourceX = 0;
    int16_t destinationHeight = 0;
    int16_t destinationWidth = 0;
    int16_t destinationY = 0;
    int16_t destinationX = 0;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t bitsPerPixel = 0;
    bool topDown = false;
    Size64 tableOffset = 0;
    int32_t colours = 0;
    Size64 pixelsOffset = 0;
    Size64 stride = 0;

    // Draws its whole bitmap unstretched, as a band of a larger picture does.
    bool unstretched() const {
        return sourceX == 0 && sourceY == 0 && sourceWidth == width && sourceHeight == rows &&
               destinationWidth == width && destinationHeight == rows;
    }
};

// Reads the bitmap whose header starts at dib; nothing of it may lie at or
// beyond recordEnd.
int32_t readBitmap(KernelFile& file, Size64 dib, Size64 recordEnd, BandRecord& band) {
    uint8_t header[kInfoHeaderSize];
    if (dib > recordEnd || kInfoHeaderSize > recordEnd - dib) return ZvStatusBadPreview;
    const ReadResult result = file.read(dib, header, kInfoHeaderSize);
    if (result != ReadResult::Ok) return statusOf(result);

    const uint32_t headerSize = u32(header);
    const auto width = static_cast<int32_t>(u32(header + 4));
    const auto storedHeight = static_cast<int32_t>(u32(header + 8));
    const uint16_t planes = u16(header + 12);
    const uint16_t bitCount = u16(header + 14);
    const uint32_t compression = u32(header + 16);
    const uint32_t coloursUsed = u32(header + 32);

    if (headerSize < kInfoHeaderSize || headerSize > kLargestInfoHeaderSize) {
        return ZvStatusUnsupported;
    }
    if (planes != 1 || width <= 0 || storedHeight == 0 || storedHeight == INT32_MIN) {
        return ZvStatusBadPreview;
    }
    if (compression != kUncompressed) return ZvStatusUnsupported;
    const int32_t rows = storedHeight < 0 ? -storedHeight : storedHeight;
    if (!sibling::fitsHost(width, rows, bitCount)) return ZvStatusUnsupported;

    // A bitmap of up to 8 bits has a colour table, all of it by default; one
    // of 24 bits may carry an unused table that the pixels follow.
    Size64 colours = coloursUsed;
    if (bitCount <= 8) {
        if (colours == 0) colours = Size64{1} << bitCount;
        if (colours > kMaxColours) return ZvStatusBadPreview;
    }
    const Size64 tableOffset = dib + headerSize;
    const Size64 pixelsOffset = tableOffset + colours * kColourEntrySize;
    const Size64 stride = zvHostStride(static_cast<Size64>(width), bitCount);
    // fitsHost bounds stride times rows to 32 bits.
    const Size64 pixelBytes = stride * static_cast<Size64>(rows);
    if (pixelsOffset > recordEnd || pixelBytes > recordEnd - pixelsOffset) {
        return ZvStatusBadPreview;
    }

    band.width = width;
    band.rows = rows;
    band.bitsPerPixel = bitCount;
    band.topDown = storedHeight < 0;
    band.tableOffset = tableOffset;
    band.colours = bitCount <= 8 ? static_cast<int32_t>(colours) : 0;
    band.pixelsOffset = pixelsOffset;
    band.stride = stride;
    return ZvStatusOk;
}

// Reads a StretchDIBits or DIBStretchBlt record of the given length.
int32_t readBand(KernelFile& file, Size64 record, uint16_t function, Size64 bytes,
                 BandRecord& band) {
    const Size64 parameters =
        function == kFunctionStretchDib ? kStretchDibParameters : kDibStretchBltParameters;
    if (bytes < kRecordHeaderSize + parameters) return ZvStatusBadPreview;
    uint8_t values[kStretchDibParameters];
    const ReadResult result = file.read(record + kRecordHeaderSize, values, parameters);
    if (result != ReadResult::Ok) return statusOf(result);
    // After the 4-byte raster operation, StretchDIBits has the colour usage.
    const uint8_t* coordinates = values + 4;
    if (function == kFunctionStretchDib) {
        // Colours given as indexes into the playing device's palette cannot
        // be known from the file.
        if (u16(coordinates) != kColourUsageRgb) return ZvStatusUnsupported;
        coordinates += 2;
    }
    int16_t* fields[] = {&band.sourceHeight, &band.sourceWidth,       &band.sourceY,
                         &band.sourceX,      &band.destinationHeight, &band.destinationWidth,
                         &band.destinationY, &band.destinationX};
    for (int16_t* field : fields) {
        *field = static_cast<int16_t>(u16(coordinates));
        coordinates += 2;
    }
    return readBitmap(file, record + kRecordHeaderSize + parameters, record + bytes, band);
}

// The picture's first band sets its width, depth and colours; every other
// band must match them, draw its bitmap unstretched below the same left
// edge, and together the bands must stack without a gap or an overlap.
int32_t addBand(WmfPicture& picture, const BandRecord& band, const BandRecord& first) {
    if (picture.bandCount() == 0) {
        picture.width = band.width;
        picture.bitsPerPixel = band.bitsPerPixel;
        picture.stride = band.stride;
        picture.colourTableOffset = band.tableOffset;
        picture.colours = band.colours;
    } else if (band.width != picture.width || band.bitsPerPixel != picture.bitsPerPixel ||
               band.colours != picture.colours || !band.unstretched() || !first.unstretched() ||
               band.destinationX != first.destinationX) {
        return ZvStatusUnsupported;
    }
    if (picture.bandCount() == kMaxBands) return ZvStatusUnsupported;
    if (!picture.add({band.destinationY, band.pixelsOffset, band.rows, band.topDown})) {
        return ZvStatusNoMemory;
    }
    return ZvStatusOk;
}

int32_t stackBands(WmfPicture& picture) {
    picture.sortBands();
    const WmfBand* bands = picture.bands();
    int64_t height = 0;
    for (int32_t i = 0; i < picture.bandCount(); ++i) {
        if (i > 0 && bands[i].top != bands[i - 1].top + bands[i - 1].rows) {
            return ZvStatusUnsupported;
        }
        height += bands[i].rows;
    }
    if (!sibling::fitsHost(picture.width, height, picture.bitsPerPixel)) {
        return ZvStatusUnsupported;
    }
    picture.height = static_cast<int32_t>(height);
    return ZvStatusOk;
}

}  // namespace

int32_t locatePicture(KernelFile& file, WmfPicture& picture) {
    // The WMF section of a binary-header EPS file is a plain metafile, as
    // epstool writes it; a metafile file of its own usually carries the
    // placeable header before it.
    uint8_t key[4];
    ReadResult result = file.read(0, key, sizeof key);
    if (result != ReadResult::Ok) return statusOf(result);
    // The placeable header's checksum is not checked: tools that add
    // previews do not all compute it the same way.
    const Size64 start = u32(key) == kPlaceableKey ? kPlaceableHeaderSize : 0;
    uint8_t header[kMetafileHeaderSize];
    result = file.read(start, header, sizeof header);
    if (result != ReadResult::Ok) return statusOf(result);
    const uint16_t type = u16(header);
    const uint16_t version = u16(header + 4);
    if ((type != kMemoryMetafile && type != kDiskMetafile) ||
        u16(header + 2) != kMetafileHeaderWords ||
        (version != kMetafileVersion1 && version != kMetafileVersion3)) {
        return ZvStatusBadPreview;
    }

    // Each record is at least 6 bytes long, so the walk ends within the file.
    Size64 record = start + kMetafileHeaderSize;
    BandRecord first;
    while (file.size() - record >= kRecordHeaderSize) {
        uint8_t recordHeader[kRecordHeaderSize];
        result = file.read(record, recordHeader, kRecordHeaderSize);
        if (result != ReadResult::Ok) return statusOf(result);
        const uint32_t words = u32(recordHeader);
        const uint16_t function = u16(recordHeader + 4);
        const Size64 bytes = Size64{words} * 2;
        if (words < kSmallestRecordWords || bytes > file.size() - record) {
            return ZvStatusBadPreview;
        }
        if (function == kFunctionEnd) break;

        // The forms of these records without a bitmap are exactly their
        // parameters long: the high byte of the function is their count.
        const Size64 bare = (Size64{function} >> 8) * 2 + kRecordHeaderSize;
        if ((function == kFunctionStretchDib || function == kFunctionDibStretchBlt) &&
            bytes > bare) {
            BandRecord band;
            int32_t status = readBand(file, record, function, bytes, band);
            if (status != ZvStatusOk) return status;
            if (picture.bandCount() == 0) first = band;
            status = addBand(picture, band, first);
            if (status != ZvStatusOk) return status;
        }
        record += bytes;
    }
    // A metafile that draws without a bitmap is not one this filter reads.
    if (picture.bandCount() == 0) return ZvStatusUnsupported;
    return stackBands(picture);
}

WmfPicture::~WmfPicture() { std::free(bands_); }

bool WmfPicture::add(const WmfBand& band) {
    if (bandCount_ == capacity_) {
        const int32_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        auto* grown = static_cast<WmfBand*>(
            std::realloc(bands_, static_cast<size_t>(capacity) * sizeof(WmfBand)));
        if (grown == nullptr) return false;
        bands_ = grown;
        capacity_ = capacity;
    }
    bands_[bandCount_++] = band;
    return true;
}

void WmfPicture::sortBands() {
    std::sort(bands_, bands_ + bandCount_,
              [](const WmfBand& a, const WmfBand& b) { return a.top < b.top; });
}

}  // namespace zv::wmf
