// File services of the kernel. Every handle has a read buffer and a write
// buffer, so that the one-byte reads and one-byte steps back of the statement
// reader, and the one write per line of the writer, cost no system call.
// The routines in force are held per thread: an exchange made on one thread
// never changes the file work of another.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <zvfeps/zvcore.h>

#include "kernel_lock.h"
#include "thread_state.h"

#if defined(_WIN32)
#include <io.h>
#define ZV_OPEN _open
#define ZV_READ _read
#define ZV_WRITE _write
#define ZV_CLOSE _close
#define ZV_LSEEK _lseeki64
#else
#include <unistd.h>
#define ZV_OPEN ::open
#define ZV_READ ::read
#define ZV_WRITE ::write
#define ZV_CLOSE ::close
#define ZV_LSEEK ::lseek
#endif

namespace {

// Handles are indexes into a fixed table; a host with more files open than
// this is refused at open.
constexpr int32_t kMaxHandles = 4096;
// Buffer sizes: large enough that block reads and line writes rarely reach
// the system, small enough that many open handles stay cheap. Writes go out
// in large pieces: every write to a file costs the system a time stamp and
// a journal entry, which at 64 KiB a piece took a quarter of a large save.
// The write buffer is made only for a handle that writes.
constexpr int32_t kReadBufferSize = 64 * 1024;
constexpr int32_t kWriteBufferSize = 256 * 1024;
// Bytes of one block kept in front of the next when reading on, so that a
// step back across the boundary is still served from the buffer.
constexpr int32_t kKeepBehind = 64;
// Positions are 32-bit at the service interface: no read or write may carry
// a handle past what a seek can report.
constexpr int64_t kMaxPosition = INT32_MAX;
// The system's offset is unknown after a failed call.
constexpr int64_t kUnknownOffset = -1;

// Blocks come from the C heap: the kernel needs none of the C++ run-time
// library's allocation, whose failure path is an exception.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeBlock>;

struct OpenFile {
    int fd = -1;
    bool writable = false;
    int64_t position = 0;      // logical position the caller sees
    int64_t systemOffset = 0;  // where the system's own offset stands
    int64_t readStart = 0;
    int32_t readLength = 0;
    int64_t writeStart = 0;
    int32_t writeLength = 0;
    bool writeFailed = false;
    Buffer readBuffer;
    Buffer writeBuffer;  // made at the first buffered write
};

struct DestroyFile {
    void operator()(OpenFile* file) const {
        file->~OpenFile();
        std::free(file);
    }
};
using FileHold = std::unique_ptr<OpenFile, DestroyFile>;

FileHold newFile() {
    void* memory = std::malloc(sizeof(OpenFile));
    return FileHold(memory != nullptr ? new (memory) OpenFile : nullptr);
}

constinit zvcore::KernelLock tableLock;
std::array<std::atomic<OpenFile*>, kMaxHandles> table{};
std::atomic<int32_t> openCount{0};

OpenFile* lookup(int32_t handle) {
    if (handle < 0 || handle >= kMaxHandles) return nullptr;
    return table[handle].load(std::memory_order_acquire);
}

// Buffers are not zeroed: every byte is written before it is read, and a
// fresh 64 KiB clear per open would cost more than the reads it serves.
Buffer newBuffer(int32_t size) {
    return Buffer(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))));
}

bool systemSeek(OpenFile& file, int64_t position) {
    if (file.systemOffset == position) return true;
    if (ZV_LSEEK(file.fd, position, SEEK_SET) != position) {
        file.systemOffset = kUnknownOffset;
        return false;
    }
    file.systemOffset = position;
    return true;
}

// Reads up to count bytes at position; fewer only at the end of the file or
// on a failure.
int32_t systemRead(OpenFile& file, int64_t position, uint8_t* to, int32_t count) {
    if (!systemSeek(file, position)) return 0;
    int32_t total = 0;
    while (total < count) {
        const auto got = ZV_READ(file.fd, to + total, static_cast<unsigned>(count - total));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) file.systemOffset = kUnknownOffset;
            break;
        }
        total += static_cast<int32_t>(got);
        file.systemOffset += got;
    }
    return total;
}

// Writes all count bytes at position, or reports false.
bool systemWrite(OpenFile& file, int64_t position, const uint8_t* data, int32_t count) {
    if (!systemSeek(file, position)) return false;
    int32_t left = count;
    while (left > 0) {
        const auto written = ZV_WRITE(file.fd, data, static_cast<unsigned>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            file.systemOffset = kUnknownOffset;
            return false;
        }
        data += written;
        left -= static_cast<int32_t>(written);
        file.systemOffset += written;
    }
    return true;
}

// Writes everything buffered. A failure is remembered: every later write on
// the handle comes up short and the close reports an error, so a lost write
// is never reported as success.
bool flushWrites(OpenFile& file) {
    if (file.writeLength > 0) {
        if (file.writeFailed ||
            !systemWrite(file, file.writeStart, file.writeBuffer.get(), file.writeLength)) {
            file.writeFailed = true;
        }
        file.writeLength = 0;
    }
    return !file.writeFailed;
}

