/*
 * Answers the kernel's open, read, write, seek and close calls from byte vectors kept in a map by
 * file name. The constructor exchanges these routines into force and publishes the instance
 * through a thread-local pointer, because static routines receive no object; the destructor undoes
 * both. Opening appends to a handle table, and the other routines look their entry up by number on
 * every call.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace zvfuzz {

namespace {

// The routines dereference this unchecked, so they may run only during an instance's lifetime. The
// destructor sets it to null, not to an earlier instance, so instances on one thread must not
// nest.
thread_local MemoryFiles* current = nullptr;

// Handles start above the small numbers a stray or zeroed handle would
// hold, so that a handle the module never opened is refused.
constexpr int32_t kFirstHandle = 100;
// Positions are 32-bit at the kernel's interface.
constexpr int64_t kMaxPosition = INT32_MAX;

using zvtest::asRoutine;

}  // namespace

zvtest::FileRoutines MemoryFiles::ours() {
    return {asRoutine(&memoryOpen), asRoutine(&memoryRead), asRoutine(&memoryWrite),
            asRoutine(&memorySeek), asRoutine(&memoryClose)};
}

MemoryFiles::MemoryFiles() : previous_(ours()) {
    previous_.exchange();
    current = this;
}

MemoryFiles::~MemoryFiles() {
    previous_.exchange();
    current = nullptr;
}

void MemoryFiles::put(const std::string& name, const uint8_t* data, std::size_t size) {
    files_[name].assign(data, data + size);
}

int32_t MemoryFiles::openHandles() const {
    return static_cast<int32_t>(
        std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

bool MemoryFiles::inForce() const { return zvtest::FileRoutines::inForce(ours()); }

MemoryFiles::Handle* MemoryFiles::handle(int32_t value) {
    // Widened first, since subtracting from a very low handle would overflow 32 bits. Handle 100
    // is index 0; 99 gives -1 and is refused.
    const int64_t index = int64_t{value} - kFirstHandle;
    if (index < 0 || index >= static_cast<int64_t>(handles_.size())) return nullptr;
    Handle& h = handles_[static_cast<std::size_t>(index)];
    return h.open ? &h : nullptr;
}

int32_t ZVAPI MemoryFiles::memoryOpen(const char* fileName, int32_t openFlags, int32_t /*mode*/,
                                      uint32_t /*passThrough*/) {
    MemoryFiles& files = *current;
    if (fileName == nullptr) return -1;
    const bool creates = (openFlags & CORE_OPEN_CREAT) != 0;
    auto found = files.files_.find(fileName);
    if (found == files.files_.end()) {
        if (!creates) return -1;
        found = files.files_.emplace(fileName, std::vector<uint8_t>{}).first;
    }
    if ((openFlags & CORE_OPEN_TRUNCATE) != 0) found->second.clear();
    Handle h;
    // Map nodes stay put as files are added, so this pointer remains valid.
    h.file = &found->second;
    h.writable = (openFlags & (CORE_OPEN_READWRITE | CORE_OPEN_WRITEONLY)) != 0;
    h.open = true;
    files.handles_.push_back(h);
    // Closed entries keep their slot, so a stale number never reaches a later file.
    return kFirstHandle + static_cast<int32_t>(files.handles_.size() - 1);
}

int32_t ZVAPI MemoryFiles::memoryRead(int32_t handle, void* buffer, int32_t count,
                                      uint32_t /*passThrough*/) {
    Handle* h = current->handle(handle);
    if (h == nullptr || buffer == nullptr || count <= 0) return 0;
    const auto size = static_cast<int64_t>(h->file->size());
    // A seek or truncation can leave the position past the end, which would make the remainder
    // negative. With 10 bytes, position 8 and count 5, the read gives 2.
    if (h->position >= size) return 0;
    const int64_t take = std::min<int64_t>(count, size - h->position);
    std::memcpy(buffer, h->file->data() + h->position, static_cast<std::size_t>(take));
    h->position += take;
    return static_cast<int32_t>(take);
}

int32_t ZVAPI MemoryFiles::memoryWrite(int32_t handle, const void* buffer, int32_t count,
                                       uint32_t /*passThrough*/) {
    Handle* h = current->handle(handle);
    if (h == nullptr || !h->writable || buffer == nullptr || count <= 0) return 0;
    if (h->position + count > kMaxPosition) return 0;
    const auto end = static_cast<std::size_t>(h->position + count);
    // Writing beyond the end fills the gap with zeros: size 4, position 10 and count 3 give 13
    // bytes.
    if (h->file->size() < end) h->file->resize(end);
    std::memcpy(h->file->data() + h->position, buffer, static_cast<std::size_t>(count));
    h->position += count;
    return count;
}

int32_t ZVAPI MemoryFiles::memorySeek(int32_t handle, int32_t offset, int32_t origin,
                                      uint32_t /*passThrough*/) {
    Handle* h = current->handle(handle);
    if (h == nullptr) return -1;
    int64_t base = 0;
    if (origin == CORE_SEEK_CUR) {
        base = h->position;
    } else if (origin == CORE_SEEK_END) {
        base = static_cast<int64_t>(h->file->size());
    } else if (origin != CORE_SEEK_SET) {
        return -1;
    }
    const int64_t target = base + offset;
    // Seeking past the end is allowed; a refused seek leaves the position unchanged.
    if (target < 0 || target > kMaxPosition) return -1;
    h->position = target;
    return static_cast<int32_t>(target);
}

int32_t ZVAPI MemoryFiles::memoryClose(int32_t handle, uint32_t /*passThrough*/) {
    Handle* h = current->handle(handle);
    if (h == nullptr) return -1;
    h->open = false;
    return 0;
}

}  // namespace zvfuzz
