#include "preview_delegation.h"

namespace zv {

int32_t previewInfo(InfoRequest* /*request*/, const uint8_t* /*header*/) {
    return ZvStatusNotRecognised;
}

int32_t previewLoad(LoadRequest* /*request*/, int32_t /*format*/) { return ZvStatusUnsupported; }

}  // namespace zv
