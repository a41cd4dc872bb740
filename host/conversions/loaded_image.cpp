/*
 * Has the module load a picture into a kernel bitmap and then gives its rows back, top row first,
 * as 8-bit samples. During load the module calls onRow, which finds the image through the bitmap's
 * anchor, copies the rows into storage and reports progress. After a successful load, prepareShape
 * readies the row expander from the filled bitmap, and shape and rowSamples rely on that. The
 * bitmap lives until the image is destroyed.
 */
#include "loaded_image.h"

#include <algorithm>
#include <cstring>

#include <zvfeps/zvcore.h>

#include "eps_diagnosis.h"
#include "identify_file.h"
#include "status_text.h"

namespace zveps {

// The loader's row callback, a friend of the image it fills.
struct LoadCallbacks {
    static int32_t ZVAPI onRow(FileInfo* /*fileInfo*/, HostBitmap* bitmap, uint8_t* row,
                               uint32_t /*flags*/, int32_t rowIndex, int32_t rowCount,
                               uint32_t /*userData*/) {
        if (bitmap == nullptr || row == nullptr) return HostStatusRowOutside;
        // No storage: the kernel refused the allocation (no memory, or a size
        // beyond what a bitmap may hold). Nothing is written.
        if (bitmap->allocStatus != 1 || bitmap->bits == nullptr) return ZvStatusNoMemory;
        // Written as a subtraction so that a huge rowIndex cannot overflow a sum. With height 10
        // and rowCount 4, the last rowIndex accepted is 6.
        if (rowCount < 1 || rowIndex < 0 || rowIndex > bitmap->height - rowCount) {
            return HostStatusRowOutside;
        }
        // Rows arrive packed but are stored a stride apart. A 24-bit row of 5 pixels is 15 bytes;
        // with a stride of 16, 15 are copied and the padding byte is left alone.
        const auto copied = static_cast<std::size_t>(
            std::min<uint64_t>(packedRowBytes(*bitmap), static_cast<uint64_t>(bitmap->stride)));
        for (int32_t i = 0; i < rowCount; ++i) {
            // Each row is placed on its own, because consecutive picture rows run backwards in
            // bottom-first storage: with height 10, picture row 0 goes to stored row 9 and row 1
            // to row 8.
            const int32_t stored = storedRow(*bitmap, rowIndex + i);
            std::memcpy(bitmap->bits + static_cast<std::size_t>(stored) *
                                           static_cast<std::size_t>(bitmap->stride),
                        row + static_cast<std::size_t>(i) * copied, copied);
        }
        auto* image = ownerOf<LoadedImage>(bitmap);
        if (image != nullptr) {
            // Counts rows received rather than using rowIndex, so progress grows steadily even
            // when rows come out of order.
            image->rowsDelivered_ += rowCount;
            image->progress_.update(image->rowsDelivered_, bitmap->height);
        }
        return ZvStatusOk;
    }
};

LoadedImage::~LoadedImage() {
    HostBitmap& bitmap = anchor_.bitmap;
    // The palette handle sits in the bitmap record, so it is used before the bitmap is freed; 0
    // means there is none.
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    coreFreeBitmap(&bitmap);
}

bool LoadedImage::load(const Examined& file, const FileInfo& identified,
                       const LoadSettings& settings, Failure& failure) {
    const std::string& path = file.path;
    info_ = identified;
    // Set before the module is called, since onRow reaches this object only through the anchor.
    anchor_.owner = this;
    HostBitmap& bitmap = anchor_.bitmap;
    // The bitmap held here keeps to the pixel limit the siblings keep to.
    const uint32_t limit = coreGetPixelLimit();
    // Multiplied in 64 bits: 70000 x 70000 is 4,900,000,000, which 32 bits cannot hold. A negative
    // side counts as 0. Checking here refuses the picture before the module is asked to load it.
    if (static_cast<uint64_t>(std::max(info_.width, 0)) *
            static_cast<uint64_t>(std::max(info_.height, 0)) >
        limit) {
        failure = {path, pixelLimitReason(info_.format, info_.width, info_.height, limit)};
        return false;
    }
    progress_ = settings.progress;

    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = LoadCallbacks::onRow;
    request.readBufferSize = settings.readBuffer;
    // The module gets the image's own copy of the description; identified stays as fltInfo gave
    // it, for explaining a failure below.
    request.fileInfo = &info_;
    const int32_t status = file.module.load(&request);
    // Drops the caller's routine and context, which are needed only while rows arrive.
    progress_ = {};
    if (status == ZvStatusTooManyPixels) {
        failure = {path, pixelLimitReason(info_.format, info_.width, info_.height, limit), status};
        return false;
    }
    if (status != ZvStatusOk) {
        std::string reason;
        // An allocStatus other than 1 tells a refused bitmap from memory that ran out elsewhere,
        // so only then does the reason give the bitmap's size.
        if (status == ZvStatusNoMemory && bitmap.allocStatus != 1) {
            reason = statusReason(status) + ": no bitmap of " + std::to_string(info_.width) +
                     " x " + std::to_string(info_.height) + " at " +
                     std::to_string(info_.bitsPerPixel) + " bits per pixel";
        } else {
            reason = explainLoadFailure(file, status, identified, settings.readBuffer);
        }
        failure = {path, reason, status};
        return false;
    }
    return prepareShape(failure, path);
}

bool LoadedImage::prepareShape(Failure& failure, const std::string& path) {
    const HostBitmap& bitmap = anchor_.bitmap;
    // An Ok status alone does not prove that there is a bitmap, and the expander and rowSamples
    // read its storage.
    if (bitmap.allocStatus != 1 || bitmap.bits == nullptr) {
        failure = {path, "the module delivered no bitmap"};
        return false;
    }
    return rows_.prepare(bitmap, path, failure);
}

// Needs a load that succeeded and y from 0 to height - 1. The caller's buffer must hold width
// times the layout's samples per pixel, as 8-bit samples.
void LoadedImage::rowSamples(int32_t y, uint8_t* samples) const {
    const HostBitmap& bitmap = anchor_.bitmap;
    const int32_t stored = storedRow(bitmap, y);
    rows_.expand(
        bitmap,
        bitmap.bits + static_cast<std::size_t>(stored) * static_cast<std::size_t>(bitmap.stride),
        samples);
}

}  // namespace zveps
