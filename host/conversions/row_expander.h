// How the rows of a loaded bitmap become the host's 8-bit samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <zvfeps/host_records.h>

#include "failure.h"
#include "image_io.h"

namespace zveps {

// Grey, or RGB through the palette when it holds colour, for 1, 4 and 8
// bits; RGB for 24 and CMYK for 32.
class RowExpander {
public:
    // Takes the bitmap's size, depth and palette. False, with the reason,
    // for a depth that has no samples here.
    bool prepare(const HostBitmap& bitmap, const std::string& path, Failure& failure);
    const ImageShape& shape() const { return shape_; }
    // One row as the bitmap stores it (or the loader hands it over) into
    // shape().width × samplesPerPixel(shape().layout) samples.
    void expand(const HostBitmap& bitmap, const uint8_t* row, uint8_t* samples) const;
    // True when a row's bytes are its samples as they stand, so that expand
    // would only copy them.
    bool rowsAreSamples(const HostBitmap& bitmap) const {
        return bitmap.bitsPerPixel == 24 || bitmap.bitsPerPixel == 32 || greyRamp_;
    }

private:
    ImageShape shape_;
    // The palette as BGR0 entries.
    std::array<uint8_t, std::size_t{256} * 4> palette_{};
    int32_t paletteEntries_ = 0;
    // 8 bits through the grey ramp 0 to 255: a row's bytes are its samples.
    bool greyRamp_ = false;
};

}  // namespace zveps
