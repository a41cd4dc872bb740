// File services of the kernel. Every handle has a read buffer and a write
// buffer, so that the one-byte reads and one-byte steps back of the statement
// reader, and the one write per line of the writer, cost no system call.
// The routines in force are held per thread: an exchange made on one thread
// never changes the file work of another.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <zvfeps/zvcore.h>

#include "joined_copy.h"
#include "kernel_lock.h"
#include "open_files.h"
#include "system_file.h"
#include "thread_state.h"

namespace {

using zvcore::Buffer;
using zvcore::copyJoined;
using zvcore::kMaxHandles;
using zvcore::lookup;
using zvcore::noneExchanged;
using zvcore::OpenFile;
using zvcore::openFiles;
using zvcore::threadsExchanged;

using zvcore::kReadBufferSize;
// The write buffer's size, beside the read buffer's (open_files.h). Writes go
// out in large pieces: every write to a file costs the system a time stamp
// and a journal entry, which at 64 KiB a piece took a quarter of a large
// save. The write buffer is made only for a handle that writes.
constexpr int32_t kWriteBufferSize = 256 * 1024;
// Bytes of one block kept in front of the next when reading on, so that a
// step back across the boundary is still served from the buffer.
constexpr int32_t kKeepBehind = 64;
// Writes reach the system in pieces that end on a page boundary: the system
// takes a whole page without reading back or merging what it held, and a
// line that does not fit is split over the buffer's end rather than sent
// to the next piece, which would leave every piece a few bytes short.
constexpr int64_t kPageBytes = 4096;
static_assert(kWriteBufferSize % kPageBytes == 0, "buffered pieces end on a page boundary");
// Positions are 32-bit at the service interface: no read or write may carry
// a handle past what a seek can report.
constexpr int64_t kMaxPosition = INT32_MAX;

struct DestroyFile {
    void operator()(OpenFile* file) const {
        file->~OpenFile();
        std::free(file);
    }
};
using FileHold = std::unique_ptr<OpenFile, DestroyFile>;

int64_t positionOf(const OpenFile& file) { return file.readStart + file.readOffset; }

void moveTo(OpenFile& file, int64_t position) {
    file.readOffset = static_cast<int32_t>(position - file.readStart);
}

FileHold newFile() {
    void* memory = std::malloc(sizeof(OpenFile));
    return FileHold(memory != nullptr ? new (memory) OpenFile : nullptr);
}

constinit zvcore::KernelLock tableLock{CORE_LOCK_FILES};
std::atomic<int32_t> openCount{0};

// Buffers are not zeroed: every byte is written before it is read, and a
// fresh clear per handle would cost more than the writes it serves.
Buffer newBuffer(int32_t size) {
    return Buffer(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))));
}

// Writes everything buffered. A failure is remembered: every later write on
// the handle comes up short and the close reports an error, so a lost write
// is never reported as success.
bool flushWrites(OpenFile& file) {
    if (file.writeLength > 0) {
        if (file.writeFailed || !zvcore::systemWrite(file.system, file.writeStart,
                                                     file.writeBuffer.get(), file.writeLength)) {
            file.writeFailed = true;
        }
        file.writeLength = 0;
    }
    return !file.writeFailed;
}

// Fills the read buffer with the block at the caller's position. Reading on
// from the end of the buffer keeps the last bytes in front of the new block.
bool refill(OpenFile& file) {
    uint8_t* buffer = file.readBuffer.data();
    const int64_t position = positionOf(file);
    int32_t kept = 0;
    if (file.readLength > 0 && file.readOffset == file.readLength) {
        kept = file.readLength < kKeepBehind ? file.readLength : kKeepBehind;
        std::memmove(buffer, buffer + file.readLength - kept, static_cast<size_t>(kept));
    }
    // The callers read only below the largest position, which the buffer's
    // bytes never pass.
    int32_t wanted = kReadBufferSize - kept;
    if (wanted > kMaxPosition - position) wanted = static_cast<int32_t>(kMaxPosition - position);
    const int32_t got = zvcore::systemRead(file.system, position, buffer + kept, wanted);
    file.readStart = position - kept;
    file.readOffset = kept;
    file.readLength = kept + got;
    return got > 0;
}

