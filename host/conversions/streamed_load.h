// A PostScript raster loaded straight into its output: the rows go from
// the loader's row callback to the output, top row first, so that the
// picture is never held whole and the host's memory does not grow with it.
#pragma once

#include <string>

#include <zvfeps/host_records.h>

#include "eps_diagnosis.h"
#include "failure.h"
#include "image_output.h"
#include "load_settings.h"

namespace zveps {

// fltLoad of file into a bitmap that holds no storage: each row goes to
// callback, which finds its state through the bitmap's anchor. The palette
// the load makes stays in bitmap for the caller to free.
int32_t loadWithoutStorage(const Examined& file, FileInfo& info, HostBitmap& bitmap,
                           LoadRowCallback callback, uint32_t readBufferSize);

// Loads file, which fltInfo has described as identified, into output. A
// failure names the file when the load failed and the output when the
// writing did.
bool streamInto(const Examined& file, const FileInfo& identified, const LoadSettings& settings,
                PictureOutput& output, Failure& failure);

}  // namespace zveps
