// What the commands share beyond their options: the module, bound once,
// and the file that the module opens for an operand.
#pragma once

#include <string>

#include "module_binding.h"
#include "spooled_input.h"

namespace zveps {

// The module, bound on first use. Null, after the error line, when it
// cannot be loaded.
const ModuleBinding* boundModule();

// The file that the module is to open by name for operand: "-" is spooled
// into spool first. False, after the error line, when it cannot be.
bool namedInput(const std::string& operand, SpooledInput& spool, std::string& path);

}  // namespace zveps
