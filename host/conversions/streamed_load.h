// A PostScript raster loaded straight into an image file: the rows go from
// the loader's row callback to the output, top row first, so that the
// picture is never held whole and the host's memory does not grow with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zvfeps/host_records.h>

#include "console.h"
#include "failure.h"
#include "image_io.h"
#include "module_binding.h"

namespace zveps {

// Loads path, which fltInfo has described as identified, and writes its
// rows to output ("-": standard output) in format, or with none in PGM, PPM
// or PAM as the layout asks; progress, when not null, counts the rows. A
// failure names path when the load failed and output when the writing did.
bool streamIntoFile(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                    const FileInfo& identified, std::optional<FileFormat> format,
                    const std::string& output, bool plain, Progress* progress, Failure& failure);

}  // namespace zveps
