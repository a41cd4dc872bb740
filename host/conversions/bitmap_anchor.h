// How the host's callbacks find their state, and how they place the rows of
// a bitmap.
#pragma once

#include <zvfeps/host_records.h>
#include <zvfeps/host_rows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zveps {

// The host's state is found from the bitmap that every callback gets first:
// hostValue1, hostValue2, userData and the save context are 32-bit and cannot
// carry a pointer on 64-bit builds. The bitmap record is the first member of
// its anchor, so the callback's bitmap pointer is the anchor's address.
struct BitmapAnchor {
    HostBitmap bitmap;
    void* owner;
};
static_assert(std::is_standard_layout_v<BitmapAnchor> && offsetof(BitmapAnchor, bitmap) == 0,
              "a callback's bitmap pointer must be its anchor's address");

// The state a callback's bitmap belongs to.
template <typename Owner>
Owner* ownerOf(HostBitmap* bitmap) {
    return static_cast<Owner*>(reinterpret_cast<BitmapAnchor*>(bitmap)->owner);
}

// HostBitmap.rowOrder for storage that holds the bottom row first.
inline constexpr int32_t kBottomRowFirst = 2;

// Bytes of one row as the loader hands it over: its pixels packed, with no
// padding.
inline uint64_t packedRowBytes(const HostBitmap& bitmap) {
    return zvPackedRowBytes(static_cast<uint64_t>(bitmap.width),
                            static_cast<uint64_t>(bitmap.bitsPerPixel));
}

// Where picture row y, counted from the top, stands in the bitmap's storage.
inline int32_t storedRow(const HostBitmap& bitmap, int32_t y) {
    return bitmap.rowOrder == kBottomRowFirst ? bitmap.height - 1 - y : y;
}

}  // namespace zveps
