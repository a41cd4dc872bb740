#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>

namespace zv {

// How much scanning one discovery did beyond reading the file: the words it
// examined and the bytes of stored procedure bodies it put in a statement's
// place. Both stay in proportion to the file's size, whatever the file.
struct DiscoveryWork {
    uint64_t wordsExamined = 0;
    uint64_t bytesSubstituted = 0;
};

// Decides whether the PostScript program on request->handle draws a raster
// the module can load, and fills FileInfo when it does. buffer is the
// identification routine's 5000-byte work buffer; discovery frees it on every
// road. Returns 1, 0 or -1. After 1 the file stands just after the statement
// that held the raster operator, where the samples begin.
int32_t discoverRaster(InfoRequest* request, char* buffer);

// The same, counting its work into work.
int32_t discoverRaster(InfoRequest* request, char* buffer, DiscoveryWork* work);

}  // namespace zv
