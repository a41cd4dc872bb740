// ZVFWMF.DLL's entry points: the bitmap inside a metafile preview,
// described and loaded through the kernel, band by band from the top.
#include <utility>

#include "sibling_support.h"
#include "wmf_picture.h"

namespace zv::wmf {

namespace {

using sibling::HeapBlock;
using sibling::Palette;
using sibling::ReadResult;

// Stored rows read from the kernel at a time. Bottom-up bitmaps are read
// in blocks from their end, so that delivering them top row first costs no
// more reads than reading them in file order.
constexpr Size64 kBlockBytes = Size64{64} * 1024;

int32_t statusOf(ReadResult result) {
    return result == ReadResult::Short ? ZvStatusTruncated : ZvStatusBadPreview;
}

int32_t readPalette(KernelFile& file, const WmfPicture& picture, Palette& palette) {
    if (picture.colours == 0) return ZvStatusOk;
    const auto bytes = static_cast<Size64>(picture.colours) * 4;
    const ReadResult result = file.read(picture.colourTableOffset, palette.entries, bytes);
    if (result != ReadResult::Ok) return statusOf(result);
    palette.count = picture.colours;
    // The table's entries are blue, green, red and a reserved byte, as the
    // kernel's are; the reserved byte is the kernel's to be 0.
    for (int32_t i = 0; i < palette.count; ++i) palette.entries[i * 4 + 3] = 0;
    return ZvStatusOk;
}

// Hands a band's rows to the host, top row first, from rowIndex on.
int32_t deliverBand(KernelFile& file, const WmfPicture& picture, const WmfBand& band,
                    HeapBlock& block, Size64 blockRows, const sibling::RowSink& sink,
                    int32_t rowIndex) {
    const Size64 stride = picture.stride;
    const auto height = static_cast<Size64>(band.rows);
    for (Size64 first = 0; first < height; first += blockRows) {
        const Size64 rows = height - first < blockRows ? height - first : blockRows;
        // The block holds the stored rows [lowest, lowest + rows).
        const Size64 lowest = band.topDown ? first : height - first - rows;
        const ReadResult result =
            file.read(band.pixelsOffset + lowest * stride, block.data(), rows * stride);
        if (result != ReadResult::Ok) return statusOf(result);
        for (Size64 r = 0; r < rows; ++r) {
            const Size64 top = first + r;
            const Size64 stored = band.topDown ? top : height - 1 - top;
            uint8_t* row = block.data() + (stored - lowest) * stride;
            if (picture.bitsPerPixel == 24) {
                // Stored blue, green, red; handed on red, green, blue, as the
                // host's other 24-bit loaders give them.
                for (Size64 x = 0; x < static_cast<Size64>(picture.width); ++x) {
                    std::swap(row[x * 3], row[x * 3 + 2]);
                }
            }
            const int32_t status = sink.deliver(row, rowIndex + static_cast<int32_t>(top));
            if (status != ZvStatusOk) return status;
        }
    }
    return ZvStatusOk;
}

int32_t loadPicture(KernelFile& file, const WmfPicture& picture, LoadRequest* request) {
    if (!sibling::withinPixelBudget(picture.width, picture.height)) return ZvStatusTooManyPixels;
    Palette palette;
    int32_t status = readPalette(file, picture, palette);
    if (status != ZvStatusOk) return status;

    Size64 blockRows = kBlockBytes / picture.stride;
    if (blockRows == 0) blockRows = 1;
    if (blockRows > static_cast<Size64>(picture.height)) {
        blockRows = static_cast<Size64>(picture.height);
    }
    HeapBlock block;
    // stride times height fits 32 bits, and so does any block of rows.
    if (!block.allocate(blockRows * picture.stride)) return ZvStatusNoMemory;

    sibling::prepareBitmap(request->bitmap, picture.width, picture.height, picture.bitsPerPixel,
                           palette);
    const sibling::RowSink sink(request, picture.height);
    int32_t rowIndex = 0;
    for (int32_t i = 0; i < picture.bandCount(); ++i) {
        const WmfBand& band = picture.bands()[i];
        status = deliverBand(file, picture, band, block, blockRows, sink, rowIndex);
        if (status != ZvStatusOk) return status;
        rowIndex += band.rows;
    }
    return ZvStatusOk;
}

}  // namespace

}  // namespace zv::wmf

using zv::sibling::KernelFile;

extern "C" {

ZV_FILTER_EXPORT int32_t ZVAPI fltInfo(InfoRequest* request) {
    if (request == nullptr || request->fileInfo == nullptr) return ZvStatusNotRecognised;
    KernelFile file;
    file.borrow(request->handle);
    if (!file.measure()) return ZvStatusNotRecognised;
    zv::wmf::WmfPicture picture;
    if (zv::wmf::locatePicture(file, picture) != ZvStatusOk) return ZvStatusNotRecognised;
    zv::sibling::describe(request->fileInfo, picture.width, picture.height, picture.bitsPerPixel,
                          "None");
    return ZvStatusOk;
}

ZV_FILTER_EXPORT int32_t ZVAPI fltLoad(LoadRequest* request) {
    if (request == nullptr) return ZvStatusNotOpened;
    if (!zv::sibling::usableLoadRequest(request)) return ZvStatusUnsupported;
    KernelFile file;
    if (!file.open(request->fileName)) return ZvStatusNotOpened;
    if (!file.measure()) return ZvStatusBadPreview;
    zv::wmf::WmfPicture picture;
    const int32_t status = zv::wmf::locatePicture(file, picture);
    if (status != ZvStatusOk) return status;
    return zv::wmf::loadPicture(file, picture, request);
}

}  // extern "C"
