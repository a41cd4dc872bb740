// An inert library staged beside each set of doubles. Tests hand an address
// inside it (Linux) or its handle (Windows) to the binding as the module
// handle, so that the siblings are looked for in that set's directory.
#include <cstdint>

#include <zvfeps/zv_abi.h>

extern "C" ZV_EXPORT int32_t ZVAPI zvAnchor(void) { return 1; }
