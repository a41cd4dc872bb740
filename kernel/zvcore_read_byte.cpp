// coreReadFile, the service the statement reader calls once for every byte
// of a prologue. A byte that the handle's read buffer holds is handed over
// here without a stack frame; every other read jumps to the longer road.
#include <cstdint>

#include <zvfeps/zvcore.h>

#include "open_files.h"

extern "C" {

ZVCORE_API int32_t ZVAPI coreReadFile(int32_t handle, void* buffer, int32_t count) {
    // Below kMaxHandles only for a handle in the table while no thread has a
    // routine of its own in force.
    const uint32_t slot =
        static_cast<uint32_t>(handle) | zvcore::threadsExchanged.load(std::memory_order_relaxed);
    if (count != 1) return zvcore::readInForce(handle, buffer, count);
    if (buffer == nullptr) return zvcore::readInForce(handle, buffer, count);
    if (slot >= static_cast<uint32_t>(zvcore::kMaxHandles)) {
        return zvcore::readInForce(handle, buffer, count);
    }
    // A slot without a file holds noFile, whose read buffer is empty.
    zvcore::OpenFile* const file = zvcore::openFiles[slot].load(std::memory_order_acquire);
    if (zvcore::readBufferedByte(file, buffer)) return 1;
    return zvcore::readInForce(handle, buffer, count);
}

}  // extern "C"
