// An EPS (or any file the module reads) loaded by fltLoad and written as an
// image file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "failure.h"
#include "image_io.h"
#include "module_binding.h"

namespace zveps {

// What loadIntoFile loaded.
struct LoadSummary {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;  // the road: 16 a PostScript raster, 63 and 64 a preview
};

// Identifies and loads path, and writes the picture to output ("-":
// standard output) in format, under a temporary name that is renamed into
// place once the file is complete; with no format, in PGM, PPM or PAM as its
// layout asks. A PostScript raster is streamed (streamed_load.h). A
// preview, whose sibling may deliver its rows in any order, is loaded into a
// kernel bitmap first. A failure names path when the load failed and output
// when the writing did.
bool loadIntoFile(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                  std::optional<FileFormat> format, const std::string& output, bool plain,
                  bool showProgress, LoadSummary& summary, Failure& failure);

}  // namespace zveps
