// The TIFF reader over libtiff. libtiff reads through
// client procedures that call the kernel, so the module's redirection
// reaches it, and it never prints: its warnings and errors are dropped and
// the filter reports through its status alone.
//
// libtiff decodes the samples; tiff_samples makes the host's rows of them.
// Strips of interleaved samples are decoded a row at a time, in order, so
// each strip is decoded once and one row is held; tiles and separate planes
// a strip or a row of tiles at a time.
#include <tiffio.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "tiff_reader.h"
#include "tiff_samples.h"

namespace zv::tiff {

namespace {

using sibling::HeapBlock;

// The largest single block libtiff may take for this file, the limit of a
// decoded row, a strip or a tile: far above any preview's, so that only a
// hostile layout meets it.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{64} * 1024 * 1024;

struct ClientFile {
    KernelFile* file;
    Size64 position = 0;
    bool shortRead = false;
};

tmsize_t readProc(thandle_t handle, void* to, tmsize_t count) {
    auto* client = static_cast<ClientFile*>(handle);
    if (count <= 0) return 0;
    const int64_t got = client->file->readSome(client->position, to, static_cast<Size64>(count));
    if (got < 0) return -1;
    // Only a read the file's size promised, and that came up short, means
    // the data ended early; libtiff reading past the end is its own error.
    const Size64 promised =
        client->position >= client->file->size() ? 0 : client->file->size() - client->position;
    const Size64 asked =
        static_cast<Size64>(count) < promised ? static_cast<Size64>(count) : promised;
    if (static_cast<Size64>(got) < asked) client->shortRead = true;
    client->position += static_cast<Size64>(got);
    return static_cast<tmsize_t>(got);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* client = static_cast<ClientFile*>(handle);
    const auto signedOffset = static_cast<int64_t>(offset);
    int64_t target = 0;
    switch (whence) {
        case SEEK_SET:
            target = signedOffset;
            break;
        case SEEK_CUR:
            target = static_cast<int64_t>(client->position) + signedOffset;
            break;
        case SEEK_END:
            target = static_cast<int64_t>(client->file->size()) + signedOffset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    // The kernel's positions are 32-bit; nothing of the file lies beyond its end.
    if (target < 0 || static_cast<Size64>(target) > client->file->size()) {
        return static_cast<toff_t>(-1);
    }
    if (!client->file->seek(static_cast<Size64>(target))) return static_cast<toff_t>(-1);
    client->position = static_cast<Size64>(target);
    return static_cast<toff_t>(target);
}

toff_t sizeProc(thandle_t handle) { return static_cast<ClientFile*>(handle)->file->size(); }

// Closes the filter's own handle under fltLoad; under fltInfo the handle is
// the host's, which the host closes.
int closeProc(thandle_t handle) {
    static_cast<ClientFile*>(handle)->file->close();
    return 0;
}

// No mapping: every byte comes through the kernel.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int silentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's process-wide handlers print to the standard error stream by
// default. They are set to nothing once; the per-file handlers below
// already take every message of this filter's files first. A constant
// atomic, not a guarded local static: the guard would bring the C++
// library's exception support, and its per-thread slot, into the DLL.
void silenceLibtiff() {
    enum : int { kLoud, kSilencing, kSilent };
    static std::atomic<int> state{kLoud};
    int expected = kLoud;
    if (state.compare_exchange_strong(expected, kSilencing, std::memory_order_acq_rel)) {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        state.store(kSilent, std::memory_order_release);
        return;
    }
    // Another thread is setting them: two calls, so the wait is short.
    while (state.load(std::memory_order_acquire) != kSilent) {
    }
}

// An open libtiff file, closed on every return.
class OpenTiff {
public:
    explicit OpenTiff(KernelFile& file) : client_{&file} {}
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;
    ~OpenTiff() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    bool open() {
        silenceLibtiff();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return false;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options, silentHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, silentHandler, nullptr);
        // Plain "r": the map procedure declines, so nothing is mapped.
        tiff_ = TIFFClientOpenExt("preview", "r", &client_, readProc, writeProc, seekProc,
                                  closeProc, sizeProc, mapProc, unmapProc, options);
        TIFFOpenOptionsFree(options);
        return tiff_ != nullptr;
    }

    TIFF* get() const { return tiff_; }
    // A failed libtiff call: the file ended early, or it is damaged.
    int32_t failure() const { return client_.shortRead ? ZvStatusTruncated : ZvStatusBadPreview; }

private:
    ClientFile client_;
    TIFF* tiff_ = nullptr;
};

struct Analysis {
    TiffPicture picture;
    DecodedPicture decoded;
    bool tiled = false;
    bool separate = false;  // one plane per sample
    uint32_t pieceWidth = 0;
    uint32_t pieceHeight = 0;
    tmsize_t pieceBytes = 0;  // a decoded tile or strip, when they are decoded whole
};

// A TIFF colour map's 16-bit levels as palette entries, each cut to its high byte.
void paletteFromColorMap(sibling::Palette& palette, const uint16_t* red, const uint16_t* green,
                         const uint16_t* blue, int32_t count) {
    palette.count = count;
    for (int32_t i = 0; i < count; ++i) {
        palette.set(i, static_cast<uint8_t>(red[i] >> 8), static_cast<uint8_t>(green[i] >> 8),
                    static_cast<uint8_t>(blue[i] >> 8));
    }
}

// The layout libtiff decodes this image into, from its photometric
// interpretation; false for one the filter does not read.
bool layoutOf(TIFF* tiff, uint16_t photometric, uint16_t compression, SampleLayout& layout) {
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    const int colourSamples = layout.samplesPerPixel - extra;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            layout.colour = Colour::Grey;
            layout.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
            return colourSamples >= 1;
        case PHOTOMETRIC_PALETTE:
            layout.colour = Colour::Palette;
            return true;
        case PHOTOMETRIC_RGB:
            layout.colour = Colour::Rgb;
            return colourSamples >= 3;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
            layout.colour = Colour::Cmyk;
            return inks == INKSET_CMYK && colourSamples >= 4;
        }
        case PHOTOMETRIC_YCBCR:
            // JPEG's own decoder makes red, green, blue of it; other YCbCr
            // data is not read.
            if (compression != COMPRESSION_JPEG || layout.samplesPerPixel != 3) return false;
            layout.colour = Colour::Rgb;
            return TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1;
        default:
            return false;
    }
}

