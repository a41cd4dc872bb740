#pragma once

#include <cstdint>

#include "host_records.h"

namespace zv {

// The preview road of fltInfo, entered once the 30 header bytes at byte 0
// matched the binary-header magic. Returns 1 or 0.
int32_t previewInfo(InfoRequest* request, const uint8_t* header);

// fltLoad for formats 63 (TIFF preview) and 64 (WMF preview).
int32_t previewLoad(LoadRequest* request, int32_t format);

}  // namespace zv
