// What the two preview filters share: a file read through the kernel with
// every range checked against the file's own size, the host bitmap's
// preparation, and the hand-over of rows to the host.
#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>
#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

#include "checked_size.h"

// On Linux the two entry points are the filter's only visible symbols; on
// Windows its definition file exports them by plain name.
#if defined(_WIN32)
#define ZV_FILTER_EXPORT
#else
#define ZV_FILTER_EXPORT ZV_EXPORT
#endif

extern "C" {
ZV_FILTER_EXPORT int32_t ZVAPI fltInfo(InfoRequest* request);
ZV_FILTER_EXPORT int32_t ZVAPI fltLoad(LoadRequest* request);
}

namespace zv::sibling {

enum class ReadResult {
    Ok,
    Outside,  // the range does not lie wholly inside the file: nothing was read
    Short     // the kernel delivered fewer bytes than the file's size promised
};

// A file seen through the kernel: under fltInfo the host's handle, under
// fltLoad the filter's own. While the module redirects the kernel's routines
// it is the preview section, and its size is the section's length. Every
// read is positioned with an absolute seek, the only kind of seek the
// redirection shifts into the section.
class KernelFile {
public:
    KernelFile() = default;
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    ~KernelFile() { close(); }

    // Opens fileName read-only; the file is then this object's to close.
    bool open(const char* fileName);
    // Works on a handle that someone else opened and closes.
    void borrow(int32_t handle) { handle_ = handle; }
    // Takes the size by seeking to the end, then goes back to byte 0. False
    // when the kernel cannot say.
    bool measure();
    void close();

    int32_t handle() const { return handle_; }
    Size64 size() const { return size_; }

    // Reads count bytes at offset.
    ReadResult read(Size64 offset, void* to, Size64 count);
    // Reads what there is of count bytes at offset, never past the end;
    // returns the number read, or -1 when the kernel cannot seek there.
    int64_t readSome(Size64 offset, void* to, Size64 count);
    bool seek(Size64 offset);

private:
    int32_t handle_ = -1;
    bool owned_ = false;
    Size64 size_ = 0;
};

// Width, height and depth of a preview the host can take: positive
// dimensions, a depth of 1, 4, 8 or 24 and an image whose size fits the
// host's 32-bit image size and the kernel's bitmap storage.
bool fitsHost(int64_t width, int64_t height, int32_t bitsPerPixel);

// A picture of width times height pixels within the kernel's pixel limit,
// checked before a load allocates anything for it.
bool withinPixelBudget(int64_t width, int64_t height);

// Writes the description that fltInfo gives. format stays the module's.
void describe(FileInfo* info, int32_t width, int32_t height, int32_t bitsPerPixel,
              const char* compression);

// Palette entries as the kernel takes them: blue, green, red, 0.
struct Palette {
    uint8_t entries[256 * 4] = {};
    int32_t count = 0;

    void set(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
    // Evenly spaced grey levels for 1, 4 or 8 bits, black first, or white
    // first when the samples count up from white.
    void grey(int32_t bitsPerPixel, bool whiteIsZero);
};

// Gives the host bitmap its storage (unless the host allocated it), its
// palette when there is one, and row order 0: top row first.
void prepareBitmap(HostBitmap* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel,
                   const Palette& palette);

// A heap block that is freed on every return. Zero-filled, so that a row's
// padding bytes are defined.
class HeapBlock {
public:
    HeapBlock() = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    ~HeapBlock();
    bool allocate(Size64 bytes);
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
};

// Hands rows to the host's callback, top row first, with the flags the
// host's loaders use: 3, plus 4 for the first row and 8 for the last.
class RowSink {
public:
    RowSink(LoadRequest* request, int32_t height) : request_(request), height_(height) {}
    // The callback's answer: 1 to go on, anything else ends the load with it.
    int32_t deliver(uint8_t* row, int32_t index) const;

private:
    LoadRequest* request_;
    int32_t height_;
};

// A load request a filter can work with: a bitmap to prepare and a callback
// to take the rows.
inline bool usableLoadRequest(const LoadRequest* request) {
    return request != nullptr && request->bitmap != nullptr && request->rowCallback != nullptr;
}

}  // namespace zv::sibling
