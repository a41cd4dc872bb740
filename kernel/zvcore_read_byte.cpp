// coreReadFile, the service the statement reader calls once for every byte
// of a prologue. A byte that the handle's read buffer holds is handed over
// here without a stack frame; every other read jumps to the longer road.
#include <cstdint>

#include <zvfeps/zvcore.h>

#include "open_files.h"

extern "C" {

ZVCORE_API int32_t ZVAPI coreReadFile(int32_t handle, void* buffer, int32_t count) {
    if (count == 1 && buffer != nullptr && zvcore::noneExchanged()) {
        zvcore::OpenFile* const file = zvcore::lookup(handle);
        if (file != nullptr && zvcore::readBufferedByte(file, buffer)) return 1;
    }
    return zvcore::readInForce(handle, buffer, count);
}

}  // extern "C"
