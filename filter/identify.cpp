/*
 * Reads a file's opening bytes and passes the request to previewInfo for a binary header or to
 * discoverRaster for PostScript text; anything else is not recognised.
 */
#include "identify.h"

#include <cstring>

#include "module_heap.h"
#include "preview_delegation.h"
#include "raster_discovery.h"
#include "zvcore.h"

namespace zv {

namespace {

// Shifts make the result independent of the machine's byte order: 01 02 00 00 gives 513.
uint32_t littleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

int32_t identifyFile(InfoRequest* request) {
    coreSeekFile(request->handle, 0, CORE_SEEK_SET);

    auto* buffer = static_cast<char*>(moduleAlloc(kWorkBufferSize));
    if (buffer == nullptr) return ZvStatusNoMemory;

    // A file shorter than the binary header is refused here, even one that starts with %!PS.
    if (coreReadFile(request->handle, buffer, kBinaryHeaderSize) != kBinaryHeaderSize) {
        moduleFree(buffer);
        return ZvStatusNotRecognised;
    }

    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    if (littleEndian32(bytes) == kBinaryHeaderMagic) {
        // The header still lies in buffer, so the free waits until previewInfo returns.
        const int32_t result = previewInfo(request, bytes);
        moduleFree(buffer);
        return result;
    }
    if (std::memcmp(buffer, "%!PS", 4) == 0) {
        // Discovery owns the buffer from here and frees it on every road.
        return discoverRaster(request, buffer);
    }
    moduleFree(buffer);
    return ZvStatusNotRecognised;
}

}  // namespace zv
