/*
 * Reads a preview through the kernel's file routines and hands its picture to the host. A file is
 * opened or borrowed, then measured, and the size found there bounds each later seek and read. The
 * dimensions and depth are tested before a description or a bitmap is made from them. A load then
 * prepares the bitmap with its palette and delivers rows one at a time through the request's
 * callback.
 */
#include "sibling_support.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zv::sibling {

// The size is not taken here: until measure() runs, reads are still checked against the size held
// before, which is 0 in a new object.
bool KernelFile::open(const char* fileName) {
    close();
    if (fileName == nullptr) return false;
    handle_ = coreOpenFile(fileName, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle_ < 0) {
        handle_ = -1;
        return false;
    }
    owned_ = true;
    return true;
}

// A borrowed handle is only forgotten, since owned_ is set by open() alone. Resetting both fields
// makes a second call, such as the destructor's, do nothing.
void KernelFile::close() {
    if (owned_ && handle_ >= 0) coreCloseFile(handle_);
    owned_ = false;
    handle_ = -1;
}

bool KernelFile::measure() {
    const int32_t end = coreSeekFile(handle_, 0, CORE_SEEK_END);
    if (end < 0) return false;
    // Set before the seek back, because seek() tests its offset against size_.
    size_ = static_cast<Size64>(end);
    return seek(0);
}

bool KernelFile::seek(Size64 offset) {
    // Positions are 32-bit at the kernel; the size already is one.
    if (offset > size_ || !fitsInt32(offset)) return false;
    const auto target = static_cast<int32_t>(offset);
    return coreSeekFile(handle_, target, CORE_SEEK_SET) == target;
}

int64_t KernelFile::readSome(Size64 offset, void* to, Size64 count) {
    if (offset > size_) return -1;
    // Never past the end: under the module's redirection the bytes after a
    // section are the rest of the EPS file, not the preview's.
    if (count > size_ - offset) count = size_ - offset;
    // Comes after the clipping: with a size of 100, 20 bytes asked at offset 90 become 10, and an
    // offset of exactly 100 gives 0 bytes rather than -1.
    if (!seek(offset)) return -1;
    auto* bytes = static_cast<uint8_t*>(to);
    Size64 total = 0;
    while (total < count) {
        const Size64 left = count - total;
        const int32_t ask = fitsInt32(left) ? static_cast<int32_t>(left) : INT32_MAX;
        const int32_t got = coreReadFile(handle_, bytes + total, ask);
        if (got <= 0) break;
        total += static_cast<Size64>(got);
        // A partial read is taken as the end of the data and is not retried.
        if (got < ask) break;
    }
    return static_cast<int64_t>(total);
}

ReadResult KernelFile::read(Size64 offset, void* to, Size64 count) {
    // Subtracting from size_ avoids the sum offset + count, which could wrap. With a size of 100,
    // offset 90 takes a count of 10 but not 11.
    if (offset > size_ || count > size_ - offset) return ReadResult::Outside;
    const int64_t got = readSome(offset, to, count);
    if (got < 0) return ReadResult::Outside;
    return static_cast<Size64>(got) == count ? ReadResult::Ok : ReadResult::Short;
}

bool fitsHost(int64_t width, int64_t height, int32_t bitsPerPixel) {
    if (width <= 0 || height <= 0) return false;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) {
        return false;
    }
    // Neither dimension of a storable image exceeds the 32-bit size limit,
    // so the products below cannot wrap.
    if (!fitsInt32(static_cast<Size64>(width)) || !fitsInt32(static_cast<Size64>(height))) {
        return false;
    }
    const Size64 stride =
        zvHostStride(static_cast<Size64>(width), static_cast<Size64>(bitsPerPixel));
    return checkedMul(stride, static_cast<Size64>(height)).has_value();
}

bool withinPixelBudget(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    const auto pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return pixels <= coreGetPixelLimit();
}

// The image size is narrowed to 32 bits unchecked, so the values must have passed fitsHost()
// first.
void describe(FileInfo* info, int32_t width, int32_t height, int32_t bitsPerPixel,
              const char* compression) {
    info->width = width;
    info->height = height;
    info->bitsPerPixel = bitsPerPixel;
    info->imageSize = static_cast<uint32_t>(
        zvHostStride(static_cast<Size64>(width), static_cast<Size64>(bitsPerPixel)) *
        static_cast<Size64>(height));
    // The host's field holds 63 characters and the terminator.
    size_t length = std::strlen(compression);
    if (length > ZV_COMPRESSION_SIZE - 1) length = ZV_COMPRESSION_SIZE - 1;
    std::memcpy(info->compression, compression, length);
    info->compression[length] = '\0';
}

// The index is not tested and must lie in 0 to 255. count stays as it was, so a caller filling
// entries singly sets it too.
void Palette::set(int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* entry = entries + static_cast<ptrdiff_t>(index) * 4;
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
    entry[3] = 0;
}

void Palette::grey(int32_t bitsPerPixel, bool whiteIsZero) {
    count = 1 << bitsPerPixel;
    const int32_t top = count - 1;
    for (int32_t i = 0; i < count; ++i) {
        // Multiplying before dividing keeps the steps even: for 4 bits top is 15, so entry 1 gets
        // 17, or 238 when white is zero.
        const int32_t level = (whiteIsZero ? top - i : i) * 255 / top;
        const auto value = static_cast<uint8_t>(level);
        set(i, value, value, value);
    }
}

void prepareBitmap(HostBitmap* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel,
                   const Palette& palette) {
    if ((bitmap->flags & ZV_BITMAP_ALLOCATED) == 0) {
        coreAllocBitmap(bitmap, width, height, bitsPerPixel);
    }
    // With an empty palette the bitmap's palette fields keep what they held.
    if (palette.count > 0) {
        bitmap->paletteCount = palette.count;
        bitmap->palette = coreCreatePalette(palette.entries, palette.count);
    }
    bitmap->rowOrder = 0;
}

HeapBlock::~HeapBlock() { std::free(data_); }

// The old block goes first, so after a failure data() is null.
bool HeapBlock::allocate(Size64 bytes) {
    std::free(data_);
    data_ = nullptr;
    if (!fitsInt32(bytes)) return false;
    // A request for 0 bytes takes one, since calloc may answer a zero size with null, which would
    // read as failure.
    data_ = static_cast<uint8_t*>(std::calloc(1, bytes == 0 ? 1 : static_cast<size_t>(bytes)));
    return data_ != nullptr;
}

int32_t RowSink::deliver(uint8_t* row, int32_t index) const {
    return request_->rowCallback(request_->fileInfo, request_->bitmap, row,
                                 zvRowFlags(index, height_), index, 1, request_->userData);
}

}  // namespace zv::sibling
