// An image saved as EPS through fltSave.
#pragma once

#include <string>

#include <zvfeps/zveps.h>

#include "failure.h"
#include "image_io.h"
#include "load_settings.h"
#include "module_binding.h"

namespace zveps {

// Saves the PNG or netpbm image at input ("-": standard input) as an EPS
// file at output ("-": standard output). The module writes to a temporary
// name beside output, renamed into place once the save succeeded.
bool saveAsEps(const ModuleBinding& module, const std::string& input, const std::string& output,
               const LoadSettings& settings, Failure& failure);

// Saves the caller's rows of a picture of shape, as saveAsEps saves a file.
// A picture with no pixels, or wider than the host reads, is refused.
bool saveRowsAsEps(const ModuleBinding& module, const ImageShape& shape, const ZvepsRowSource& rows,
                   const std::string& output, const LoadSettings& settings, Failure& failure);

}  // namespace zveps
