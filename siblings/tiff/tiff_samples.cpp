/*
 * Turns decoded TIFF samples into the host's rows and drives a load band by band. The depth chosen
 * from the sample layout decides the conversion: a depth of 0 refuses the layout, so callers test
 * it before they size a row or start a load. The load loop asks a band source for whole decoded
 * rows, converts them one at a time into a single reused row buffer and delivers each before
 * making the next. Grey counted from white keeps its codes; only its palette is reversed.
 */
#include "tiff_samples.h"

#include <cstring>

namespace zv::tiff {

namespace {

using sibling::HeapBlock;

// The most bytes of decoded samples held at once: a strip or a row of tiles
// of any preview fits many times over, a hostile layout does not.
constexpr Size64 kMaxBandBytes = Size64{256} * 1024 * 1024;

// An 8 or 16-bit sample as 8 bits, 16-bit ones scaled and rounded.
uint8_t eightBit(const uint8_t* sample, uint16_t bitsPerSample) {
    if (bitsPerSample == 8) return *sample;
    // Copied out because the byte pointer need not be aligned for a 16-bit read. Adding 32767,
    // half the divisor, rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255.
    uint16_t value = 0;
    std::memcpy(&value, sample, sizeof value);
    return static_cast<uint8_t>((uint32_t{value} * 255 + 32767) / 65535);
}

// Full black gives 0 whatever the ink. Ink 100 with black 50 gives 155 * 205 / 255, cut to 124.
uint8_t inkToLight(uint8_t ink, uint8_t black) {
    return static_cast<uint8_t>((255 - ink) * (255 - black) / 255);
}

}  // namespace

int32_t hostDepth(const SampleLayout& layout) {
    const uint16_t bits = layout.bitsPerSample;
    const uint16_t samples = layout.samplesPerPixel;
    switch (layout.colour) {
        case Colour::Grey:
            if (bits == 8 || bits == 16) return samples >= 1 ? 8 : 0;
            // Below 8 bits a pixel's samples share bytes, and the row conversion can only step
            // over extra samples by whole bytes.
            if (samples != 1) return 0;
            if (bits == 1) return 1;
            return bits == 2 || bits == 4 ? 4 : 0;
        case Colour::Palette:
            if (samples != 1) return 0;
            if (bits == 1 || bits == 8) return bits;
            return bits == 2 || bits == 4 ? 4 : 0;
        case Colour::Rgb:
            return (bits == 8 || bits == 16) && samples >= 3 ? 24 : 0;
        case Colour::Cmyk:
            return (bits == 8 || bits == 16) && samples >= 4 ? 24 : 0;
    }
    return 0;
}

Size64 decodedRowBytes(const SampleLayout& layout, Size64 width) {
    // Adding 7 rounds a partly filled last byte up: 10 pixels of one 1-bit sample take 2 bytes.
    return (width * layout.samplesPerPixel * layout.bitsPerSample + 7) / 8;
}

void toHostRow(const SampleLayout& layout, const uint8_t* decoded, uint32_t width, uint8_t* host) {
    const uint16_t bits = layout.bitsPerSample;
    // Comes out as 0 for a single sample below 8 bits; those layouts take the packed paths below,
    // which don't use it.
    const Size64 step = Size64{layout.samplesPerPixel} * bits / 8;
    const Size64 sampleBytes = bits / 8;
    if (layout.colour == Colour::Grey || layout.colour == Colour::Palette) {
        if (bits == 2) {
            // Two 2-bit codes become two 4-bit ones, first pixel high.
            for (uint32_t x = 0; x < width; x += 2) {
                const uint8_t packed = decoded[x / 4];
                // x is even here, so the shift is 6 or 2 and both pixels lie in the same byte. An
                // odd width leaves the last low half 0.
                const unsigned shift = 6 - 2 * (x % 4);
                const auto first = static_cast<uint8_t>((packed >> shift) & 3);
                const auto second =
                    static_cast<uint8_t>(x + 1 < width ? (packed >> (shift - 2)) & 3 : 0);
                host[x / 2] = static_cast<uint8_t>(first << 4 | second);
            }
        } else if (bits < 8 || step == 1) {
            std::memcpy(host, decoded, static_cast<size_t>(zvPackedRowBytes(width, bits)));
        } else {
            for (uint32_t x = 0; x < width; ++x) host[x] = eightBit(decoded + x * step, bits);
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = decoded + x * step;
        // For CMYK these three hold cyan, magenta and yellow until black is applied.
        const uint8_t red = eightBit(pixel, bits);
        const uint8_t green = eightBit(pixel + sampleBytes, bits);
        const uint8_t blue = eightBit(pixel + 2 * sampleBytes, bits);
        if (layout.colour == Colour::Cmyk) {
            const uint8_t black = eightBit(pixel + 3 * sampleBytes, bits);
            *host++ = inkToLight(red, black);
            *host++ = inkToLight(green, black);
            *host++ = inkToLight(blue, black);
            continue;
        }
        *host++ = red;
        *host++ = green;
        *host++ = blue;
    }
}

void greyPalette(const SampleLayout& layout, sibling::Palette& palette) {
    const int32_t depth = hostDepth(layout);
    // Widened 2-bit codes still run from 0 to 3, so 16 levels would leave them all dark; 4 levels
    // give 0, 85, 170 and 255.
    const int32_t levels = layout.bitsPerSample == 2 ? 4 : 1 << depth;
    // A depth of 0 is no layout the filter reads, and has no palette.
    if (depth == 0 || levels < 2) return;
    palette.count = levels;
    for (int32_t i = 0; i < levels; ++i) {
        const int32_t step = layout.whiteIsZero ? levels - 1 - i : i;
        const auto value = static_cast<uint8_t>(step * 255 / (levels - 1));
        palette.set(i, value, value, value);
    }
}

int32_t loadBands(const DecodedPicture& picture, BandSource& source, LoadRequest* request) {
    const int32_t depth = hostDepth(picture.layout);
    const auto width = static_cast<Size64>(picture.width);
    const auto height = static_cast<uint32_t>(picture.height);
    const uint32_t bandRows =
        picture.bandRows == 0 || picture.bandRows > height ? height : picture.bandRows;
    const Size64 stride = decodedRowBytes(picture.layout, width);
    const auto bandBytes = checkedMul(stride, bandRows);
    if (!bandBytes || *bandBytes > kMaxBandBytes) return ZvStatusUnsupported;
    HeapBlock band;
    HeapBlock row;
    // Both buffers are obtained before the request's bitmap is touched, so running out of memory
    // here leaves it as it was.
    if (!band.allocate(*bandBytes) || !row.allocate(zvHostStride(width, depth))) {
        return ZvStatusNoMemory;
    }
    sibling::prepareBitmap(request->bitmap, picture.width, picture.height, depth, picture.palette);
    const sibling::RowSink sink(request, picture.height);
    for (uint32_t first = 0; first < height; first += bandRows) {
        // The last band may be short: 10 rows in bands of 4 are decoded as 4, 4 and 2.
        const uint32_t rows = height - first < bandRows ? height - first : bandRows;
        const int32_t decoded = source.decode(first, rows, band.data(), stride);
        if (decoded != ZvStatusOk) return decoded;
        for (uint32_t r = 0; r < rows; ++r) {
            toHostRow(picture.layout, band.data() + r * stride, static_cast<uint32_t>(width),
                      row.data());
            const int32_t status = sink.deliver(row.data(), static_cast<int32_t>(first + r));
            if (status != ZvStatusOk) return status;
        }
    }
    return ZvStatusOk;
}

}  // namespace zv::tiff