int32_t ZVAPI defaultOpen(const char* fileName, int32_t openFlags, int32_t mode,
                          uint32_t /*passThrough*/) {
    if (fileName == nullptr) return -1;
    FileHold file = newFile();
    if (file == nullptr) return -1;
    file->writable = (openFlags & (CORE_OPEN_READWRITE | CORE_OPEN_WRITEONLY)) != 0;
    if (!zvcore::systemOpen(file->system, fileName, openFlags, mode, file->writable)) return -1;

    const zvcore::LockHold hold(tableLock);
    for (int32_t handle = 0; handle < kMaxHandles; ++handle) {
        if (openFiles[handle].load(std::memory_order_relaxed) == zvcore::noFile) {
            openFiles[handle].store(file.release(), std::memory_order_release);
            openCount.fetch_add(1, std::memory_order_relaxed);
            return handle;
        }
    }
    zvcore::systemClose(file->system);
    return -1;
}

// Every read that the buffer cannot serve one byte at a time.
__attribute__((noinline)) int32_t readThrough(OpenFile* file, void* buffer, int32_t count) {
    if (file->writeLength > 0 && !flushWrites(*file)) return 0;
    // Past the 32-bit range the data ends, as a seek could not report it.
    const int64_t start = positionOf(*file);
    if (start >= kMaxPosition) return 0;
    if (count > kMaxPosition - start) count = static_cast<int32_t>(kMaxPosition - start);
    auto* to = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    while (total < count) {
        const int32_t offset = file->readOffset;
        if (offset >= 0 && offset < file->readLength) {
            const int32_t available = file->readLength - offset;
            const int32_t take = available < count - total ? available : count - total;
            std::memcpy(to + total, file->readBuffer.data() + offset, static_cast<size_t>(take));
            total += take;
            file->readOffset += take;
            continue;
        }
        const int32_t wanted = count - total;
        if (count >= kReadBufferSize) {
            // Large block reads go straight to the caller's buffer, also
            // the rest of one that began in the buffer: were that rest
            // taken through the buffer, every later block would begin in it
            // too and be copied twice.
            const int32_t got =
                zvcore::systemRead(file->system, positionOf(*file), to + total, wanted);
            total += got;
            moveTo(*file, positionOf(*file) + got);
            break;
        }
        if (!refill(*file)) break;
    }
    return total;
}

int32_t ZVAPI defaultRead(int32_t handle, void* buffer, int32_t count, uint32_t /*passThrough*/) {
    OpenFile* file = lookup(handle);
    if (file == nullptr || buffer == nullptr || count <= 0) return 0;
    if (count == 1 && readBufferedByte(file, buffer)) return 1;
    return readThrough(file, buffer, count);
}

// The write of nearly every line a writer makes: it joins the bytes
// buffered and stays short of the piece's end, so there is nothing to flush
// and no piece to begin. Apart from defaultWrite, whose longer roads make
// every call save and restore most registers. While writes are buffered the
// read buffer is empty (a write empties it, a refill flushes them first).
inline bool joinWrites(OpenFile* file, const void* buffer, int32_t count) {
    if (file == nullptr || buffer == nullptr || count <= 0 || file->writeLength <= 0) return false;
    if (count >= file->writeFill - file->writeLength || file->writeFailed) return false;
    const int64_t position = positionOf(*file);
    if (position != file->writeStart + file->writeLength || position + count > kMaxPosition) {
        return false;
    }
    copyJoined(file->writeBuffer.get() + file->writeLength, static_cast<const uint8_t*>(buffer),
               count);
    file->writeLength += count;
    moveTo(*file, position + count);
    return true;
}

