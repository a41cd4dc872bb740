// A file the module reads, loaded by fltLoad into a picture output: an
// image file, or the caller's rows. The one place where a load picks its
// road.
#pragma once

#include <cstdint>
#include <string>

#include "eps_diagnosis.h"
#include "failure.h"
#include "image_output.h"
#include "load_settings.h"

namespace zveps {

// What a load loaded.
struct LoadSummary {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;  // the road: 16 a PostScript raster, 63 and 64 a preview
};

// Identifies and loads file into output. A PostScript raster is streamed
// (streamed_load.h). A preview, whose sibling may deliver its rows in any
// order, is loaded into a kernel bitmap first. A failure names the file
// when the load failed and the output when the writing did.
bool loadInto(const Examined& file, const LoadSettings& settings, PictureOutput& output,
              LoadSummary& summary, Failure& failure);

}  // namespace zveps
