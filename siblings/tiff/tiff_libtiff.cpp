// The TIFF reader over libtiff. libtiff reads through client procedures
// that call the kernel, so the module's redirection reaches it, and it
// never prints: its warnings and errors are dropped and the filter reports
// through its status alone.
//
// Grey, palette and 8-bit red, green, blue images in strips are read a row
// at a time as they are stored. Every other kind libtiff can decode (tiles,
// CMYK, YCbCr, 16-bit samples, separate planes) is read through libtiff's
// colour interface in bands of rows and handed on as 24-bit red, green, blue.
#include <tiffio.h>

#include <cstdarg>

#include "tiff_reader.h"

namespace zv::tiff {

namespace {

using sibling::HeapBlock;
using sibling::Palette;

// The largest single block libtiff may take for this file: far above any
// preview's strip or row, so that only a hostile size field meets it.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{64} * 1024 * 1024;
// Size of one band of decoded colour pixels.
constexpr Size64 kBandBytes = Size64{1024} * 1024;
// Bytes of one pixel as libtiff's colour interface paints it.
constexpr Size64 kRgbaPixelBytes = 4;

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

toff_t sizeProc(thandle_t handle) {
    auto* client = static_cast<ClientFile*>(handle);
    const int32_t end = coreSeekFile(client->file->handle(), 0, CORE_SEEK_END);
    client->file->seek(client->position);
    return end < 0 ? 0 : static_cast<toff_t>(end);
}

// Closes the filter's own handle under fltLoad; under fltInfo the handle is
// the host's, which the host closes.
int closeProc(thandle_t handle) {
    static_cast<ClientFile*>(handle)->file->close();
    return 0;
}

int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int silentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's process-wide handlers print to the standard error stream by
// default. They are set to nothing once; the per-file handlers below
// already take every message of this filter's files first.
void silenceLibtiff() {
    static const bool silenced = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)silenced;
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
        // "m": no memory mapping, every byte comes through the kernel.
        tiff_ = TIFFClientOpenExt("preview", "rm", &client_, readProc, writeProc, seekProc,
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

enum class Road { Rows, Colour };

struct Analysis {
    TiffPicture picture;
    Road road = Road::Rows;
    uint16_t photometric = 0;
    uint16_t bitsPerSample = 1;
};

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

    const bool paletteDepth = bitsPerSample == 1 || bitsPerSample == 4 || bitsPerSample == 8;
    const bool stored = TIFFIsTiled(tiff) == 0 && sampleFormat == SAMPLEFORMAT_UINT &&
                        (samplesPerPixel == 1 || planar == PLANARCONFIG_CONTIG);
    int32_t bitsPerPixel = 0;
    if (stored && samplesPerPixel == 1 && paletteDepth &&
        (photometric == kPhotometricMinIsWhite || photometric == kPhotometricMinIsBlack)) {
        bitsPerPixel = bitsPerSample;
    } else if (stored && samplesPerPixel == 1 && paletteDepth &&
               photometric == kPhotometricPalette) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
            return ZvStatusBadPreview;
        }
        bitsPerPixel = bitsPerSample;
    } else if (stored && samplesPerPixel == 3 && bitsPerSample == 8 &&
               photometric == kPhotometricRgb) {
        bitsPerPixel = 24;
    } else {
        char message[1024];
        if (TIFFRGBAImageOK(tiff, message) != 1) return ZvStatusUnsupported;
        analysis.road = Road::Colour;
        bitsPerPixel = 24;
    }
    if (!sibling::fitsHost(width, height, bitsPerPixel)) return ZvStatusUnsupported;
    // A row that libtiff could not hold in a block of its own cannot be
    // decoded here, and the filter's row (4 bytes a pixel on the colour road)
    // would be sized by the declared width whatever the file holds.
    if (static_cast<Size64>(width) * kRgbaPixelBytes > static_cast<Size64>(kMaxLibtiffAllocation)) {
        return ZvStatusUnsupported;
    }
    if (analysis.road == Road::Rows &&
        static_cast<Size64>(TIFFScanlineSize64(tiff)) !=
            zvPackedRowBytes(width, static_cast<Size64>(bitsPerPixel))) {
        return ZvStatusBadPreview;
    }

    // Every strip or tile must lie inside the file before libtiff reads it.
    const uint32_t pieces =
        TIFFIsTiled(tiff) != 0 ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < pieces; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
        if (error != 0) return ZvStatusBadPreview;
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, i, &error);
        if (error != 0) return ZvStatusBadPreview;
        if (offset > file.size() || bytes > file.size() - offset) return ZvStatusBadPreview;
    }

    analysis.picture.width = static_cast<int32_t>(width);
    analysis.picture.height = static_cast<int32_t>(height);
    analysis.picture.bitsPerPixel = bitsPerPixel;
    analysis.picture.compression = compression;
    analysis.photometric = photometric;
    analysis.bitsPerSample = bitsPerSample;
    return ZvStatusOk;
}

