// An image saved as EPS through fltSave.
#pragma once

#include <string>

#include "failure.h"
#include "module_binding.h"

namespace zveps {

// Saves the PNG or netpbm image at input ("-": standard input) as an EPS
// file at output ("-": standard output). The module writes to a temporary
// name beside output, renamed into place once the save succeeded.
bool saveAsEps(const ModuleBinding& module, const std::string& input, const std::string& output,
               bool showProgress, Failure& failure);

}  // namespace zveps
