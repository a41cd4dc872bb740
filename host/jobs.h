// The host's two conversions through the module: an image saved as EPS by
// fltSave, and an EPS (or any file the module reads) loaded by fltLoad into a
// kernel bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console.h"
#include "host_records.h"
#include "image_io.h"
#include "module_binding.h"

namespace zveps {

// The host's state is found from the bitmap that every callback gets first:
// hostValue1, hostValue2, userData and the save context are 32-bit and cannot
// carry a pointer on 64-bit builds. The bitmap record is the first member of
// its anchor, so the callback's bitmap pointer is the anchor's address.
struct BitmapAnchor {
    HostBitmap bitmap;
    void* owner;
};

// What went wrong, for the one error line: the file it concerns and why.
struct Failure {
    std::string file;
    std::string reason;
};

// Saves the PNG or netpbm image at input ("-": standard input) as an EPS
// file at output ("-": standard output). The module writes to a temporary
// name beside output, renamed into place once the save succeeded.
bool saveAsEps(const ModuleBinding& module, const std::string& input, const std::string& output,
               bool showProgress, Failure& failure);

// Opens path through the kernel and asks fltInfo to describe it. Gives
// fltInfo's status, or ZvStatusNotOpened when the kernel cannot open it.
int32_t identifyFile(const ModuleBinding& module, const std::string& path, FileInfo& info);

// Default size of the loader's read buffer and of each of its reads: large
// enough that the system calls of a large load are few, small enough that
// the block stays in the processor's cache while its digits are decoded.
inline constexpr uint32_t kDefaultReadBuffer = 256 * 1024;

// How the rows of a loaded bitmap become 8-bit samples: grey, or RGB through
// the palette when it holds colour, for 1, 4 and 8 bits; RGB for 24 and CMYK
// for 32.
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

// An image that fltLoad delivered into a bitmap from the kernel. The bitmap
// and its palette are freed with the image.
class LoadedImage {
public:
    LoadedImage() = default;
    ~LoadedImage();
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;

    // Identifies and loads path. False, with the reason, on any failure.
    bool load(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
              bool showProgress, Failure& failure);
    // Loads path, which fltInfo has described as identified.
    bool load(const ModuleBinding& module, const std::string& path, const FileInfo& identified,
              uint32_t readBufferSize, bool showProgress, Failure& failure);

    const FileInfo& info() const { return info_; }
    // The picture's size and the layout rowSamples gives: grey or RGB through
    // the palette for 1, 4 and 8 bits, RGB for 24 and CMYK for 32.
    const ImageShape& shape() const { return rows_.shape(); }
    // Picture row y, top row first, as 8-bit samples in shape().layout.
    void rowSamples(int32_t y, uint8_t* samples) const;

private:
    friend struct LoadCallbacks;
    bool prepareShape(Failure& failure, const std::string& path);

    BitmapAnchor anchor_{};
    FileInfo info_{};
    RowExpander rows_;
    Progress* progress_ = nullptr;
    int64_t rowsDelivered_ = 0;
};

// Writes a loaded image to output ("-": standard output) in format, under a
// temporary name that is renamed into place once the file is complete.
bool writeImage(const LoadedImage& image, FileFormat format, const std::string& output, bool plain,
                Failure& failure);

// What loadIntoFile loaded.
struct LoadSummary {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};

// Identifies and loads path, and writes the picture to output as
// writeImage does; with no format, in PGM, PPM or PAM as its layout asks.
// The rows of a PostScript raster go from the loader's row callback straight
// to the output, top row first, so that the picture is never held whole and
// the host's memory does not grow with it. A preview, whose sibling may
// deliver its rows in any order, is loaded into a kernel bitmap first. A
// failure names path when the load failed and output when the writing did.
bool loadIntoFile(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                  std::optional<FileFormat> format, const std::string& output, bool plain,
                  bool showProgress, LoadSummary& summary, Failure& failure);

}  // namespace zveps
