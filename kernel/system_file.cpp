#include "system_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <zvfeps/zvcore.h>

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

namespace zvcore {

namespace {

// The system's offset is unknown after a failed call.
constexpr int64_t kUnknownOffset = -1;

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

bool systemSeek(SystemFile& file, int64_t position) {
    if (file.offset == position) return true;
    if (ZV_LSEEK(file.fd, position, SEEK_SET) != position) {
        file.offset = kUnknownOffset;
        return false;
    }
    file.offset = position;
    return true;
}

}  // namespace

bool systemOpen(SystemFile& file, const char* fileName, int32_t openFlags, int32_t mode,
                bool writable) {
    file.fd = ZV_OPEN(fileName, openFlagsFor(openFlags), permissionFor(mode));
    file.offset = 0;
    if (file.fd < 0) return false;
    if ((openFlags & CORE_OPEN_TRUNCATE) != 0 && writable && !truncateIfFilled(file.fd)) {
        ZV_CLOSE(file.fd);
        file.fd = -1;
        return false;
    }
    return true;
}

int32_t systemRead(SystemFile& file, int64_t position, uint8_t* to, int32_t count) {
    if (!systemSeek(file, position)) return 0;
    int32_t total = 0;
    while (total < count) {
        const auto got = ZV_READ(file.fd, to + total, static_cast<unsigned>(count - total));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) file.offset = kUnknownOffset;
            break;
        }
        total += static_cast<int32_t>(got);
        file.offset += got;
    }
    return total;
}

bool systemWrite(SystemFile& file, int64_t position, const uint8_t* data, int32_t count) {
    if (!systemSeek(file, position)) return false;
    int32_t left = count;
    while (left > 0) {
        const auto written = ZV_WRITE(file.fd, data, static_cast<unsigned>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            file.offset = kUnknownOffset;
            return false;
        }
        data += written;
        left -= static_cast<int32_t>(written);
        file.offset += written;
    }
    return true;
}

int64_t systemEnd(SystemFile& file) {
    const int64_t end = ZV_LSEEK(file.fd, 0, SEEK_END);
    file.offset = end < 0 ? kUnknownOffset : end;
    return end;
}

bool systemClose(SystemFile& file) {
    const bool closed = ZV_CLOSE(file.fd) == 0;
    file.fd = -1;
    return closed;
}

}  // namespace zvcore
