// The system's side of a kernel file: its descriptor and where the system's
// own offset stands, so that a read or write at the offset already reached
// costs no seek.
#pragma once

#include <cstdint>

namespace zvcore {

struct SystemFile {
    int fd = -1;
    int64_t offset = 0;  // the system's own offset; -1, unknown, after a failure
};

// Opens fileName with the kernel's open flags and permission mode. A file
// opened to be written afresh is emptied only when it has bytes. False, with
// nothing open, when the open or the emptying fails.
bool systemOpen(SystemFile& file, const char* fileName, int32_t openFlags, int32_t mode,
                bool writable);

// Reads up to count bytes at position; fewer only at the end of the file or
// on a failure.
int32_t systemRead(SystemFile& file, int64_t position, uint8_t* to, int32_t count);

// Writes all count bytes at position, or reports false.
bool systemWrite(SystemFile& file, int64_t position, const uint8_t* data, int32_t count);

// The file's size, the system's offset left there; negative on a failure.
int64_t systemEnd(SystemFile& file);

// True when the system closed the file without an error.
bool systemClose(SystemFile& file);

}  // namespace zvcore