int32_t loadRows(const OpenTiff& tiff, const Analysis& analysis, LoadRequest* request) {
    const TiffPicture& picture = analysis.picture;
    Palette palette;
    if (analysis.photometric == kPhotometricMinIsWhite) palette.grey(picture.bitsPerPixel, true);
    if (analysis.photometric == kPhotometricMinIsBlack) palette.grey(picture.bitsPerPixel, false);
    if (analysis.photometric == kPhotometricPalette) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue);
        paletteFromColorMap(palette, red, green, blue, 1 << analysis.bitsPerSample);
    }

    HeapBlock row;
    if (!row.allocate(zvHostStride(static_cast<Size64>(picture.width),
                                   static_cast<Size64>(picture.bitsPerPixel)))) {
        return ZvStatusNoMemory;
    }
    sibling::prepareBitmap(request->bitmap, picture.width, picture.height, picture.bitsPerPixel,
                           palette);
    const sibling::RowSink sink(request, picture.height);
    for (int32_t i = 0; i < picture.height; ++i) {
        if (TIFFReadScanline(tiff.get(), row.data(), static_cast<uint32_t>(i), 0) != 1) {
            return tiff.failure();
        }
        const int32_t status = sink.deliver(row.data(), i);
        if (status != ZvStatusOk) return status;
    }
    return ZvStatusOk;
}

int32_t loadColour(const OpenTiff& tiff, const Analysis& analysis, LoadRequest* request) {
    const TiffPicture& picture = analysis.picture;
    const auto width = static_cast<Size64>(picture.width);
    const auto height = static_cast<Size64>(picture.height);

    TIFFRGBAImage image;
    char message[1024];
    // Stop at the first strip or tile that does not decode: going on would
    // paint the whole declared picture from data that is not there, which
    // costs a small file with a huge declared size minutes.
    constexpr int kStopOnError = 1;
    if (TIFFRGBAImageBegin(&image, tiff.get(), kStopOnError, message) != 1) {
        return ZvStatusUnsupported;
    }
    struct ImageEnd {
        TIFFRGBAImage* image;
        ~ImageEnd() { TIFFRGBAImageEnd(image); }
    } imageEnd{&image};
    // Rows go to the host in the order they are stored, as on the row road.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    image.req_orientation = orientation;

    // A band follows the file's strips or tiles, so that each is decoded
    // once, unless that would exceed the band size.
    uint32_t natural = 0;
    if (TIFFIsTiled(tiff.get()) != 0) {
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &natural);
    } else {
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &natural);
    }
    Size64 bandRows = natural == 0 ? 1 : natural;
    if (bandRows > height) bandRows = height;
    const Size64 rowPixelBytes = width * 4;
    if (bandRows * rowPixelBytes > kBandBytes) bandRows = kBandBytes / rowPixelBytes;
    if (bandRows == 0) bandRows = 1;

    HeapBlock band;
    HeapBlock row;
    const auto bandBytes = checkedMul(bandRows, rowPixelBytes);
    if (!bandBytes || !band.allocate(*bandBytes) || !row.allocate(zvHostStride(width, 24))) {
        return ZvStatusNoMemory;
    }
    sibling::prepareBitmap(request->bitmap, picture.width, picture.height, 24, Palette{});
    const sibling::RowSink sink(request, picture.height);
    auto* pixels = reinterpret_cast<uint32_t*>(band.data());
    for (Size64 first = 0; first < height; first += bandRows) {
        const Size64 rows = height - first < bandRows ? height - first : bandRows;
        image.row_offset = static_cast<int>(first);
        image.col_offset = 0;
        if (TIFFRGBAImageGet(&image, pixels, static_cast<uint32_t>(width),
                             static_cast<uint32_t>(rows)) != 1) {
            return tiff.failure();
        }
        for (Size64 r = 0; r < rows; ++r) {
            const uint32_t* from = pixels + r * width;
            uint8_t* to = row.data();
            for (Size64 x = 0; x < width; ++x) {
                *to++ = static_cast<uint8_t>(TIFFGetR(from[x]));
                *to++ = static_cast<uint8_t>(TIFFGetG(from[x]));
                *to++ = static_cast<uint8_t>(TIFFGetB(from[x]));
            }
            const int32_t status = sink.deliver(row.data(), static_cast<int32_t>(first + r));
            if (status != ZvStatusOk) return status;
        }
    }
    return ZvStatusOk;
}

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
    return analysis.road == Road::Rows ? loadRows(tiff, analysis, request)
                                       : loadColour(tiff, analysis, request);
}

}  // namespace zv::tiff