int32_t ZVAPI defaultWrite(int32_t handle, const void* buffer, int32_t count,
                           uint32_t /*passThrough*/) {
    OpenFile* file = lookup(handle);
    if (file == nullptr || buffer == nullptr || count <= 0) return 0;
    if (!file->writable || file->writeFailed) return 0;
    const int64_t position = positionOf(*file);
    if (position + count > kMaxPosition) return 0;
    // What the buffer held of the old bytes may be about to change.
    file->readLength = 0;
    const bool contiguous = file->writeStart + file->writeLength == position;
    if (file->writeLength > 0 && !contiguous && !flushWrites(*file)) return 0;
    if (count >= kWriteBufferSize) {
        if (!flushWrites(*file) ||
            !zvcore::systemWrite(file->system, position, static_cast<const uint8_t*>(buffer),
                                 count)) {
            file->writeFailed = true;
            return 0;
        }
        moveTo(*file, position + count);
        return count;
    }
    if (file->writeBuffer == nullptr) {
        file->writeBuffer = newBuffer(kWriteBufferSize);
        if (file->writeBuffer == nullptr) return 0;
    }
    const auto* from = static_cast<const uint8_t*>(buffer);
    int32_t left = count;
    while (left > 0) {
        if (file->writeLength == 0) {
            file->writeStart = positionOf(*file);
            // The first piece after a seek ends where a page does; every
            // later one is the whole buffer.
            file->writeFill =
                static_cast<int32_t>(kWriteBufferSize - file->writeStart % kPageBytes);
        }
        const int32_t fill = file->writeFill;
        const int32_t take = left < fill - file->writeLength ? left : fill - file->writeLength;
        std::memcpy(file->writeBuffer.get() + file->writeLength, from, static_cast<size_t>(take));
        file->writeLength += take;
        moveTo(*file, positionOf(*file) + take);
        from += take;
        left -= take;
        // The bytes taken stay counted in the position: a failed flush
        // fails the whole handle, and the close reports it.
        if (file->writeLength == fill && !flushWrites(*file)) return 0;
    }
    return count;
}

int32_t ZVAPI defaultSeek(int32_t handle, int32_t offset, int32_t origin,
                          uint32_t /*passThrough*/) {
    OpenFile* file = lookup(handle);
    if (file == nullptr) return -1;
    int64_t base = 0;
    if (origin == CORE_SEEK_SET) {
        base = 0;
    } else if (origin == CORE_SEEK_CUR) {
        base = positionOf(*file);
    } else if (origin == CORE_SEEK_END) {
        if (!flushWrites(*file)) return -1;
        const int64_t end = zvcore::systemEnd(file->system);
        if (end < 0) return -1;
        base = end;
    } else {
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) return -1;
    moveTo(*file, target);
    return static_cast<int32_t>(target);
}

int32_t ZVAPI defaultClose(int32_t handle, uint32_t /*passThrough*/) {
    OpenFile* file = nullptr;
    {
        const zvcore::LockHold hold(tableLock);
        file = lookup(handle);
        if (file == nullptr) return -1;
        openFiles[handle].store(zvcore::noFile, std::memory_order_release);
        openCount.fetch_sub(1, std::memory_order_relaxed);
    }
    const bool flushed = flushWrites(*file);
    const bool closed = zvcore::systemClose(file->system);
    DestroyFile{}(file);
    return flushed && closed ? 0 : -1;
}

// Positions of the exchangeable routines.
enum RoutineIndex { kOpen, kRead, kWrite, kSeek, kClose };
using zvcore::kRoutineCount;
using Routines = std::array<CoreRoutine, kRoutineCount>;

CoreRoutine asRoutine(auto routine) { return reinterpret_cast<CoreRoutine>(routine); }

CoreRoutine kernelRoutine(int index) {
    switch (index) {
        case kOpen:
            return asRoutine(defaultOpen);
        case kRead:
            return asRoutine(defaultRead);
        case kWrite:
            return asRoutine(defaultWrite);
        case kSeek:
            return asRoutine(defaultSeek);
        case kClose:
            return asRoutine(defaultClose);
        default:
            return nullptr;
    }
}

// The largest count: one that reached it stays there, since it no longer
// knows how many threads it stands for; calls then only take the look-up.
constexpr uint32_t kExchangedCeiling = UINT32_MAX - zvcore::kExchangedStep + 1;

void countExchanged(bool exchanged) {
    uint32_t seen = threadsExchanged.load(std::memory_order_relaxed);
    for (;;) {
        if (seen >= kExchangedCeiling) return;
        const uint32_t next =
            exchanged ? seen + zvcore::kExchangedStep : seen - zvcore::kExchangedStep;
        if (threadsExchanged.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return;
    }
}

bool anyExchanged(const Routines& routines) {
    for (const CoreRoutine routine : routines) {
        if (routine != nullptr) return true;
    }
    return false;
}

// The calling thread's routine in force at index. A thread's exchanged
// routines live in its kernel state, where null stands for the kernel's own:
// a thread starts with them and needs no set-up.
template <typename Routine>
Routine current(RoutineIndex index, Routine kernelOwn) {
    const zvcore::ThreadState* state = zvcore::threadState();
    const CoreRoutine routine = state != nullptr ? state->exchanged[index] : nullptr;
    return routine != nullptr ? reinterpret_cast<Routine>(routine) : kernelOwn;
}

}  // namespace