// Fills the read buffer with the block at the caller's position. Reading on
// from the end of the buffer keeps the last bytes in front of the new block.
bool refill(OpenFile& file) {
    uint8_t* buffer = file.readBuffer.get();
    int32_t kept = 0;
    if (file.readLength > 0 && file.position == file.readStart + file.readLength) {
        kept = file.readLength < kKeepBehind ? file.readLength : kKeepBehind;
        std::memmove(buffer, buffer + file.readLength - kept, static_cast<size_t>(kept));
    }
    const int32_t got = systemRead(file, file.position, buffer + kept, kReadBufferSize - kept);
    file.readStart = file.position - kept;
    file.readLength = kept + got;
    return got > 0;
}

int openFlagsFor(int32_t openFlags) {
#if defined(_WIN32)
    // The kernel's flag values are the run-time library's own.
    return openFlags;
#else
    int flags = 0;
    if ((openFlags & CORE_OPEN_READWRITE) != 0) {
        flags = O_RDWR;
    } else if ((openFlags & CORE_OPEN_WRITEONLY) != 0) {
        flags = O_WRONLY;
    } else {
        flags = O_RDONLY;
    }
    if ((openFlags & CORE_OPEN_CREAT) != 0) flags |= O_CREAT;
    // A file opened for writing is emptied after the open, and only when it
    // has bytes (truncateIfFilled).
    if ((openFlags & CORE_OPEN_TRUNCATE) != 0 && (flags & O_ACCMODE) == O_RDONLY) flags |= O_TRUNC;
    return flags | O_CLOEXEC;
#endif
}

int permissionFor(int32_t mode) {
#if defined(_WIN32)
    return mode & (_S_IREAD | _S_IWRITE);
#else
    // Created files are readable by all and, when asked, writable, both as
    // the umask allows.
    return (mode & CORE_MODE_WRITE) != 0 ? 0666 : 0444;
#endif
}

#if defined(_WIN32)
bool truncateIfFilled(int /*fd*/) { return true; }  // the open flags truncate
#else
// Empties a file opened to be written afresh. A file that is already empty,
// such as the temporary file a host creates for the module to fill, is left
// alone: truncating it would mark it, on file systems that guard replaced
// files, for a flush of everything written to it at close, which costs a
// large save a third of its time.
bool truncateIfFilled(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (status.st_size == 0) return true;
    while (ftruncate(fd, 0) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}
#endif

int32_t ZVAPI defaultOpen(const char* fileName, int32_t openFlags, int32_t mode,
                          uint32_t /*passThrough*/) {
    if (fileName == nullptr) return -1;
    FileHold file = newFile();
    if (file == nullptr) return -1;
    file->readBuffer = newBuffer(kReadBufferSize);
    if (file->readBuffer == nullptr) return -1;
    file->writable = (openFlags & (CORE_OPEN_READWRITE | CORE_OPEN_WRITEONLY)) != 0;
    file->fd = ZV_OPEN(fileName, openFlagsFor(openFlags), permissionFor(mode));
    if (file->fd < 0) return -1;
    if ((openFlags & CORE_OPEN_TRUNCATE) != 0 && file->writable && !truncateIfFilled(file->fd)) {
        ZV_CLOSE(file->fd);
        return -1;
    }

    const zvcore::LockHold hold(tableLock);
    for (int32_t handle = 0; handle < kMaxHandles; ++handle) {
        if (table[handle].load(std::memory_order_relaxed) == nullptr) {
            table[handle].store(file.release(), std::memory_order_release);
            openCount.fetch_add(1, std::memory_order_relaxed);
            return handle;
        }
    }
    ZV_CLOSE(file->fd);
    return -1;
}

// Every read that the buffer cannot serve one byte at a time.
__attribute__((noinline)) int32_t readThrough(OpenFile* file, void* buffer, int32_t count) {
    if (file->writeLength > 0 && !flushWrites(*file)) return 0;
    // Past the 32-bit range the data ends, as a seek could not report it.
    if (file->position >= kMaxPosition) return 0;
    if (count > kMaxPosition - file->position) {
        count = static_cast<int32_t>(kMaxPosition - file->position);
    }
    auto* to = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    while (total < count) {
        const int64_t offset = file->position - file->readStart;
        if (offset >= 0 && offset < file->readLength) {
            const int32_t available = file->readLength - static_cast<int32_t>(offset);
            const int32_t take = available < count - total ? available : count - total;
            std::memcpy(to + total, file->readBuffer.get() + offset, static_cast<size_t>(take));
            total += take;
            file->position += take;
            continue;
        }
        const int32_t wanted = count - total;
        if (count >= kReadBufferSize) {
            // Large block reads go straight to the caller's buffer, also
            // the rest of one that began in the buffer: were that rest
            // taken through the buffer, every later block would begin in it
            // too and be copied twice.
            const int32_t got = systemRead(*file, file->position, to + total, wanted);
            total += got;
            file->position += got;
            break;
        }
        if (!refill(*file)) break;
    }
    return total;
}

int32_t ZVAPI defaultRead(int32_t handle, void* buffer, int32_t count, uint32_t /*passThrough*/) {
    OpenFile* file = lookup(handle);
    if (file == nullptr || buffer == nullptr || count <= 0) return 0;
    // The statement reader takes a whole prologue one byte per call: a byte
    // already in the buffer is handed over at once, and only the other reads
    // take the longer road.
    if (count == 1 && file->writeLength == 0 && file->position < kMaxPosition) {
        const int64_t offset = file->position - file->readStart;
        if (offset >= 0 && offset < file->readLength) {
            *static_cast<uint8_t*>(buffer) = file->readBuffer[static_cast<std::size_t>(offset)];
            ++file->position;
            return 1;
        }
    }
    return readThrough(file, buffer, count);
}

int32_t ZVAPI defaultWrite(int32_t handle, const void* buffer, int32_t count,
                           uint32_t /*passThrough*/) {
    OpenFile* file = lookup(handle);
    if (file == nullptr || buffer == nullptr || count <= 0) return 0;
    if (!file->writable || file->writeFailed) return 0;
    if (file->position + count > kMaxPosition) return 0;
    // What the buffer held of the old bytes may be about to change.
    file->readLength = 0;
    const bool contiguous = file->writeStart + file->writeLength == file->position;
    if (file->writeLength > 0 && (!contiguous || file->writeLength + count > kWriteBufferSize) &&
        !flushWrites(*file)) {
        return 0;
    }
    if (count >= kWriteBufferSize) {
        if (!systemWrite(*file, file->position, static_cast<const uint8_t*>(buffer), count)) {
            file->writeFailed = true;
            return 0;
        }
        file->position += count;
        return count;
    }
    if (file->writeBuffer == nullptr) {
        file->writeBuffer = newBuffer(kWriteBufferSize);
        if (file->writeBuffer == nullptr) return 0;
    }
    if (file->writeLength == 0) file->writeStart = file->position;
    std::memcpy(file->writeBuffer.get() + file->writeLength, buffer, static_cast<size_t>(count));
    file->writeLength += count;
    file->position += count;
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
        base = file->position;
    } else if (origin == CORE_SEEK_END) {
        if (!flushWrites(*file)) return -1;
        const int64_t end = ZV_LSEEK(file->fd, 0, SEEK_END);
        file->systemOffset = end < 0 ? kUnknownOffset : end;
        if (end < 0) return -1;
        base = end;
    } else {
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) return -1;
    file->position = target;
    return static_cast<int32_t>(target);
}

