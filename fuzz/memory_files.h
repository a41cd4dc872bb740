// Files held in memory, put in the kernel's place on the calling thread
// through its exchangeable open, read, write, seek and close: a fuzz input
// costs no system call, and a save writes into memory where the next load
// reads it. The module's own redirection of a preview section works on top
// of these routines as it does on the kernel's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <zvfeps/zvcore.h>

#include "file_routines.h"

namespace zvfuzz {

class MemoryFiles {
public:
    MemoryFiles();
    ~MemoryFiles();
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    void put(const std::string& name, const uint8_t* data, std::size_t size);
    int32_t openHandles() const;
    // True while these routines are the ones in force on this thread.
    bool inForce() const;

private:
    struct Handle {
        std::vector<uint8_t>* file = nullptr;
        int64_t position = 0;
        bool writable = false;
        bool open = false;
    };
    static zvtest::FileRoutines ours();
    Handle* handle(int32_t value);

    static int32_t ZVAPI memoryOpen(const char* fileName, int32_t openFlags, int32_t mode,
                                    uint32_t passThrough);
    static int32_t ZVAPI memoryRead(int32_t handle, void* buffer, int32_t count,
                                    uint32_t passThrough);
    static int32_t ZVAPI memoryWrite(int32_t handle, const void* buffer, int32_t count,
                                     uint32_t passThrough);
    static int32_t ZVAPI memorySeek(int32_t handle, int32_t offset, int32_t origin,
                                    uint32_t passThrough);
    static int32_t ZVAPI memoryClose(int32_t handle, uint32_t passThrough);

    std::map<std::string, std::vector<uint8_t>> files_;
    std::vector<Handle> handles_;
    zvtest::FileRoutines previous_;
};

}  // namespace zvfuzz
