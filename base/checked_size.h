// Sizes that come from a file are computed in 64 bits and checked before any
// allocation or index is formed from them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace zv {

using Size64 = std::uint64_t;

// The largest size any buffer of the module may take; it must also fit the
// 32-bit quantities of the host records.
inline constexpr Size64 kMaxBufferSize = std::numeric_limits<std::int32_t>::max();

inline std::optional<Size64> checkedAdd(Size64 a, Size64 b) {
    if (a > kMaxBufferSize || b > kMaxBufferSize - a) return std::nullopt;
    return a + b;
}

inline std::optional<Size64> checkedMul(Size64 a, Size64 b) {
    if (a != 0 && b > kMaxBufferSize / a) return std::nullopt;
    return a * b;
}

// Fits a signed 32-bit quantity.
inline bool fitsInt32(Size64 v) { return v <= kMaxBufferSize; }

}  // namespace zv
