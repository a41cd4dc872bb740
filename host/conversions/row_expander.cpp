/*
 * Turns bitmap rows of 1, 4, 8, 24 or 32 bits a pixel into 8-bit samples. One call settles the
 * layout and a palette of blue, green, red entries, and the row calls then rely on both, so it
 * must come first and succeed for the same bitmap. Rows that already are samples are copied;
 * others go pixel by pixel through the palette.
 */
#include "row_expander.h"

#include <zvfeps/zvcore.h>

#include <algorithm>
#include <cstring>

namespace zveps {

namespace {

// Palette entries, as the kernel keeps them: blue, green, red, reserved.
constexpr int32_t kMaxPaletteEntries = 256;
constexpr std::size_t kPaletteEntryBytes = 4;

}  // namespace

bool RowExpander::prepare(const HostBitmap& bitmap, const std::string& path, Failure& failure) {
    shape_.width = bitmap.width;
    shape_.height = bitmap.height;
    // Cleared for each bitmap: a flag left from an earlier one would make expand copy a 4-bit row
    // at 4 / 8 = 0 bytes a pixel.
    greyRamp_ = false;
    switch (bitmap.bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            bool grey = true;
            paletteEntries_ = 0;
            if (bitmap.paletteCount > 0 && bitmap.palette != 0) {
                paletteEntries_ = std::min(
                    corePaletteEntries(bitmap.palette, palette_.data(), kMaxPaletteEntries),
                    kMaxPaletteEntries);
            }
            // One coloured entry makes the whole picture RGB, even if no pixel uses it. With no
            // entries, grey stays true, which suits the ramp built below.
            for (int32_t i = 0; i < paletteEntries_; ++i) {
                const uint8_t* entry =
                    palette_.data() + static_cast<std::size_t>(i) * kPaletteEntryBytes;
                grey = grey && entry[0] == entry[1] && entry[1] == entry[2];
            }
            if (paletteEntries_ <= 0) {
                // No palette: the indexes are grey levels, stretched to 0..255.
                const int32_t levels = 1 << bitmap.bitsPerPixel;
                for (int32_t i = 0; i < levels; ++i) {
                    // At 4 bits, index 5 gives 5 * 255 / 15 = 85; at 8 bits each level equals its
                    // index, so the ramp test below passes.
                    const auto level = static_cast<uint8_t>(i * 255 / (levels - 1));
                    std::memset(palette_.data() + static_cast<std::size_t>(i) * kPaletteEntryBytes,
                                level, 3);
                }
                paletteEntries_ = levels;
            }
            shape_.layout = grey ? Layout::Grey : Layout::Rgb;
            // A shorter palette can't qualify, since indexes past its end must show black rather
            // than their own value.
            if (bitmap.bitsPerPixel == 8 && grey && paletteEntries_ == kMaxPaletteEntries) {
                greyRamp_ = true;
                for (int32_t i = 0; i < kMaxPaletteEntries && greyRamp_; ++i) {
                    // Comparing blue is enough, as grey has shown the three colours equal.
                    greyRamp_ = palette_[static_cast<std::size_t>(i) * kPaletteEntryBytes] == i;
                }
            }
            return true;
        }
        case 24:
            shape_.layout = Layout::Rgb;
            return true;
        case 32:
            // Four components, as four-component colorimage data holds them.
            shape_.layout = Layout::Cmyk;
            return true;
        default:
            failure = {path,
                       "cannot convert " + std::to_string(bitmap.bitsPerPixel) + " bits per pixel"};
            return false;
    }
}

void RowExpander::expand(const HostBitmap& bitmap, const uint8_t* row, uint8_t* samples) const {
    const auto width = static_cast<std::size_t>(bitmap.width);
    const int bits = bitmap.bitsPerPixel;
    if (rowsAreSamples(bitmap)) {
        std::memcpy(samples, row, width * static_cast<std::size_t>(bits / 8));
        return;
    }
    const bool grey = shape_.layout == Layout::Grey;
    for (std::size_t x = 0; x < width; ++x) {
        unsigned index = 0;
        if (bits == 8) {
            index = row[x];
        } else if (bits == 4) {
            // The left pixel is in the high half: 0xA3 gives 10, then 3.
            index = (row[x / 2] >> ((x % 2) != 0 ? 0 : 4)) & 0xFu;
        } else {
            // The leftmost pixel is the top bit, so 0x80 sets only the first of eight.
            index = (row[x / 8] >> (7 - x % 8)) & 1u;
        }
        // An index beyond the palette shows black.
        static constexpr uint8_t kBlack[4] = {0, 0, 0, 0};
        const uint8_t* entry =
            static_cast<int32_t>(index) < paletteEntries_
                ? palette_.data() + static_cast<std::size_t>(index) * kPaletteEntryBytes
                : kBlack;
        if (grey) {
            samples[x] = entry[0];
        } else {
            // Swaps the palette's blue-first order to red first.
            samples[3 * x] = entry[2];
            samples[3 * x + 1] = entry[1];
            samples[3 * x + 2] = entry[0];
        }
    }
}

}  // namespace zveps
