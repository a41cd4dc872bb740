// A stand-in for a sibling preview filter, built in several variants:
//   recorder  reads a tiny preview of its own through the kernel: the magic
//             "DBL8", a 32-bit width and height, then one byte per pixel,
//             rows top first. fltInfo writes the 12 bytes it read at byte 0,
//             in hex after its kind, into FileInfo.compression; fltLoad hands
//             the rows it read to the host.
//   ZV_DOUBLE_REJECT   fltInfo answers -1 and fltLoad kDoubleLoadFailed.
//   ZV_DOUBLE_NO_LOAD  exports no fltLoad at all.
// ZV_DOUBLE_KIND ("TIF" or "WMF") names which sibling it stands in for.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "sibling_double.h"

namespace {

constexpr int32_t kHeaderSize = 12;
// Enough for any preview a test writes; a larger one is refused.
constexpr uint32_t kMaxSide = 4096;

uint32_t littleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

struct Preview {
    uint32_t width;
    uint32_t height;
};

[[maybe_unused]] bool parseHeader(const uint8_t* header, Preview& preview) {
    if (header[0] != 'D' || header[1] != 'B' || header[2] != 'L' || header[3] != '8') return false;
    preview.width = littleEndian32(header + 4);
    preview.height = littleEndian32(header + 8);
    return preview.width > 0 && preview.height > 0 && preview.width <= kMaxSide &&
           preview.height <= kMaxSide;
}

#if defined(_WIN32)
UINT errorModeAtLoad = 0;
#endif

}  // namespace

extern "C" {

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) errorModeAtLoad = GetErrorMode();
    return TRUE;
}

ZV_EXPORT uint32_t ZVAPI zvDoubleErrorModeAtLoad(void) { return errorModeAtLoad; }
#endif

ZV_EXPORT int32_t ZVAPI fltInfo(InfoRequest* request) {
#if defined(ZV_DOUBLE_REJECT)
    (void)request;
    return -1;
#else
    uint8_t header[kHeaderSize];
    coreSeekFile(request->handle, 0, CORE_SEEK_SET);
    if (coreReadFile(request->handle, header, kHeaderSize) != kHeaderSize) return 0;
    Preview preview{};
    if (!parseHeader(header, preview)) return 0;
    // The section's end, as the seek from the end shows it, must hold every row.
    const int32_t end = coreSeekFile(request->handle, 0, CORE_SEEK_END);
    if (end < 0 || static_cast<uint64_t>(end) <
                       kHeaderSize + static_cast<uint64_t>(preview.width) * preview.height) {
        return 0;
    }

    FileInfo* info = request->fileInfo;
    info->width = static_cast<int32_t>(preview.width);
    info->height = static_cast<int32_t>(preview.height);
    info->bitsPerPixel = 8;
    info->imageSize = ((preview.width + 3) / 4) * 4 * preview.height;
    int length = std::snprintf(info->compression, sizeof info->compression, "%s:", ZV_DOUBLE_KIND);
    for (const uint8_t value : header) {
        length +=
            std::snprintf(info->compression + length,
                          sizeof info->compression - static_cast<size_t>(length), "%02X", value);
    }
    return 1;
#endif
}

#if !defined(ZV_DOUBLE_NO_LOAD)
ZV_EXPORT int32_t ZVAPI fltLoad(LoadRequest* request) {
    const int32_t handle = coreOpenFile(request->fileName, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
#if defined(ZV_DOUBLE_REJECT)
    coreCloseFile(handle);
    return kDoubleLoadFailed;
#else
    // No seek first: the open itself must leave the file at the preview.
    uint8_t header[kHeaderSize];
    Preview preview{};
    if (coreReadFile(handle, header, kHeaderSize) != kHeaderSize || !parseHeader(header, preview)) {
        coreCloseFile(handle);
        return ZvStatusBadPreview;
    }
    coreAllocBitmap(request->bitmap, static_cast<int32_t>(preview.width),
                    static_cast<int32_t>(preview.height), 8);
    std::vector<uint8_t> row(preview.width);
    int32_t status = ZvStatusOk;
    for (uint32_t y = 0; y < preview.height && status == ZvStatusOk; ++y) {
        const auto width = static_cast<int32_t>(preview.width);
        if (coreReadFile(handle, row.data(), width) != width) {
            status = ZvStatusTruncated;
            break;
        }
        uint32_t flags = 0x3;
        if (y == 0) flags |= 0x4;
        if (y + 1 == preview.height) flags |= 0x8;
        status = request->rowCallback(request->fileInfo, request->bitmap, row.data(), flags,
                                      static_cast<int32_t>(y), 1, request->userData);
    }
    coreCloseFile(handle);
    return status;
#endif
}
#endif

}  // extern "C"
