#pragma once

#include <cstdint>

#include "host_records.h"

namespace zv {

// Size of the identification work buffer, which discovery also uses as its
// statement buffer.
inline constexpr int32_t kWorkBufferSize = 5000;

// The routine behind fltInfo, run again by the hex raster loader on its own
// handle. Returns 1, 0 or -1.
int32_t identifyFile(InfoRequest* request);

}  // namespace zv
