// Finds the device-independent bitmap that a metafile preview carries in a
// StretchDIBits or DIBStretchBlt record, as the tools that add WMF previews
// to EPS files write it. The metafile may begin with the placeable header.
#pragma once

#include <cstdint>

#include "sibling_support.h"

namespace zv::wmf {

using sibling::KernelFile;

struct WmfPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;  // 1, 4, 8 with a colour table, or 24
    bool topDown = false;      // rows stored top row first
    Size64 pixelsOffset = 0;   // first stored row
    Size64 stride = 0;         // bytes from one stored row to the next
    Size64 colourTableOffset = 0;
    int32_t colours = 0;  // colour table entries the palette takes
};

// Locates the first bitmap of the metafile and checks that all of it lies
// inside its record and the record inside the file. 1, or a status.
int32_t locatePicture(KernelFile& file, WmfPicture& picture);

}  // namespace zv::wmf
