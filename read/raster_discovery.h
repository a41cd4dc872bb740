#pragma once

#include <cstdint>

#include "host_records.h"

namespace zv {

// Decides whether the PostScript program on request->handle draws a raster
// the module can load, and fills FileInfo when it does. buffer is the
// identification routine's 5000-byte work buffer; discovery frees it on every
// road. Returns 1, 0 or -1.
int32_t discoverRaster(InfoRequest* request, char* buffer);

}  // namespace zv
