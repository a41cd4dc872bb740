// Sample conversions of the host: every image the host reads or writes is a
// stream of 8-bit samples, 1 to 4 per pixel, and these routines move rows
// between the layouts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zveps {

// How the samples of one pixel are laid out in a row.
enum class Layout {
    Grey,       // 1 sample, 0 black to 255 white
    GreyAlpha,  // grey, then coverage (255 opaque)
    Rgb,        // red, green, blue
    RgbAlpha,   // red, green, blue, coverage
    Cmyk,       // cyan, magenta, yellow, black ink, 0 none to 255 full
};

int samplesPerPixel(Layout layout);

// Grey by the BT.601 luma weights 0.299, 0.587, 0.114, rounded to nearest:
// the weighting PostScript printers and most converters use for grey.
inline uint8_t lumaOf(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

// A sample over a white page at the given coverage, rounded: EPS pictures
// are painted on paper, so what is transparent shows the paper.
inline uint8_t overWhite(uint8_t sample, uint8_t coverage) {
    return static_cast<uint8_t>((sample * coverage + 255u * (255u - coverage) + 127u) / 255u);
}

// Ink to light: each colour is what its own ink and the black ink leave of
// the paper, R = 255 - min(255, C + K), and likewise for G with M and B with Y.
inline uint8_t lightLeft(uint8_t ink, uint8_t black) {
    const unsigned total = static_cast<unsigned>(ink) + black;
    return static_cast<uint8_t>(255u - (total > 255u ? 255u : total));
}

// Converts one row of width pixels from one layout to another. Grey and RGB
// lose their alpha over white; CMYK becomes RGB by lightLeft; RGB becomes grey
// by luma. Converting anything to CMYK is not offered: every caller writes
// CMYK only from CMYK, which passes through.
void convertRow(const uint8_t* from, Layout fromLayout, uint8_t* to, Layout toLayout,
                std::size_t width);

}  // namespace zveps
