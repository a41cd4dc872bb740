// An image that fltLoad delivered whole into a kernel bitmap.
#pragma once

#include <cstdint>
#include <string>

#include <zvfeps/host_records.h>

#include "bitmap_anchor.h"
#include "eps_diagnosis.h"
#include "failure.h"
#include "image_io.h"
#include "load_settings.h"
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

    // Loads file, which fltInfo has described as identified. False, with
    // the reason, on any failure.
    bool load(const Examined& file, const FileInfo& identified, const LoadSettings& settings,
              Failure& failure);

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
    ProgressReport progress_;
    int64_t rowsDelivered_ = 0;
};

}  // namespace zveps
