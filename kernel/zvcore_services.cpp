// Thread-local slots, bitmap storage and palettes of the kernel.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "host_rows.h"
#include "zvcore.h"

namespace {

// Slots a process may hold at once, as a small system's TLS table.
constexpr int32_t kMaxTlsSlots = 64;
// Entries of the largest palette: an 8-bit image's.
constexpr int32_t kMaxPaletteEntries = 256;
// A bitmap's storage must fit a 32-bit size: the host records describe
// images with 32-bit sizes, and no honest picture needs more.
constexpr uint64_t kMaxBitmapBytes = INT32_MAX;

// A slot's value is valid for a thread only while the thread's copy carries
// the slot's current generation; freeing and reallocating a slot thereby
// gives every thread null again, as a fresh slot should.
std::mutex tlsMutex;
std::array<bool, kMaxTlsSlots> tlsInUse{};
std::array<std::atomic<uint32_t>, kMaxTlsSlots> tlsGeneration{};

struct ThreadSlotValue {
    uint32_t generation = 0;
    void* value = nullptr;
};
thread_local std::array<ThreadSlotValue, kMaxTlsSlots> threadSlots{};

std::mutex paletteMutex;
std::map<uint32_t, std::vector<uint8_t>> palettes;
uint32_t nextPalette = 1;

}  // namespace

extern "C" {

ZVCORE_API int32_t ZVAPI coreTlsAlloc(void) {
    const std::lock_guard<std::mutex> lock(tlsMutex);
    for (int32_t slot = 0; slot < kMaxTlsSlots; ++slot) {
        if (!tlsInUse[slot]) {
            tlsInUse[slot] = true;
            tlsGeneration[slot].fetch_add(1, std::memory_order_acq_rel);
            return slot;
        }
    }
    return -1;
}

ZVCORE_API int32_t ZVAPI coreTlsSetValue(int32_t slot, void* value) {
    if (slot < 0 || slot >= kMaxTlsSlots) return 0;
    threadSlots[slot] = {tlsGeneration[slot].load(std::memory_order_acquire), value};
    return 1;
}

ZVCORE_API void* ZVAPI coreTlsGetValue(int32_t slot) {
    if (slot < 0 || slot >= kMaxTlsSlots) return nullptr;
    const ThreadSlotValue& entry = threadSlots[slot];
    if (entry.generation != tlsGeneration[slot].load(std::memory_order_acquire)) return nullptr;
    return entry.value;
}

ZVCORE_API int32_t ZVAPI coreTlsFree(int32_t slot) {
    if (slot < 0 || slot >= kMaxTlsSlots) return 0;
    const std::lock_guard<std::mutex> lock(tlsMutex);
    if (!tlsInUse[slot]) return 0;
    tlsInUse[slot] = false;
    tlsGeneration[slot].fetch_add(1, std::memory_order_acq_rel);
    return 1;
}

ZVCORE_API int32_t ZVAPI coreAllocBitmap(HostBitmap* bitmap, int32_t width, int32_t height,
                                         int32_t bitsPerPixel) {
    if (bitmap == nullptr) return 0;
    coreFreeBitmap(bitmap);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    // The result is not examined by filters, so a refusal is recorded in the
    // bitmap, where the host's own code looks before it writes a row.
    bitmap->allocStatus = -1;
    if (width < 0 || height < 0 || bitsPerPixel <= 0 || bitsPerPixel > 32) return 0;
    const uint64_t stride =
        zvHostStride(static_cast<uint64_t>(width), static_cast<uint64_t>(bitsPerPixel));
    const uint64_t bytes = stride * static_cast<uint64_t>(height);
    if (stride > kMaxBitmapBytes || bytes > kMaxBitmapBytes) return 0;
    void* storage = std::calloc(1, bytes == 0 ? 1 : static_cast<size_t>(bytes));
    if (storage == nullptr) return 0;
    bitmap->bits = static_cast<uint8_t*>(storage);
    bitmap->stride = static_cast<int32_t>(stride);
    bitmap->allocStatus = 1;
    return 1;
}

ZVCORE_API void ZVAPI coreFreeBitmap(HostBitmap* bitmap) {
    if (bitmap == nullptr) return;
    if (bitmap->allocStatus == 1) std::free(bitmap->bits);
    bitmap->bits = nullptr;
    bitmap->stride = 0;
    bitmap->allocStatus = 0;
}

ZVCORE_API uint32_t ZVAPI coreCreatePalette(const uint8_t* entries, int32_t count) {
    if (entries == nullptr || count <= 0 || count > kMaxPaletteEntries) return 0;
    // The kernel's services are called across a C boundary: running out of
    // memory is a null handle, never an exception.
    try {
        std::vector<uint8_t> copy(entries, entries + static_cast<size_t>(count) * 4);
        const std::lock_guard<std::mutex> lock(paletteMutex);
        const uint32_t handle = nextPalette++;
        if (nextPalette == 0) nextPalette = 1;
        palettes[handle] = std::move(copy);
        return handle;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

ZVCORE_API int32_t ZVAPI corePaletteEntries(uint32_t palette, uint8_t* entries, int32_t capacity) {
    const std::lock_guard<std::mutex> lock(paletteMutex);
    const auto found = palettes.find(palette);
    if (found == palettes.end()) return -1;
    const auto count = static_cast<int32_t>(found->second.size() / 4);
    if (entries != nullptr && capacity > 0) {
        const int32_t copied = count < capacity ? count : capacity;
        std::memcpy(entries, found->second.data(), static_cast<size_t>(copied) * 4);
    }
    return count;
}

ZVCORE_API void ZVAPI coreFreePalette(uint32_t palette) {
    const std::lock_guard<std::mutex> lock(paletteMutex);
    palettes.erase(palette);
}

}  // extern "C"
