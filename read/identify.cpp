/*
 * Reads the head of the file and, by its first bytes, hands the request to the preview or the
 * raster road, or answers that it is not recognised.
 */
#include "identify.h"

#include <cstring>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/zvcore.h>

#include "module_heap.h"
#include "preview_delegation.h"
#include "raster_discovery.h"
#include "scope_guard.h"

namespace zv {

int32_t identifyFile(InfoRequest* request, IdentifyRoad road) {
    coreSeekFile(request->handle, 0, CORE_SEEK_SET);

    auto* buffer = static_cast<char*>(moduleAlloc(kWorkBufferSize));
    if (buffer == nullptr) return ZvStatusNoMemory;
    ScopeGuard freeBuffer([buffer] { moduleFree(buffer); });

    // A file shorter than the header is turned away here, even one that starts with "%!PS".
    if (coreReadFile(request->handle, buffer, EPS_BINARY_HEADER_SIZE) != EPS_BINARY_HEADER_SIZE) {
        return ZvStatusNotRecognised;
    }

    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    if (epsHeaderField(bytes, 0) == EPS_BINARY_HEADER_MAGIC && road == IdentifyRoad::Any) {
        // The header bytes lie in the work buffer, which the guard frees only after this call
        // returns.
        return previewInfo(request, bytes);
    }
    if (std::memcmp(buffer, "%!PS", 4) == 0) {
        // Discovery owns the buffer from here and frees it on every road.
        freeBuffer.dismiss();
        return discoverRaster(request, buffer);
    }
    return ZvStatusNotRecognised;
}

}  // namespace zv
