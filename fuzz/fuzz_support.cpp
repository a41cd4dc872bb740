#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

#include <zvfeps/zvcore.h>

#include "sibling_binding.h"

namespace zvfuzz {

namespace {

// The host's userData, handed back with every row.
constexpr uint32_t kUserData = 0xF0220DA7u;
// Row flags: bits 0 and 1 always, 4 on the first row, 8 on the last.
constexpr uint32_t kRowFlagsEvery = 0x3u;
constexpr uint32_t kRowFlagFirst = 0x4u;
constexpr uint32_t kRowFlagLast = 0x8u;

long moduleBlocksAtRest = 0;

thread_local Host* currentHost = nullptr;

// A file may declare a row many times wider than itself, and the loader's
// row buffer is sized by that width: the fuzzers' heap refuses blocks beyond
// this, so they walk the out-of-memory road instead of paying the
// sanitizer's cost of poisoning a gigabyte they never touch.
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;

// The largest picture this host gives storage: a larger one it takes row by
// row into no storage, as the kernel's bitmap of up to 2 GiB would cost the
// sanitizer seconds to poison when it is freed.
constexpr uint64_t kLargestPicture = 64u << 20;

// Bytes of one row as the file holds it, by the description the row came with.
std::size_t rowBytes(const FileInfo* info) {
    if (info->width <= 0 || info->bitsPerPixel <= 0) return 0;
    return (static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->bitsPerPixel) +
            7) /
           8;
}

}  // namespace

void setUpModule() {
    zvtest::refuseBlocksOver(kLargestBlock);
    // The null module handle names the fuzzer, beside which the build put
    // the preview filters.
    zv::loadSiblingFilters(nullptr);
    zv::createPreviewRecord(true);
    failAllocation(0);
    moduleBlocksAtRest = liveBlocks();
}

void checkCleanEnd(const MemoryFiles& files) {
    ZV_FUZZ_CHECK(liveBlocks() == moduleBlocksAtRest);
    ZV_FUZZ_CHECK(files.openHandles() == 0);
    ZV_FUZZ_CHECK(files.inForce());
}

uint32_t Tail::take(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes && size_ > 0; ++i) {
        value |= static_cast<uint32_t>(data_[--size_]) << (8 * i);
    }
    return value;
}

Host::Host() {
    request_.bitmap = &bitmap_;
    request_.rowCallback = &Host::row;
    request_.userData = kUserData;
    request_.readBufferSize = 4096;
    request_.fileInfo = &fileInfo_;
}

Host::~Host() {
    if (bitmap_.palette != 0) coreFreePalette(bitmap_.palette);
    coreFreeBitmap(&bitmap_);
}

int32_t Host::info(const char* name) {
    const int32_t handle = coreOpenFile(name, CORE_OPEN_READ, CORE_MODE_READ);
    ZV_FUZZ_CHECK(handle >= 0);
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &fileInfo_;
    const int32_t status = fltInfo(&request);
    coreCloseFile(handle);
    ZV_FUZZ_CHECK(status == ZvStatusOk || status == ZvStatusNotRecognised ||
                  status == ZvStatusNoMemory);
    if (status == ZvStatusOk) {
        const int32_t format = fileInfo_.format;
        ZV_FUZZ_CHECK(format == EpsFormatRaster || format == EpsFormatTiffPreview ||
                      format == EpsFormatWmfPreview);
        if (format == EpsFormatRaster) {
            ZV_FUZZ_CHECK(fileInfo_.width > 0 && fileInfo_.height > 0);
            ZV_FUZZ_CHECK(std::strcmp(fileInfo_.compression, "None") == 0);
        }
    }
    return status;
}

int32_t Host::load(const char* name) {
    request_.fileName = name;
    if (fileInfo_.width > 0 && fileInfo_.height > 0 && fileInfo_.bitsPerPixel > 0) {
        const uint64_t stride = (static_cast<uint64_t>(fileInfo_.width) *
                                     static_cast<uint64_t>(fileInfo_.bitsPerPixel) +
                                 31) /
                                32 * 4;
        if (stride > kLargestPicture ||
            stride * static_cast<uint64_t>(fileInfo_.height) > kLargestPicture) {
            bitmap_.flags |= ZV_BITMAP_ALLOCATED;
        }
    }
    delivered_ = 0;
    rows_.clear();
    const uint32_t paletteBefore = bitmap_.palette;
    currentHost = this;
    const int32_t status = fltLoad(&request_);
    currentHost = nullptr;
    // A palette the load made replaces the host's; the old one is the host's
    // to free, and it made none.
    if (bitmap_.palette != paletteBefore && paletteBefore != 0) coreFreePalette(paletteBefore);
    return status;
}

int32_t ZVAPI Host::row(FileInfo* fileInfo, HostBitmap* bitmap, uint8_t* bytes, uint32_t flags,
                        int32_t rowIndex, int32_t rowCount, uint32_t userData) {
    Host& host = *currentHost;
    ZV_FUZZ_CHECK(fileInfo == &host.fileInfo_ && bitmap == &host.bitmap_);
    ZV_FUZZ_CHECK(userData == kUserData && rowCount == 1 && bytes != nullptr);
    ZV_FUZZ_CHECK(rowIndex == host.delivered_);
    uint32_t expected = kRowFlagsEvery;
    if (rowIndex == 0) expected |= kRowFlagFirst;
    if (rowIndex == fileInfo->height - 1) expected |= kRowFlagLast;
    // The preview filters describe their own rows; only the module's are checked.
    if (fileInfo->format == EpsFormatRaster) ZV_FUZZ_CHECK(flags == expected);
    ++host.delivered_;

    // Touch every byte of the row, as a host copying it would: the
    // sanitizer sees any row buffer shorter than its row.
    const std::size_t length = rowBytes(fileInfo);
    if (host.keepRows_) host.rows_.emplace_back(bytes, bytes + length);
    if (bitmap->allocStatus == 1 && rowIndex >= 0 && rowIndex < bitmap->height) {
        const std::size_t stride = static_cast<std::size_t>(bitmap->stride);
        std::memcpy(bitmap->bits + stride * static_cast<std::size_t>(rowIndex), bytes,
                    std::min(stride, length));
    } else {
        volatile uint8_t sink = 0;
        for (std::size_t i = 0; i < length; ++i) sink = static_cast<uint8_t>(sink ^ bytes[i]);
    }
    return rowIndex == host.stopRow_ ? host.stopValue_ : ZvStatusOk;
}

}  // namespace zvfuzz
