// An image that fltLoad delivered whole into a kernel bitmap.
#pragma once

#include <cstdint>
#include <string>

#include <zvfeps/host_records.h>

#include "bitmap_anchor.h"
#include "console.h"
#include "failure.h"
#include "image_io.h"
#include "module_binding.h"
#include "row_expander.h"

namespace zveps {

// The bitmap and its palette are freed with the image.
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

}  // namespace zveps
