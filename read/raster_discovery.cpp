#include "raster_discovery.h"

#include "module_heap.h"

namespace zv {

int32_t discoverRaster(InfoRequest* /*request*/, char* buffer) {
    moduleFree(buffer);
    return ZvStatusNotRecognised;
}

}  // namespace zv
