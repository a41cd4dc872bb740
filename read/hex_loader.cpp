#include "hex_loader.h"

#include <algorithm>
#include <array>
#include <optional>

#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

#include "checked_size.h"
#include "hex_decoder.h"
#include "identify.h"
#include "module_heap.h"
#include "scope_guard.h"

namespace zv {

namespace {

// The grey palette: 256 entries of blue, green, red and a reserved 0.
constexpr int32_t kGreyEntries = 256;
constexpr std::size_t kPaletteEntryBytes = 4;
using GreyTable = std::array<uint8_t, kGreyEntries * kPaletteEntryBytes>;

// Rows handed to the callback per call.
constexpr int32_t kRowsPerCall = 1;
// The row buffer: 4 bytes per pixel of the wider of file and bitmap, plus
// slack, whatever the depth.
constexpr Size64 kRowBufferBytesPerPixel = 4;
constexpr Size64 kRowBufferSlack = 16;

void setGrey(GreyTable& table, int32_t entry, uint8_t level) {
    const std::size_t at = static_cast<std::size_t>(entry) * kPaletteEntryBytes;
    table[at] = level;
    table[at + 1] = level;
    table[at + 2] = level;
}

// Fills the grey ramp for an indexed depth and gives the entries filled; 24
// and 32 bits fill none.
int32_t fillGreyTable(GreyTable& table, int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
            setGrey(table, 1, 255);
            return 2;
        case 4:
            // Steps of 16, so the brightest of the 16 levels is 240.
            for (int32_t i = 0; i < 16; ++i) setGrey(table, i, static_cast<uint8_t>(16 * i));
            return 16;
        case 8:
            for (int32_t i = 0; i < kGreyEntries; ++i) setGrey(table, i, static_cast<uint8_t>(i));
            return kGreyEntries;
        default:
            return 0;
    }
}

// Bytes of sample data in one row, for a width already known not to be
// negative; nothing for a depth the loader does not read.
std::optional<Size64> bytesPerRow(int32_t bitsPerPixel, Size64 width) {
    switch (bitsPerPixel) {
        case 1:
            return (width + 7) / 8;
        case 4:
            return (width + 1) / 2;
        case 8:
            return width;
        case 24:
            return 3 * width;
        case 32:
            return 4 * width;
        default:
            return std::nullopt;
    }
}

std::optional<Size64> rowBufferSize(int32_t fileWidth, int32_t bitmapWidth) {
    const int32_t wider = std::max(fileWidth, bitmapWidth);
    if (wider < 0) return std::nullopt;
    const auto bytes = checkedMul(static_cast<Size64>(wider), kRowBufferBytesPerPixel);
    if (!bytes) return std::nullopt;
    return checkedAdd(*bytes, kRowBufferSlack);
}

// The loader's view of the sample text: one block at a time, refilled as
// soon as its last byte has been taken.
class SampleText {
public:
    SampleText(int32_t handle, uint8_t* block, uint32_t blockSize)
        : handle_(handle), block_(block), blockSize_(blockSize) {}

    // Reads the next block. A read that delivers nothing ends the text; a
    // count beyond the block (from an exchanged read routine) is never
    // trusted past the buffer.
    void refill() {
        const int32_t got = coreReadFile(handle_, block_, static_cast<int32_t>(blockSize_));
        delivered_ = got <= 0 ? 0 : std::min(static_cast<uint32_t>(got), blockSize_);
        index_ = 0;
    }

    // Fills the row from the text; false when the text ended first.
    bool decodeRow(HexRow& row) {
        while (!row.complete()) {
            if (delivered_ == 0) return false;
            index_ += decodeHexText(row, block_ + index_, delivered_ - index_);
            if (index_ == delivered_) refill();
        }
        return true;
    }

private:
    int32_t handle_;
    uint8_t* block_;
    uint32_t blockSize_;
    uint32_t delivered_ = 0;  // bytes the last read gave; only these are decoded
    uint32_t index_ = 0;      // always below delivered_ unless the text has ended
};

}  // namespace

