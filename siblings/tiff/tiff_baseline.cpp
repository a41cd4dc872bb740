// The baseline TIFF reader, for builds without libtiff: the first image of a
// stripped TIFF in either byte order, 1, 4 or 8-bit grey or palette, or
// 8-bit red, green, blue, uncompressed or PackBits. Everything it reads is
// located by offsets and counts in the file itself, so each of them is
// checked against the file's size before it is used.
#include <cstring>

#include "tiff_reader.h"

namespace zv::tiff {

namespace {

using sibling::HeapBlock;
using sibling::Palette;
using sibling::ReadResult;

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagFillOrder = 266;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagPlanarConfig = 284;
constexpr uint16_t kTagColorMap = 320;
constexpr uint16_t kTagTileWidth = 322;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagSampleFormat = 339;

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

constexpr uint16_t kTiffMagic = 42;
constexpr Size64 kHeaderSize = 8;
constexpr Size64 kEntrySize = 12;
constexpr uint16_t kPlanarContiguous = 1;
constexpr uint16_t kFillOrderHighBitFirst = 1;
constexpr uint16_t kSampleFormatUnsigned = 1;
// Compressed strip bytes taken from the kernel at a time: the reader's
// memory stays the same whatever a strip's size.
constexpr Size64 kChunkSize = Size64{64} * 1024;
// Bytes of a tag's values read at a time.
constexpr Size64 kValueWindow = 4096;
// The most bytes PackBits makes of one byte of a strip: a two-byte run gives
// 128.
constexpr Size64 kPackBitsMostPerByte = 64;

int32_t statusOf(ReadResult result) {
    return result == ReadResult::Short ? ZvStatusTruncated : ZvStatusBadPreview;
}

struct ByteOrder {
    bool bigEndian = false;

