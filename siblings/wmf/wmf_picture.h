// Finds the device-independent bitmap that a metafile preview carries in
// StretchDIBits or DIBStretchBlt records, as the tools that add WMF previews
// to EPS files write it: one record, or, for a larger picture, a band of
// rows per record, the bands stacked without gaps or stretching. The
// metafile may begin with the placeable header.
#pragma once

#include <cstdint>

#include "sibling_support.h"

namespace zv::wmf {

using sibling::KernelFile;

// One record's bitmap: a band of the picture's rows.
struct WmfBand {
    int64_t top = 0;          // destination of its first row; bands stack downwards
    Size64 pixelsOffset = 0;  // first stored row
    int32_t rows = 0;
    bool topDown = false;  // rows stored top row first
};

class WmfPicture {
public:
    WmfPicture() = default;
    WmfPicture(const WmfPicture&) = delete;
    WmfPicture& operator=(const WmfPicture&) = delete;
    ~WmfPicture();

    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;  // 1, 4, 8 with a colour table, or 24
    Size64 stride = 0;         // bytes from one stored row to the next
    Size64 colourTableOffset = 0;
    int32_t colours = 0;  // colour table entries the palette takes

    // The bands from the top of the picture down.
    const WmfBand* bands() const { return bands_; }
    int32_t bandCount() const { return bandCount_; }

    // Adds a band; false when there is no memory for it.
    bool add(const WmfBand& band);
    // Orders the bands from the top down.
    void sortBands();

private:
    WmfBand* bands_ = nullptr;
    int32_t bandCount_ = 0;
    int32_t capacity_ = 0;
};

// Locates the metafile's bitmap and checks that all of it lies inside its
// records and the records inside the file. 1, or a status.
int32_t locatePicture(KernelFile& file, WmfPicture& picture);

}  // namespace zv::wmf
