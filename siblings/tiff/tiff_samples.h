// Decoded TIFF samples as libtiff gives them, and the conversion from them
// to the host's rows: grey and palette as stored, every colour model as
// red, green, blue.
#pragma once

#include <cstdint>

#include "sibling_support.h"

namespace zv::tiff {

enum class Colour : uint8_t { Grey, Palette, Rgb, Cmyk };

// One decoded row: pixels one after another, samples of bitsPerSample bits,
// 16-bit samples in the machine's byte order, rows starting on a byte.
struct SampleLayout {
    Colour colour = Colour::Grey;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;  // colour samples first; extra samples are skipped
    bool whiteIsZero = false;      // grey counted up from white
};

// The host's depth for a layout: grey and palette images of 1, 4 and 8 bits
// as stored, 2-bit ones widened to 4, 16-bit grey cut to 8, colour as 24-bit
// red, green, blue. 0 for a layout the filter does not read.
int32_t hostDepth(const SampleLayout& layout);

// Bytes of one decoded row.
Size64 decodedRowBytes(const SampleLayout& layout, Size64 width);

// Makes one host row (hostDepth bits a pixel) from one decoded row. 16-bit
// samples are scaled to 8 bits, rounded; CMYK becomes red,
// green, blue as (255 - C) * (255 - K) / 255, and so on, truncated.
void toHostRow(const SampleLayout& layout, const uint8_t* decoded, uint32_t width, uint8_t* host);

// The palette of a grey layout: evenly spaced levels for the host's depth
// (4 of them for a 2-bit layout), white first when counted from white.
void greyPalette(const SampleLayout& layout, sibling::Palette& palette);

// Decodes the picture a band of whole rows at a time, each band from the
// strips or tiles it covers, so that each of them is decoded once.
class BandSource {
public:
    // Rows first .. first + rows - 1 as decoded rows, stride bytes apart. 1,
    // or the status the load ends with.
    virtual int32_t decode(uint32_t first, uint32_t rows, uint8_t* to, Size64 stride) = 0;

protected:
    // Sources live on the loader's stack and are never deleted through this
    // class: with no virtual destructor the filter needs no operator delete,
    // and so no C++ run-time library at its load.
    BandSource() = default;
    ~BandSource() = default;
    BandSource(const BandSource&) = default;
    BandSource& operator=(const BandSource&) = default;
};

struct DecodedPicture {
    int32_t width = 0;
    int32_t height = 0;
    SampleLayout layout;
    uint32_t bandRows = 1;  // rows decoded at once: a strip or a row of tiles
    sibling::Palette palette;
};

// The load over any band source of a picture within the kernel's pixel
// limit: the host's bitmap and palette, then each band decoded once and
// handed over row by row, top row first.
int32_t loadBands(const DecodedPicture& picture, BandSource& source, LoadRequest* request);

}  // namespace zv::tiff