int32_t ZVAPI defaultClose(int32_t handle, uint32_t /*passThrough*/) {
    OpenFile* file = nullptr;
    {
        const zvcore::LockHold hold(tableLock);
        file = lookup(handle);
        if (file == nullptr) return -1;
        table[handle].store(nullptr, std::memory_order_release);
        openCount.fetch_sub(1, std::memory_order_relaxed);
    }
    const bool flushed = flushWrites(*file);
    const bool closed = ZV_CLOSE(file->fd) == 0;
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

// Threads that have a routine of their own in force. While there are none,
// every call goes straight to the kernel's routine without the thread-local
// look-up, which in a shared library is a call of its own on every byte the
// statement reader takes. A thread sees its own exchanges in this count, so
// a zero means that its own set is empty too. A thread that ends with an
// exchange in force leaves the count raised: calls then only take the
// look-up again.
std::atomic<int32_t> threadsExchanged{0};

bool anyExchanged(const Routines& routines) {
    for (const CoreRoutine routine : routines) {
        if (routine != nullptr) return true;
    }
    return false;
}

bool noneExchanged() { return threadsExchanged.load(std::memory_order_relaxed) == 0; }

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

extern "C" {

ZVCORE_API int32_t ZVAPI coreOpenFile(const char* fileName, int32_t openFlags, int32_t mode) {
    if (noneExchanged()) return defaultOpen(fileName, openFlags, mode, CORE_PASS_THROUGH);
    return current<CoreOpenRoutine>(kOpen, defaultOpen)(fileName, openFlags, mode,
                                                        CORE_PASS_THROUGH);
}

ZVCORE_API int32_t ZVAPI coreReadFile(int32_t handle, void* buffer, int32_t count) {
    // A direct call, so that the one-byte road is taken without a jump
    // through a routine pointer.
    if (noneExchanged()) return defaultRead(handle, buffer, count, CORE_PASS_THROUGH);
    return current<CoreReadRoutine>(kRead, defaultRead)(handle, buffer, count, CORE_PASS_THROUGH);
}

ZVCORE_API int32_t ZVAPI coreWriteFile(int32_t handle, const void* buffer, int32_t count) {
    if (noneExchanged()) return defaultWrite(handle, buffer, count, CORE_PASS_THROUGH);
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
    if (hasOwn && !hadOwn) threadsExchanged.fetch_add(1, std::memory_order_relaxed);
    if (hadOwn && !hasOwn) threadsExchanged.fetch_sub(1, std::memory_order_relaxed);
    return 1;
}

ZVCORE_API int32_t ZVAPI coreOpenHandleCount(void) {
    return openCount.load(std::memory_order_relaxed);
}

}  // extern "C"
