// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input), the module set up as process attach
// would set it up, the clean-up that every call must leave behind, and a
// small host that takes loaded rows the way a host's own code does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zvfeps/host_records.h>

#include "failing_heap.h"
#include "memory_files.h"

#define ZV_FUZZ_CHECK(condition)                                                               \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace zvfuzz {

using zvtest::failAllocation;
using zvtest::liveBlocks;

// Binds the preview filters beside the fuzzer and gives this thread its
// preview record, as the module's process attach does. Call once, from
// LLVMFuzzerInitialize.
void setUpModule();

// Stops the run unless every module block is freed, every file closed and
// the memory files' routines are the ones in force again.
void checkCleanEnd(const MemoryFiles& files);

// Little-endian fields taken from the end of an input; zero once it runs out.
class Tail {
public:
    Tail(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint32_t take(int bytes);
    // The input that remains in front of the fields taken.
    std::size_t remaining() const { return size_; }

private:
    const uint8_t* data_;
    std::size_t size_;
};

// A host bitmap and load request whose row callback checks what it is
// handed and copies each row into the kernel's storage when there is some.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    FileInfo& fileInfo() { return fileInfo_; }
    HostBitmap& bitmap() { return bitmap_; }
    LoadRequest& request() { return request_; }
    // The callback answers this value for this row instead of 1; -1: never.
    void stopAt(int32_t row, int32_t value) {
        stopRow_ = row;
        stopValue_ = value;
    }
    // Keeps every row's bytes, as the file gave them.
    void keepRows() { keepRows_ = true; }
    const std::vector<std::vector<uint8_t>>& rows() const { return rows_; }
    int32_t rowsDelivered() const { return delivered_; }

    // fltInfo on a handle of the named memory file.
    int32_t info(const char* name);
    // fltLoad of the named file with the description as it stands.
    int32_t load(const char* name);

private:
    static int32_t ZVAPI row(FileInfo* fileInfo, HostBitmap* bitmap, uint8_t* bytes, uint32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t userData);

    FileInfo fileInfo_{};
    HostBitmap bitmap_{};
    LoadRequest request_{};
    int32_t stopRow_ = -1;
    int32_t stopValue_ = 0;
    bool keepRows_ = false;
    int32_t delivered_ = 0;
    std::vector<std::vector<uint8_t>> rows_;
};

}  // namespace zvfuzz