int32_t analyse(TIFF* tiff, KernelFile& file, Analysis& analysis) {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t compression = kCompressionNone;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (width == 0 || height == 0) return ZvStatusBadPreview;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return ZvStatusUnsupported;
    if (TIFFIsCODECConfigured(compression) == 0) return ZvStatusUnsupported;
    // Deflate through zlib on every build, whether or not libtiff also has
    // libdeflate: on a damaged stream the two give different bytes (zlib
    // stops once the piece is full, libdeflate rejects the stream's end and
    // leaves the piece short), and a preview must load the same everywhere.
    if ((compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
        TIFFSetField(tiff, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB) != 1) {
        return ZvStatusUnsupported;
    }
    if (sampleFormat != SAMPLEFORMAT_UINT) return ZvStatusUnsupported;

    SampleLayout& layout = analysis.decoded.layout;
    layout.bitsPerSample = bitsPerSample;
    layout.samplesPerPixel = samplesPerPixel;
    if (!layoutOf(tiff, photometric, compression, layout)) return ZvStatusUnsupported;
    const int32_t depth = hostDepth(layout);
    if (depth == 0 || !sibling::fitsHost(width, height, depth)) return ZvStatusUnsupported;
    analysis.separate = samplesPerPixel > 1 && planar == PLANARCONFIG_SEPARATE;
    // Planes are put together sample by sample, which whole bytes allow.
    if (analysis.separate && bitsPerSample % 8 != 0) return ZvStatusUnsupported;
    // A row that libtiff could not hold in a block of its own cannot be
    // decoded here, and the filter's own rows are sized by the declared width
    // whatever the file holds.
    if (decodedRowBytes(layout, width) > static_cast<Size64>(kMaxLibtiffAllocation)) {
        return ZvStatusUnsupported;
    }

    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
            return ZvStatusBadPreview;
        }
        paletteFromColorMap(analysis.decoded.palette, red, green, blue, 1 << bitsPerSample);
    } else if (layout.colour == Colour::Grey) {
        greyPalette(layout, analysis.decoded.palette);
    }

    analysis.tiled = TIFFIsTiled(tiff) != 0;
    if (analysis.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &analysis.pieceWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &analysis.pieceHeight);
        // Tiles are put side by side in whole bytes.
        if (analysis.pieceWidth == 0 || analysis.pieceHeight == 0 ||
            decodedRowBytes(layout, analysis.pieceWidth) * 8 !=
                Size64{analysis.pieceWidth} * samplesPerPixel * bitsPerSample) {
            return ZvStatusUnsupported;
        }
    } else {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        analysis.pieceWidth = width;
        analysis.pieceHeight = rowsPerStrip == 0 || rowsPerStrip > height ? height : rowsPerStrip;
    }
    // Interleaved strips go a row at a time; the rest a strip or row of tiles.
    if (analysis.tiled || analysis.separate) {
        const tmsize_t piece = analysis.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
        if (piece <= 0 || piece > kMaxLibtiffAllocation) return ZvStatusUnsupported;
        analysis.pieceBytes = piece;
        analysis.decoded.bandRows = analysis.pieceHeight;
    } else if (static_cast<Size64>(TIFFScanlineSize64(tiff)) != decodedRowBytes(layout, width)) {
        return ZvStatusBadPreview;
    }

    // Every strip or tile must lie inside the file before libtiff reads it.
    const uint32_t pieces = analysis.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < pieces; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
        if (error != 0) return ZvStatusBadPreview;
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, i, &error);
        if (error != 0) return ZvStatusBadPreview;
        if (offset > file.size() || bytes > file.size() - offset) return ZvStatusBadPreview;
        // The header lies at offset 0; libtiff puts a piece there when the
        // file's table has no entry for it, and would read the header again
        // for every such piece of a huge declared picture.
        if (offset == 0 && bytes != 0) return ZvStatusBadPreview;
    }

    analysis.decoded.width = static_cast<int32_t>(width);
    analysis.decoded.height = static_cast<int32_t>(height);
    analysis.picture.width = static_cast<int32_t>(width);
    analysis.picture.height = static_cast<int32_t>(height);
    analysis.picture.bitsPerPixel = depth;
    analysis.picture.compression = compression;
    return ZvStatusOk;
}

