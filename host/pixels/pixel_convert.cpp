/*
 * Turns rows of 8-bit samples from one layout into another, a pixel at a time. convertRow copies a
 * row whose two layouts agree, and otherwise steps through the source by its samples per pixel,
 * handing each pixel to toRgb or toGrey. Both flatten alpha over white, so a target with alpha
 * comes out fully opaque. Nothing is kept between calls.
 */
#include "pixel_convert.h"

#include <cstring>

namespace zveps {

int samplesPerPixel(Layout layout) {
    switch (layout) {
        case Layout::Grey:
            return 1;
        case Layout::GreyAlpha:
            return 2;
        case Layout::Rgb:
            return 3;
        case Layout::RgbAlpha:
        case Layout::Cmyk:
            return 4;
    }
    return 1;
}

namespace {

// One pixel as opaque RGB, whatever its layout.
void toRgb(const uint8_t* pixel, Layout layout, uint8_t* rgb) {
    switch (layout) {
        case Layout::Grey:
            rgb[0] = rgb[1] = rgb[2] = pixel[0];
            return;
        case Layout::GreyAlpha:
            rgb[0] = rgb[1] = rgb[2] = overWhite(pixel[0], pixel[1]);
            return;
        case Layout::Rgb:
            std::memcpy(rgb, pixel, 3);
            return;
        case Layout::RgbAlpha:
            for (int i = 0; i < 3; ++i) rgb[i] = overWhite(pixel[i], pixel[3]);
            return;
        case Layout::Cmyk:
            for (int i = 0; i < 3; ++i) rgb[i] = lightLeft(pixel[i], pixel[3]);
            return;
    }
}

// Layouts with colour go by way of toRgb, so the grey is the luma of the colour as it shows on the
// page: pure red, 255 0 0, gives (76245 + 500) / 1000 = 76.
uint8_t toGrey(const uint8_t* pixel, Layout layout) {
    switch (layout) {
        case Layout::Grey:
            return pixel[0];
        case Layout::GreyAlpha:
            return overWhite(pixel[0], pixel[1]);
        default: {
            uint8_t rgb[3];
            toRgb(pixel, layout, rgb);
            return lumaOf(rgb[0], rgb[1], rgb[2]);
        }
    }
}

}  // namespace

void convertRow(const uint8_t* from, Layout fromLayout, uint8_t* to, Layout toLayout,
                std::size_t width) {
    const auto fromStep = static_cast<std::size_t>(samplesPerPixel(fromLayout));
    // Equal layouts skip the flattening, so alpha survives here and CMYK passes unchanged. memcpy
    // needs the two rows not to overlap.
    if (fromLayout == toLayout) {
        std::memcpy(to, from, width * fromStep);
        return;
    }
    switch (toLayout) {
        case Layout::Grey:
            for (std::size_t x = 0; x < width; ++x) to[x] = toGrey(from + x * fromStep, fromLayout);
            return;
        case Layout::Rgb:
            for (std::size_t x = 0; x < width; ++x)
                toRgb(from + x * fromStep, fromLayout, to + 3 * x);
            return;
        case Layout::GreyAlpha:
            for (std::size_t x = 0; x < width; ++x) {
                to[2 * x] = toGrey(from + x * fromStep, fromLayout);
                // The coverage is already spent on mixing with white: passing it on would fade the
                // sample a second time.
                to[2 * x + 1] = 255;
            }
            return;
        case Layout::RgbAlpha:
            for (std::size_t x = 0; x < width; ++x) {
                toRgb(from + x * fromStep, fromLayout, to + 4 * x);
                to[4 * x + 3] = 255;
            }
            return;
        case Layout::Cmyk:
            // Not reached: CMYK is written only from CMYK.
            std::memset(to, 0, width * 4);
            return;
    }
}

}  // namespace zveps
