// coreReadFile, the service the statement reader calls once for every byte
// of a prologue, and the view of a handle's read buffer that spares it those
// calls where nothing must see them. A byte that the handle's read buffer
// holds is handed over here without a stack frame; every other read jumps to
// the longer road.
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

// While any thread has routines of its own in force, each read must reach
// them, so the view is empty and a reader calls coreReadFile for each byte.
// A slot without a file holds noFile, whose read buffer is empty.
ZVCORE_API int32_t ZVAPI coreViewReadBuffer(int32_t handle, const uint8_t** bytes) {
    if (bytes == nullptr) return 0;
    *bytes = nullptr;
    const uint32_t slot =
        static_cast<uint32_t>(handle) | zvcore::threadsExchanged.load(std::memory_order_relaxed);
    if (slot >= static_cast<uint32_t>(zvcore::kMaxHandles)) return 0;
    const zvcore::OpenFile* const file = zvcore::openFiles[slot].load(std::memory_order_acquire);
    const int32_t offset = file->readOffset;
    if (offset < 0 || offset >= file->readLength) return 0;
    *bytes = file->readBuffer.data() + offset;
    return file->readLength - offset;
}

// Bytes taken from a view were read by the kernel's own routine, whatever a
// thread has exchanged since, so the skip does not ask.
ZVCORE_API int32_t ZVAPI coreSkipReadBuffer(int32_t handle, int32_t count) {
    zvcore::OpenFile* const file = zvcore::lookup(handle);
    if (file == nullptr || count < 0) return -1;
    const int32_t offset = file->readOffset;
    if (offset < 0 || offset > file->readLength || count > file->readLength - offset) return -1;
    file->readOffset = offset + count;
    return count;
}

}  // extern "C"
