// Thread-local slots, bitmap storage and palettes of the kernel.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

#include "kernel_lock.h"
#include "thread_state.h"

namespace {

using zvcore::kMaxTlsSlots;
// Entries of the largest palette: an 8-bit image's.
constexpr int32_t kMaxPaletteEntries = 256;
// A bitmap's storage must fit a 32-bit size: the host records describe
// images with 32-bit sizes, and no honest picture needs more.
constexpr uint64_t kMaxBitmapBytes = INT32_MAX;

// Freeing and reallocating a slot moves its generation on, which gives every
// thread null again, as a fresh slot should.
constinit zvcore::KernelLock tlsLock;
std::array<bool, kMaxTlsSlots> tlsInUse{};
std::array<std::atomic<uint32_t>, kMaxTlsSlots> tlsGeneration{};

// Palettes live in a list of blocks of their own, newest first: a host holds
// few at a time.
struct Palette {
    Palette* next;
    uint32_t handle;
    int32_t count;
    std::array<uint8_t, static_cast<size_t>(kMaxPaletteEntries) * 4> entries;
};
constinit zvcore::KernelLock paletteLock;
constinit Palette* palettes = nullptr;
constinit uint32_t nextPalette = 1;

Palette* findPalette(uint32_t handle) {
    for (Palette* palette = palettes; palette != nullptr; palette = palette->next) {
        if (palette->handle == handle) return palette;
    }
    return nullptr;
}

// Read by filters on any thread while a host may set it: one atomic word.
std::atomic<uint32_t> pixelLimit{CORE_DEFAULT_PIXEL_LIMIT};

}  // namespace

extern "C" {

ZVCORE_API int32_t ZVAPI coreTlsAlloc(void) {
    const zvcore::LockHold hold(tlsLock);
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
    // Clearing a value of a thread that holds none needs no state for it:
    // the module clears its slot at every thread's end.
    zvcore::ThreadState* state =
        value != nullptr ? zvcore::ownThreadState() : zvcore::threadState();
    if (state == nullptr) return value == nullptr ? 1 : 0;
    state->slots[slot] = {tlsGeneration[slot].load(std::memory_order_acquire), value};
    return 1;
}

ZVCORE_API void* ZVAPI coreTlsGetValue(int32_t slot) {
    if (slot < 0 || slot >= kMaxTlsSlots) return nullptr;
    const zvcore::ThreadState* state = zvcore::threadState();
    if (state == nullptr) return nullptr;
    const zvcore::SlotValue& entry = state->slots[slot];
    if (entry.generation != tlsGeneration[slot].load(std::memory_order_acquire)) return nullptr;
    return entry.value;
}

ZVCORE_API int32_t ZVAPI coreTlsFree(int32_t slot) {
    if (slot < 0 || slot >= kMaxTlsSlots) return 0;
    const zvcore::LockHold hold(tlsLock);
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

ZVCORE_API uint32_t ZVAPI coreSetPixelLimit(uint32_t pixels) {
    if (pixels == 0) return pixelLimit.load();
    return pixelLimit.exchange(pixels);
}

ZVCORE_API uint32_t ZVAPI coreGetPixelLimit(void) { return pixelLimit.load(); }

ZVCORE_API void ZVAPI coreFreeBitmap(HostBitmap* bitmap) {
    if (bitmap == nullptr) return;
    if (bitmap->allocStatus == 1) std::free(bitmap->bits);
    bitmap->bits = nullptr;
    bitmap->stride = 0;
    bitmap->allocStatus = 0;
}

ZVCORE_API uint32_t ZVAPI coreCreatePalette(const uint8_t* entries, int32_t count) {
    if (entries == nullptr || count <= 0 || count > kMaxPaletteEntries) return 0;
    // Running out of memory is a null handle.
    auto* palette = static_cast<Palette*>(std::malloc(sizeof(Palette)));
    if (palette == nullptr) return 0;
    palette->count = count;
    std::memcpy(palette->entries.data(), entries, static_cast<size_t>(count) * 4);
    const zvcore::LockHold hold(paletteLock);
    // Handles count up and wrap past 0, skipping any still in use.
    while (nextPalette == 0 || findPalette(nextPalette) != nullptr) ++nextPalette;
    palette->handle = nextPalette++;
    palette->next = palettes;
    palettes = palette;
    return palette->handle;
}

ZVCORE_API int32_t ZVAPI corePaletteEntries(uint32_t palette, uint8_t* entries, int32_t capacity) {
    const zvcore::LockHold hold(paletteLock);
    const Palette* found = findPalette(palette);
    if (found == nullptr) return -1;
    if (entries != nullptr && capacity > 0) {
        const int32_t copied = found->count < capacity ? found->count : capacity;
        std::memcpy(entries, found->entries.data(), static_cast<size_t>(copied) * 4);
    }
    return found->count;
}

ZVCORE_API void ZVAPI coreFreePalette(uint32_t palette) {
    Palette* gone = nullptr;
    {
        const zvcore::LockHold hold(paletteLock);
        for (Palette** link = &palettes; *link != nullptr; link = &(*link)->next) {
            if ((*link)->handle == palette) {
                gone = *link;
                *link = gone->next;
                break;
            }
        }
    }
    std::free(gone);
}

}  // extern "C"