    uint16_t u16(const uint8_t* p) const {
        return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                         : static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t u32(const uint8_t* p) const {
        return bigEndian
                   ? (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                         (static_cast<uint32_t>(p[2]) << 8) | p[3]
                   : p[0] | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
};

// One tag's values: held in the entry itself when they fit its four bytes,
// otherwise at an offset that parsing has checked to lie inside the file.
struct Values {
    bool present = false;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t inlined[4] = {};
    Size64 offset = 0;  // 0: the values are inlined

    static Size64 width(uint16_t type) {
        return type == kTypeByte ? 1 : type == kTypeShort ? 2 : type == kTypeLong ? 4 : 0;
    }
    bool numeric() const { return width(type) != 0; }

    int32_t read(KernelFile& file, ByteOrder order, uint32_t index, uint32_t& value) const {
        if (!present || !numeric() || index >= count) return ZvStatusBadPreview;
        const Size64 size = width(type);
        const uint8_t* bytes = nullptr;
        if (offset == 0) {
            bytes = inlined + index * size;
        } else {
            const Size64 at = index * size;
            if (at < windowStart || at + size > windowStart + windowLength) {
                // Parsing checked that all count values lie inside the file.
                Size64 length = count * size - at;
                if (length > kValueWindow) length = kValueWindow;
                const ReadResult result = file.read(offset + at, window, length);
                if (result != ReadResult::Ok) return statusOf(result);
                windowStart = at;
                windowLength = length;
            }
            bytes = window + (at - windowStart);
        }
        value = type == kTypeByte    ? bytes[0]
                : type == kTypeShort ? order.u16(bytes)
                                     : order.u32(bytes);
        return ZvStatusOk;
    }

    // The values last read from the file, so that walking a strip table
    // costs one kernel read per window rather than one per strip. Only the
    // bytes a read filled (windowLength) are looked at, so the window is
    // left uncleared: cleared, every layout would start as a copy of a 24 KB
    // image kept in the DLL.
    mutable uint8_t window[kValueWindow];
    mutable Size64 windowStart = 0;
    mutable Size64 windowLength = 0;
};

struct Layout {
    ByteOrder order;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerSample = 1;
    uint32_t samplesPerPixel = 1;
    uint32_t compression = kCompressionNone;
    uint32_t photometric = 0;
    bool hasPhotometric = false;
    uint32_t planar = kPlanarContiguous;
    uint32_t fillOrder = kFillOrderHighBitFirst;
    uint32_t sampleFormat = kSampleFormatUnsigned;
    uint32_t rowsPerStrip = UINT32_MAX;
    bool tiled = false;
    Values bitsPerSampleValues;
    Values sampleFormatValues;
    Values stripOffsets;
    Values stripByteCounts;
    Values colorMap;

    // Derived once the tags are read.
    int32_t bitsPerPixel = 0;
    uint32_t strips = 0;
    Size64 rowBytes = 0;
};

int32_t readEntry(KernelFile& file, Layout& layout, const uint8_t* entry) {
    const ByteOrder order = layout.order;
    const uint16_t tag = order.u16(entry);
    Values* values = nullptr;
    uint32_t* scalar = nullptr;
    switch (tag) {
        case kTagImageWidth:
            scalar = &layout.width;
            break;
        case kTagImageLength:
            scalar = &layout.height;
            break;
        case kTagBitsPerSample:
            values = &layout.bitsPerSampleValues;
            break;
        case kTagCompression:
            scalar = &layout.compression;
            break;
        case kTagPhotometric:
            scalar = &layout.photometric;
            layout.hasPhotometric = true;
            break;
        case kTagFillOrder:
            scalar = &layout.fillOrder;
            break;
        case kTagStripOffsets:
            values = &layout.stripOffsets;
            break;
        case kTagSamplesPerPixel:
            scalar = &layout.samplesPerPixel;
            break;
        case kTagRowsPerStrip:
            scalar = &layout.rowsPerStrip;
            break;
        case kTagStripByteCounts:
            values = &layout.stripByteCounts;
            break;
        case kTagPlanarConfig:
            scalar = &layout.planar;
            break;
        case kTagColorMap:
            values = &layout.colorMap;
            break;
        case kTagSampleFormat:
            values = &layout.sampleFormatValues;
            break;
        case kTagTileWidth:
        case kTagTileOffsets:
            layout.tiled = true;
            return ZvStatusOk;
        default:
            return ZvStatusOk;  // a tag the reader has no use for
    }

    Values parsed;
    parsed.present = true;
    parsed.type = order.u16(entry + 2);
    parsed.count = order.u32(entry + 4);
    if (!parsed.numeric() || parsed.count == 0) return ZvStatusBadPreview;
    const Size64 bytes = Values::width(parsed.type) * parsed.count;
    if (bytes <= 4) {
        std::memcpy(parsed.inlined, entry + 8, 4);
    } else {
        parsed.offset = order.u32(entry + 8);
        // An offset of 0 would be the header itself: no tag's values live there.
        if (parsed.offset == 0 || parsed.offset > file.size() ||
            bytes > file.size() - parsed.offset) {
            return ZvStatusBadPreview;
        }
    }
    if (values != nullptr) {
        *values = parsed;
        return ZvStatusOk;
    }
    return parsed.read(file, order, 0, *scalar);
}

// Every sample of a pixel has the same size and kind, as all the layouts
// the reader knows require.
int32_t uniformSamples(KernelFile& file, Layout& layout) {
    if (layout.bitsPerSampleValues.present) {
        int32_t status =
            layout.bitsPerSampleValues.read(file, layout.order, 0, layout.bitsPerSample);
        if (status != ZvStatusOk) return status;
        for (uint32_t i = 1; i < layout.bitsPerSampleValues.count && i < layout.samplesPerPixel;
             ++i) {
            uint32_t bits = 0;
            status = layout.bitsPerSampleValues.read(file, layout.order, i, bits);
            if (status != ZvStatusOk) return status;
            if (bits != layout.bitsPerSample) return ZvStatusUnsupported;
        }
    }
    if (layout.sampleFormatValues.present) {
        const int32_t status =
            layout.sampleFormatValues.read(file, layout.order, 0, layout.sampleFormat);
        if (status != ZvStatusOk) return status;
    }
    return ZvStatusOk;
}

int32_t depthOf(const Layout& layout) {
    const uint32_t bits = layout.bitsPerSample;
    const bool paletteDepth = bits == 1 || bits == 4 || bits == 8;
    switch (layout.photometric) {
        case kPhotometricMinIsWhite:
        case kPhotometricMinIsBlack:
            return layout.samplesPerPixel == 1 && paletteDepth ? static_cast<int32_t>(bits) : 0;
        case kPhotometricPalette:
            if (layout.samplesPerPixel != 1 || !paletteDepth) return 0;
            // One 16-bit red, green and blue level for every sample value.
            if (!layout.colorMap.present || layout.colorMap.type != kTypeShort ||
                layout.colorMap.count != 3u << bits) {
                return 0;
            }
            return static_cast<int32_t>(bits);
        case kPhotometricRgb:
            return layout.samplesPerPixel == 3 && bits == 8 ? 24 : 0;
        default:
            return 0;
    }
}

int32_t parseLayout(KernelFile& file, Layout& layout) {
    uint8_t header[kHeaderSize];
    ReadResult result = file.read(0, header, kHeaderSize);
    if (result != ReadResult::Ok) return statusOf(result);
    if (header[0] == 'I' && header[1] == 'I') {
        layout.order.bigEndian = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        layout.order.bigEndian = true;
    } else {
        return ZvStatusBadPreview;
    }
    if (layout.order.u16(header + 2) != kTiffMagic) return ZvStatusBadPreview;

    const Size64 directory = layout.order.u32(header + 4);
    uint8_t countBytes[2];
    result = file.read(directory, countBytes, 2);
    if (result != ReadResult::Ok) return statusOf(result);
    const uint16_t entries = layout.order.u16(countBytes);
    if (entries * kEntrySize > file.size() - directory - 2) return ZvStatusBadPreview;

    for (uint16_t i = 0; i < entries; ++i) {
        uint8_t entry[kEntrySize];
        result = file.read(directory + 2 + i * kEntrySize, entry, kEntrySize);
        if (result != ReadResult::Ok) return statusOf(result);
        const int32_t status = readEntry(file, layout, entry);
        if (status != ZvStatusOk) return status;
    }

    int32_t status = uniformSamples(file, layout);
    if (status != ZvStatusOk) return status;
    // A palette image without its colour map is read as libtiff reads it:
    // 8-bit samples as grey (or red, green, blue when there are three),
    // anything smaller not at all.
    if (layout.hasPhotometric && layout.photometric == kPhotometricPalette &&
        !layout.colorMap.present) {
        if (layout.bitsPerSample < 8) return ZvStatusBadPreview;
        layout.photometric = layout.samplesPerPixel == 3 ? kPhotometricRgb : kPhotometricMinIsBlack;
    }
    if (layout.width == 0 || layout.height == 0 || !layout.stripOffsets.present ||
        layout.rowsPerStrip == 0) {
        return ZvStatusBadPreview;
    }

    if (!layout.hasPhotometric || layout.tiled || layout.fillOrder != kFillOrderHighBitFirst ||
        layout.sampleFormat != kSampleFormatUnsigned ||
        (layout.samplesPerPixel > 1 && layout.planar != kPlanarContiguous) ||
        (layout.compression != kCompressionNone && layout.compression != kCompressionPackBits)) {
        return ZvStatusUnsupported;
    }
    layout.bitsPerPixel = depthOf(layout);
    if (layout.bitsPerPixel == 0) return ZvStatusUnsupported;
    if (!sibling::fitsHost(layout.width, layout.height, layout.bitsPerPixel)) {
        return ZvStatusUnsupported;
    }

    if (layout.rowsPerStrip > layout.height) layout.rowsPerStrip = layout.height;
    layout.strips = (layout.height - 1) / layout.rowsPerStrip + 1;
    if (layout.stripOffsets.count < layout.strips) return ZvStatusBadPreview;
    if (layout.stripByteCounts.present) {
        if (layout.stripByteCounts.count < layout.strips) return ZvStatusBadPreview;
    } else if (layout.compression != kCompressionNone) {
        // Only uncompressed strips have a length that follows from the image.
        return ZvStatusBadPreview;
    }
    layout.rowBytes = zvPackedRowBytes(layout.width, static_cast<Size64>(layout.bitsPerPixel));
    return ZvStatusOk;
}

struct Strip {
    Size64 offset = 0;
    Size64 bytes = 0;
    uint32_t rows = 0;
};

// Locates a strip and checks that it lies inside the file.
int32_t locateStrip(KernelFile& file, const Layout& layout, uint32_t index, Strip& strip) {
    uint32_t value = 0;
    int32_t status = layout.stripOffsets.read(file, layout.order, index, value);
    if (status != ZvStatusOk) return status;
    strip.offset = value;
    strip.rows = layout.rowsPerStrip;
    const uint32_t rowsBefore = index * layout.rowsPerStrip;
    if (layout.height - rowsBefore < strip.rows) strip.rows = layout.height - rowsBefore;
    if (layout.stripByteCounts.present) {
        status = layout.stripByteCounts.read(file, layout.order, index, value);
        if (status != ZvStatusOk) return status;
        strip.bytes = value;
    } else {
        // rowBytes times height fits 32 bits, as fitsHost made sure.
        strip.bytes = layout.rowBytes * strip.rows;
    }
    if (strip.offset > file.size() || strip.bytes > file.size() - strip.offset) {
        return ZvStatusBadPreview;
    }
    return ZvStatusOk;
}

// Checks every strip once, before anything is sized by the picture: that
// its bytes are there and can hold all of its rows.
int32_t checkStrips(KernelFile& file, const Layout& layout) {
    for (uint32_t i = 0; i < layout.strips; ++i) {
        Strip strip;
        const int32_t status = locateStrip(file, layout, i, strip);
        if (status != ZvStatusOk) return status;
        // The size may be a section length that promises more than the file
        // holds: the strip's last byte must be there before the row buffer
        // is sized by the rows the strip claims.
        if (strip.bytes > 0) {
            uint8_t last = 0;
            const ReadResult result = file.read(strip.offset + strip.bytes - 1, &last, 1);
            if (result != ReadResult::Ok) return statusOf(result);
        }
        // rowBytes times height fits 32 bits, as fitsHost made sure.
        const Size64 needed = layout.rowBytes * strip.rows;
        if (layout.compression == kCompressionNone && strip.bytes < needed) {
            return ZvStatusBadPreview;
        }
        // A strip too small to unpack into its rows would still size the row
        // buffer by the declared width: a few bytes could ask for gigabytes.
        if (layout.compression == kCompressionPackBits &&
            strip.bytes * kPackBitsMostPerByte < needed) {
            return ZvStatusBadPreview;
        }
    }
    return ZvStatusOk;
}

// Decodes one strip's PackBits runs row by row. A run that would cross
// the end of a row is cut there, as libtiff's row decoder cuts it, so that
// both builds give a file that packs across rows the same rows.
class PackBitsRows {
public:
    PackBitsRows(KernelFile& file, uint8_t* chunk) : file_(file), chunk_(chunk) {}

    void start(const Strip& strip) {
        next_ = strip.offset;
        end_ = strip.offset + strip.bytes;
        chunkPosition_ = chunkLength_ = 0;
    }

    int32_t row(uint8_t* to, Size64 rowBytes) {
        Size64 filled = 0;
        Size64 literal = 0;
        while (filled < rowBytes) {
            if (literal > 0) {
                int32_t status = ensureByte();
                if (status != ZvStatusOk) return status;
                Size64 take = chunkLength_ - chunkPosition_;
                if (take > literal) take = literal;
                if (take > rowBytes - filled) take = rowBytes - filled;
                std::memcpy(to + filled, chunk_ + chunkPosition_, static_cast<size_t>(take));
                chunkPosition_ += take;
                filled += take;
                literal -= take;
                continue;
            }
            uint8_t header = 0;
            int32_t status = nextByte(header);
            if (status != ZvStatusOk) return status;
            if (header < 128) {
                literal = Size64{header} + 1;
            } else if (header > 128) {
                uint8_t value = 0;
                status = nextByte(value);
                if (status != ZvStatusOk) return status;
                Size64 repeat = 257 - Size64{header};
                if (repeat > rowBytes - filled) repeat = rowBytes - filled;
                std::memset(to + filled, value, static_cast<size_t>(repeat));
                filled += repeat;
            }
            // 128 is no operation.
        }
        return ZvStatusOk;
    }

private:
    int32_t ensureByte() {
        if (chunkPosition_ < chunkLength_) return ZvStatusOk;
        // A strip whose runs need more bytes than it has is damaged.
        if (next_ == end_) return ZvStatusBadPreview;
        Size64 take = end_ - next_;
        if (take > kChunkSize) take = kChunkSize;
        const ReadResult result = file_.read(next_, chunk_, take);
        if (result != ReadResult::Ok) return statusOf(result);
        next_ += take;
        chunkPosition_ = 0;
        chunkLength_ = take;
        return ZvStatusOk;
    }

    int32_t nextByte(uint8_t& value) {
        const int32_t status = ensureByte();
        if (status != ZvStatusOk) return status;
        value = chunk_[chunkPosition_++];
        return ZvStatusOk;
    }

    KernelFile& file_;
    uint8_t* chunk_;
    Size64 next_ = 0;
    Size64 end_ = 0;
    Size64 chunkPosition_ = 0;
    Size64 chunkLength_ = 0;
};

int32_t paletteOf(KernelFile& file, const Layout& layout, Palette& palette) {
    switch (layout.photometric) {
        case kPhotometricMinIsWhite:
            palette.grey(layout.bitsPerPixel, true);
            return ZvStatusOk;
        case kPhotometricMinIsBlack:
            palette.grey(layout.bitsPerPixel, false);
            return ZvStatusOk;
        case kPhotometricPalette:
            break;
        default:
            return ZvStatusOk;
    }
    // Red levels for every sample value, then green, then blue.
    const auto count = static_cast<int32_t>(layout.colorMap.count / 3);
    uint16_t levels[3][256];
    for (int32_t plane = 0; plane < 3; ++plane) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t level = 0;
            const int32_t status = layout.colorMap.read(
                file, layout.order, static_cast<uint32_t>(plane * count + i), level);
            if (status != ZvStatusOk) return status;
            levels[plane][i] = static_cast<uint16_t>(level);
        }
    }
    paletteFromColorMap(palette, levels[0], levels[1], levels[2], count);
    return ZvStatusOk;
}

}  // namespace

int32_t describeTiff(KernelFile& file, TiffPicture& picture) {
    Layout layout;
    int32_t status = parseLayout(file, layout);
    if (status != ZvStatusOk) return status;
    status = checkStrips(file, layout);
    if (status != ZvStatusOk) return status;
    picture.width = static_cast<int32_t>(layout.width);
    picture.height = static_cast<int32_t>(layout.height);
    picture.bitsPerPixel = layout.bitsPerPixel;
    picture.compression = static_cast<uint16_t>(layout.compression);
    return ZvStatusOk;
}

int32_t loadTiff(KernelFile& file, LoadRequest* request) {
    Layout layout;
    int32_t status = parseLayout(file, layout);
    if (status != ZvStatusOk) return status;
    // Every strip is checked before the host's bitmap is touched.
    status = checkStrips(file, layout);
    if (status != ZvStatusOk) return status;
    Palette palette;
    status = paletteOf(file, layout, palette);
    if (status != ZvStatusOk) return status;

    const auto width = static_cast<int32_t>(layout.width);
    const auto height = static_cast<int32_t>(layout.height);
    HeapBlock row;
    HeapBlock chunk;
    if (!row.allocate(zvHostStride(layout.width, static_cast<Size64>(layout.bitsPerPixel)))) {
        return ZvStatusNoMemory;
    }
    if (layout.compression == kCompressionPackBits && !chunk.allocate(kChunkSize)) {
        return ZvStatusNoMemory;
    }

    sibling::prepareBitmap(request->bitmap, width, height, layout.bitsPerPixel, palette);
    const sibling::RowSink sink(request, height);
    PackBitsRows packBits(file, chunk.data());
    int32_t rowIndex = 0;
    for (uint32_t i = 0; i < layout.strips; ++i) {
        Strip strip;
        status = locateStrip(file, layout, i, strip);
        if (status != ZvStatusOk) return status;
        packBits.start(strip);
        for (uint32_t r = 0; r < strip.rows; ++r, ++rowIndex) {
            if (layout.compression == kCompressionPackBits) {
                status = packBits.row(row.data(), layout.rowBytes);
            } else {
                const ReadResult result =
                    file.read(strip.offset + r * layout.rowBytes, row.data(), layout.rowBytes);
                status = result == ReadResult::Ok ? ZvStatusOk : statusOf(result);
            }
            if (status != ZvStatusOk) return status;
            status = sink.deliver(row.data(), rowIndex);
            if (status != ZvStatusOk) return status;
        }
    }
    return ZvStatusOk;
}

}  // namespace zv::tiff
