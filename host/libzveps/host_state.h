// What a ZvepsHost holds: the module, bound once, and nothing else. Every
// setting of a call comes in its ZvepsOptions.
#pragma once

#include <cstdint>

#include <zvfeps/zveps.h>

#include "module_binding.h"

struct ZvepsHost {
    zveps::ModuleBinding module;
};

namespace zveps {

// The options a call was given, or the defaults for null, with the read
// buffer's default filled in; the pixel limit is put to the kernel.
ZvepsOptions effectiveOptions(const ZvepsOptions* given);

}  // namespace zveps
