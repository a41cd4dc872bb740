// The TIFF preview filter's reader, over libtiff on every build (linked
// into the Windows DLL, Debian's shared library on Linux).
#pragma once

#include <cstdint>

#include "sibling_support.h"

namespace zv::tiff {

using sibling::KernelFile;

inline constexpr uint16_t kCompressionNone = 1;

// What fltInfo tells the host about the first image of the file.
struct TiffPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;  // 1, 4 or 8 with a palette; 24 as red, green, blue
    uint16_t compression = kCompressionNone;
};

// Describes the file's first image. 1, or the status a load would give.
int32_t describeTiff(KernelFile& file, TiffPicture& picture);

// Loads the file's first image into the request's bitmap and hands its rows
// to the host, top row first. 1, or a status.
int32_t loadTiff(KernelFile& file, LoadRequest* request);

// The compression's name as the host shows it; scratch takes the name of a
// scheme that has none of its own.
const char* compressionName(uint16_t compression, char (&scratch)[ZV_COMPRESSION_SIZE]);

}  // namespace zv::tiff
