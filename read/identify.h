#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>

namespace zv {

// Size of the identification work buffer, which discovery also uses as its
// statement buffer.
inline constexpr int32_t kWorkBufferSize = 5000;

// Which roads identification may take: every road for fltInfo; the
// PostScript road alone when the hex raster loader identifies again, so
// that a binary-header file then gives 0 without reaching a sibling.
enum class IdentifyRoad { Any, RasterOnly };

// The routine behind fltInfo, run again by the hex raster loader on its own
// handle. Returns 1, 0 or -1.
int32_t identifyFile(InfoRequest* request, IdentifyRoad road = IdentifyRoad::Any);

}  // namespace zv
