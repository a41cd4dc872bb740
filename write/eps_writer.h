#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>

namespace zv {

// fltSave: writes the host bitmap, fetched row by row through the request's
// callbacks, as an EPSF-3.0 file with hexadecimal samples.
int32_t saveEps(SaveRequest* request);

}  // namespace zv
