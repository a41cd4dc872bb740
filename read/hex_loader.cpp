#include "hex_loader.h"

namespace zv {

int32_t loadHexRaster(LoadRequest* /*request*/, FileInfo* /*fileInfo*/) {
    return ZvStatusUnsupported;
}

}  // namespace zv