// Interleaved strips, a row at a time in order: libtiff goes on decoding
// the strip where the last row ended.
class ScanlineSource final : public BandSource {
public:
    explicit ScanlineSource(const OpenTiff& tiff) : tiff_(tiff) {}
    int32_t decode(uint32_t first, uint32_t rows, uint8_t* to, Size64 stride) override {
        for (uint32_t r = 0; r < rows; ++r) {
            if (TIFFReadScanline(tiff_.get(), to + r * stride, first + r, 0) != 1) {
                return tiff_.failure();
            }
        }
        return ZvStatusOk;
    }

private:
    const OpenTiff& tiff_;
};

// Tiles, or strips of separate planes: each band is one row of pieces, each
// piece of each plane decoded once into a block of its own and copied into
// the band's interleaved rows.
class PieceSource final : public BandSource {
public:
    PieceSource(const OpenTiff& tiff, const Analysis& analysis)
        : tiff_(tiff), analysis_(analysis) {}

    bool prepare() { return piece_.allocate(static_cast<Size64>(analysis_.pieceBytes)); }

    int32_t decode(uint32_t first, uint32_t rows, uint8_t* to, Size64 stride) override {
        const SampleLayout& layout = analysis_.decoded.layout;
        const auto width = static_cast<uint32_t>(analysis_.decoded.width);
        const uint16_t planes = analysis_.separate ? layout.samplesPerPixel : 1;
        const Size64 sampleBytes = layout.bitsPerSample / 8;
        SampleLayout pieceLayout = layout;
        if (analysis_.separate) pieceLayout.samplesPerPixel = 1;
        const Size64 pieceStride = decodedRowBytes(pieceLayout, analysis_.pieceWidth);
        const Size64 pixelBytes = decodedRowBytes(layout, 1);
        for (uint32_t x = 0; x < width; x += analysis_.pieceWidth) {
            const uint32_t across =
                width - x < analysis_.pieceWidth ? width - x : analysis_.pieceWidth;
            for (uint16_t plane = 0; plane < planes; ++plane) {
                // A damaged piece may decode short and still be reported
                // whole (libdeflate's road does so for a stream whose end is
                // damaged); the bytes a decoder leaves are then 0, never
                // those of the piece decoded before it.
                std::memset(piece_.data(), 0, static_cast<size_t>(analysis_.pieceBytes));
                const tmsize_t got =
                    analysis_.tiled
                        ? TIFFReadEncodedTile(tiff_.get(),
                                              TIFFComputeTile(tiff_.get(), x, first, 0, plane),
                                              piece_.data(), analysis_.pieceBytes)
                        : TIFFReadEncodedStrip(tiff_.get(),
                                               TIFFComputeStrip(tiff_.get(), first, plane),
                                               piece_.data(), analysis_.pieceBytes);
                if (got < 0) return tiff_.failure();
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* from = piece_.data() + r * pieceStride;
                    uint8_t* row = to + r * stride;
                    if (!analysis_.separate) {
                        std::memcpy(row + decodedRowBytes(layout, x), from,
                                    static_cast<size_t>(decodedRowBytes(layout, across)));
                        continue;
                    }
                    for (uint32_t i = 0; i < across; ++i) {
                        std::memcpy(row + (x + i) * pixelBytes + plane * sampleBytes,
                                    from + i * sampleBytes, static_cast<size_t>(sampleBytes));
                    }
                }
            }
        }
        return ZvStatusOk;
    }

private:
    const OpenTiff& tiff_;
    const Analysis& analysis_;
    HeapBlock piece_;
};

}  // namespace

int32_t describeTiff(KernelFile& file, TiffPicture& picture) {
    OpenTiff tiff(file);
    if (!tiff.open()) return tiff.failure();
    Analysis analysis;
    const int32_t status = analyse(tiff.get(), file, analysis);
    if (status != ZvStatusOk) return status;
    picture = analysis.picture;
    return ZvStatusOk;
}

int32_t loadTiff(KernelFile& file, LoadRequest* request) {
    OpenTiff tiff(file);
    if (!tiff.open()) return tiff.failure();
    Analysis analysis;
    const int32_t status = analyse(tiff.get(), file, analysis);
    if (status != ZvStatusOk) return status;
    // The pixel budget before anything is allocated for the picture.
    if (!sibling::withinPixelBudget(analysis.decoded.width, analysis.decoded.height)) {
        return ZvStatusTooManyPixels;
    }
    if (!analysis.tiled && !analysis.separate) {
        ScanlineSource source(tiff);
        return loadBands(analysis.decoded, source, request);
    }
    PieceSource source(tiff, analysis);
    if (!source.prepare()) return ZvStatusNoMemory;
    return loadBands(analysis.decoded, source, request);
}

}  // namespace zv::tiff