int32_t loadHexRaster(LoadRequest* request, FileInfo* fileInfo) {
    const int32_t savedOrder = request->bitmap->order;
    GreyTable grey{};

    const int32_t handle = coreOpenFile(request->fileName, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
    ScopeGuard closeFile([handle] { coreCloseFile(handle); });

    // Identification again, on this handle, refreshes the description and
    // leaves the file at the first byte of the sample text. It takes the
    // PostScript road alone: a file that now begins with the binary header
    // (or anything but a raster) changed since fltInfo saw it, and no
    // sibling may be called, nor the description rewritten, from a load of
    // format 16.
    InfoRequest identification{};
    identification.handle = handle;
    identification.fileInfo = fileInfo;
    const int32_t identified = identifyFile(&identification, IdentifyRoad::RasterOnly);
    if (identified != ZvStatusOk) {
        return identified == ZvStatusNoMemory ? ZvStatusNoMemory : ZvStatusUnsupported;
    }

    const int32_t bitsPerPixel = fileInfo->bitsPerPixel;
    const int32_t width = fileInfo->width;
    const int32_t greyCount = fillGreyTable(grey, bitsPerPixel);

    // Every size the decoder works with must be a 32-bit quantity, so that
    // no width a file declares can wrap a size into one smaller than the row.
    if (width < 0) return ZvStatusUnsupported;
    const auto rowBytes = bytesPerRow(bitsPerPixel, static_cast<Size64>(width));
    if (!rowBytes) return ZvStatusUnsupported;
    const auto rowDigits = checkedMul(*rowBytes, 2);
    if (!rowDigits || !rowBufferSize(width, 0)) return ZvStatusUnsupported;
    // Taken once: the read buffer is allocated with this size, and every
    // read into it must ask for no more, whatever the host changes later.
    const uint32_t blockSize = request->readBufferSize;
    // An empty block could never be refilled into progress; a block beyond
    // 31 bits cannot be asked for in one read.
    if (blockSize == 0 || !fitsInt32(blockSize)) return ZvStatusUnsupported;

    if ((request->bitmap->flags & ZV_BITMAP_ALLOCATED) == 0) {
        coreAllocBitmap(request->bitmap, width, fileInfo->height, bitsPerPixel);
    }
    if (greyCount != 0) request->bitmap->paletteCount = greyCount;
    if (request->bitmap->paletteCount > 0) {
        // A count the host left above the table's size still passes only
        // the table's entries.
        const int32_t entries = std::min(request->bitmap->paletteCount, kGreyEntries);
        request->bitmap->palette = coreCreatePalette(grey.data(), entries);
    }
    request->bitmap->rowOrder = 0;
    request->bitmap->order = (savedOrder == 0 || savedOrder == 1) ? savedOrder : 0;

    // The host may have allocated a wider bitmap than the file's raster.
    const auto rowBufferBytes = rowBufferSize(width, request->bitmap->width);
    if (!rowBufferBytes) return ZvStatusUnsupported;

    // Both buffers go before the file is closed, the read buffer first; the
    // one road that closes the file first (no row buffer) says so itself.
    uint8_t* block = nullptr;
    uint8_t* rowBuffer = nullptr;
    const ScopeGuard freeBuffers([&block, &rowBuffer] {
        if (block != nullptr) moduleFree(block);
        if (rowBuffer != nullptr) moduleFree(rowBuffer);
    });
    block = static_cast<uint8_t*>(moduleAlloc(blockSize));
    if (block == nullptr) return ZvStatusNoMemory;
    rowBuffer = static_cast<uint8_t*>(moduleAlloc(static_cast<std::size_t>(*rowBufferBytes)));
    if (rowBuffer == nullptr) {
        closeFile.dismiss();
        coreCloseFile(handle);
        return ZvStatusNoMemory;
    }

    // No seek: the text starts where identification left the file.
    SampleText text(handle, block, blockSize);
    text.refill();

    HexRow row;
    for (int32_t rowIndex = 0; rowIndex < fileInfo->height; ++rowIndex) {
        startHexRow(row, rowBuffer, static_cast<uint32_t>(*rowDigits));
        // The text ended before this row: the rows before it are the host's,
        // but the image is not whole. Stopping here also bounds the work of
        // a declared height far beyond the text present.
        if (!text.decodeRow(row)) return ZvStatusTruncated;

        const int32_t status = request->rowCallback(request->fileInfo, request->bitmap, rowBuffer,
                                                    zvRowFlags(rowIndex, fileInfo->height),
                                                    rowIndex, kRowsPerCall, request->userData);
        if (status != ZvStatusOk) return status;
    }
    return ZvStatusOk;
}

}  // namespace zv