namespace zvcore {

namespace {

// noFile's place, made when the kernel is loaded: a record made as the
// kernel is built would put its whole read buffer in the file, and a table
// made full of its address would need a relocation for every slot.
alignas(OpenFile) unsigned char noFileRecord[sizeof(OpenFile)];

}  // namespace

OpenFile* const noFile = new (noFileRecord) OpenFile;
std::array<std::atomic<OpenFile*>, kMaxHandles> openFiles{};
constinit std::atomic<uint32_t> threadsExchanged{0};

namespace {

// The system runs a library's initialisers before those of every library
// and program that uses it, so no service is called before this has run.
const bool slotsEmptied = [] {
    for (std::atomic<OpenFile*>& slot : openFiles) slot.store(noFile, std::memory_order_relaxed);
    return true;
}();

}  // namespace

int32_t ZVAPI readInForce(int32_t handle, void* buffer, int32_t count) {
    if (noneExchanged()) return defaultRead(handle, buffer, count, CORE_PASS_THROUGH);
    return current<CoreReadRoutine>(kRead, defaultRead)(handle, buffer, count, CORE_PASS_THROUGH);
}

}  // namespace zvcore

extern "C" {

ZVCORE_API int32_t ZVAPI coreOpenFile(const char* fileName, int32_t openFlags, int32_t mode) {
    if (noneExchanged()) return defaultOpen(fileName, openFlags, mode, CORE_PASS_THROUGH);
    return current<CoreOpenRoutine>(kOpen, defaultOpen)(fileName, openFlags, mode,
                                                        CORE_PASS_THROUGH);
}

ZVCORE_API int32_t ZVAPI coreWriteFile(int32_t handle, const void* buffer, int32_t count) {
    if (noneExchanged()) {
        if (joinWrites(lookup(handle), buffer, count)) return count;
        return defaultWrite(handle, buffer, count, CORE_PASS_THROUGH);
    }
    return current<CoreWriteRoutine>(kWrite, defaultWrite)(handle, buffer, count,
                                                           CORE_PASS_THROUGH);
}

ZVCORE_API int32_t ZVAPI coreSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    if (noneExchanged()) return defaultSeek(handle, offset, origin, CORE_PASS_THROUGH);
    return current<CoreSeekRoutine>(kSeek, defaultSeek)(handle, offset, origin, CORE_PASS_THROUGH);
}

ZVCORE_API int32_t ZVAPI coreCloseFile(int32_t handle) {
    if (noneExchanged()) return defaultClose(handle, CORE_PASS_THROUGH);
    return current<CoreCloseRoutine>(kClose, defaultClose)(handle, CORE_PASS_THROUGH);
}

ZVCORE_API int32_t ZVAPI coreExchangeIoRoutines(CoreRoutine* open, CoreRoutine* read,
                                                CoreRoutine* write, CoreRoutine* seek,
                                                CoreRoutine* close, CoreRoutine* slot6,
                                                CoreRoutine* slot7, CoreRoutine* slot8,
                                                CoreRoutine* slot9, CoreRoutine* slot10) {
    CoreRoutine* given[kRoutineCount] = {open,  read,  write, seek,  close,
                                         slot6, slot7, slot8, slot9, slot10};
    zvcore::ThreadState* state = zvcore::ownThreadState();
    // Without memory for the thread's state nothing is exchanged, and the
    // slots keep what they held.
    if (state == nullptr) return 0;
    Routines& exchanged = state->exchanged;
    const bool hadOwn = anyExchanged(exchanged);
    for (int i = 0; i < kRoutineCount; ++i) {
        if (given[i] == nullptr) continue;
        // A null routine puts the kernel's own back in force. The reserved
        // positions are swapped like the others, though nothing calls them,
        // so that a second exchange with the same slots always undoes the first.
        const CoreRoutine previous = exchanged[i] != nullptr ? exchanged[i] : kernelRoutine(i);
        const CoreRoutine incoming = *given[i];
        exchanged[i] = incoming == kernelRoutine(i) ? nullptr : incoming;
        *given[i] = previous;
    }
    const bool hasOwn = anyExchanged(exchanged);
    if (hasOwn != hadOwn) countExchanged(hasOwn);
    return 1;
}

ZVCORE_API int32_t ZVAPI coreOpenHandleCount(void) {
    return openCount.load(std::memory_order_relaxed);
}

}  // extern "C"
