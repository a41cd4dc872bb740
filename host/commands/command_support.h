// What the commands share beyond their options: the module, bound once,
// the file that the module opens for an operand, and the refusal to write
// over an input.
#pragma once

#include <string>

#include "input_file.h"
#include "module_binding.h"
#include "spooled_input.h"

namespace zveps {

// The module, bound on first use. Null, after the error line, when it
// cannot be loaded.
const ModuleBinding* boundModule();
// Why the module could not be loaded, after boundModule gave null.
const std::string& moduleError();

// The file that the module is to open by name for operand: "-" and any
// input that is not a regular file are spooled into spool first. False,
// after the error line, when the input cannot be read.
bool namedInput(const std::string& operand, SpooledInput& spool, std::string& path);

// True, after the error line, when output is the same file as one of inputs
// (through links or other spellings of its name), which writing would
// destroy before it was read.
bool outputIsAnInput(const InputFiles& inputs, const std::string& output);

}  // namespace zveps
