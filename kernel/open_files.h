// The kernel's open files: the record of each handle and the table that
// holds them, shared by the file services and by the one-byte read's short
// road, which has a file of its own (see CMakeLists.txt).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <zvfeps/zvcore.h>

#include "system_file.h"

// Declared hidden, as every name the kernel does not export is, so that the
// short road reaches the table and the longer road directly, through no
// entry that another library could take over: a 32-bit shared library calls
// such an entry only through the global offset table, and ends in no jump.
#if defined(_WIN32)
#define ZVCORE_INTERNAL
#else
#define ZVCORE_INTERNAL __attribute__((visibility("hidden")))
#endif

namespace zvcore {

// Handles are indexes into a fixed table; a host with more files open than
// this is refused at open.
constexpr int32_t kMaxHandles = 4096;

// The read buffer: large enough that block reads rarely reach the system,
// small enough that many open handles stay cheap.
constexpr int32_t kReadBufferSize = 64 * 1024;

// Blocks come from the C heap: the kernel needs none of the C++ run-time
// library's allocation, whose failure path is an exception.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeBlock>;

struct OpenFile {
    SystemFile system;
    bool writable = false;
    // The position the caller sees is readStart + readOffset: kept as an
    // offset into the read buffer, a one-byte read tests and takes its byte
    // with no arithmetic on 64-bit positions, which a 32-bit build does in
    // pairs of registers. Both positions lie between 0 and the largest
    // position a seek reports, so their difference fits in 32 bits.
    int64_t readStart = 0;
    int32_t readOffset = 0;
    int32_t readLength = 0;
    int64_t writeStart = 0;
    int32_t writeLength = 0;
    // Where the buffered piece ends: it is flushed when writeLength reaches
    // it. Set as each piece begins; read only while writeLength > 0.
    int32_t writeFill = 0;
    bool writeFailed = false;
    Buffer writeBuffer;  // made at the first buffered write
    // In the record itself, so that a one-byte read reaches its byte with
    // no pointer of its own to load. Not zeroed when the record is made:
    // every byte is written before it is read.
    std::array<uint8_t, kReadBufferSize> readBuffer;
};

// What a handle that holds no file points to: its read buffer is empty, so
// the short road of a read turns away from it as from any empty buffer, and
// needs no test of its own for a closed handle. Nothing ever writes it.
extern ZVCORE_INTERNAL OpenFile* const noFile;

// Every handle's file, or noFile. The slots get noFile as the kernel is
// loaded, before any of its services can be called.
extern ZVCORE_INTERNAL std::array<std::atomic<OpenFile*>, kMaxHandles> openFiles;

// Threads that have a routine of their own in force, in steps of
// kExchangedStep. While there are none, every call goes straight to the
// kernel's routine without the thread-local look-up, which in a shared
// library is a call of its own on every byte the statement reader takes. A
// thread sees its own exchanges in this count, so a zero means that its own
// set is empty too. A thread that ends with an exchange in force leaves the
// count raised: calls then only take the look-up again.
extern ZVCORE_INTERNAL std::atomic<uint32_t> threadsExchanged;
// A step no handle reaches: ORed with a handle, the count leaves it below
// kMaxHandles only while the count is zero, so the short road tests the
// handle and the count with one comparison.
constexpr uint32_t kExchangedStep = kMaxHandles;
static_assert((kExchangedStep & (kExchangedStep - 1)) == 0,
              "the count's steps clear a handle's bits");

inline bool noneExchanged() { return threadsExchanged.load(std::memory_order_relaxed) == 0; }

inline OpenFile* lookup(int32_t handle) {
    if (handle < 0 || handle >= kMaxHandles) return nullptr;
    OpenFile* const file = openFiles[handle].load(std::memory_order_acquire);
    return file != noFile ? file : nullptr;
}

// Hands over the byte at the file's position when the read buffer holds it;
// false leaves everything to the longer road. One unsigned comparison tests
// both ends of the buffer. A write empties the read buffer and a refill
// first flushes the writes, so a byte found here has no write waiting before
// it; and no refill reaches past the largest position.
inline bool readBufferedByte(OpenFile* file, void* buffer) {
    const auto offset = static_cast<uint32_t>(file->readOffset);
    if (offset >= static_cast<uint32_t>(file->readLength)) return false;
    *static_cast<uint8_t*>(buffer) = file->readBuffer[offset];
    ++file->readOffset;
    return true;
}

// A read through the routine in force: the kernel's own, by a direct call,
// while no thread has exchanged it. It takes coreReadFile's arguments in
// coreReadFile's convention, so that the service ends in a jump to it.
ZVCORE_INTERNAL int32_t ZVAPI readInForce(int32_t handle, void* buffer, int32_t count);

}  // namespace zvcore
