#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>

namespace zv {

// fltLoad for format 16: decodes the hexadecimal samples after the raster
// statement and hands each row to the host's row callback.
int32_t loadHexRaster(LoadRequest* request, FileInfo* fileInfo);

}  // namespace zv
