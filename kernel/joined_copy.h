// The copy of a write that joins the write buffer: the bytes of one line,
// a hundred or so, for nearly every write a writer makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zvcore {

#if defined(_WIN32) && defined(__SSE2__)
// Writes up to this long are copied by copyShort: a writer's lines are a
// hundred bytes or so.
constexpr int32_t kShortCopyBytes = 256;

// count bytes, 1 to kShortCopyBytes, from one buffer to another that it
// does not overlap. The run-time's memcpy on Windows is a general routine
// behind the import table: under wine it took 4 ms of a 4000 x 4000 save,
// for 264 000 lines. Pieces that overlap cover a count that is not a
// multiple of their size.
inline void copyShort(uint8_t* to, const uint8_t* from, int32_t count) {
    const auto piece = [&](int32_t at, auto bytes) {
        std::memcpy(&bytes, from + at, sizeof bytes);
        std::memcpy(to + at, &bytes, sizeof bytes);
    };
    if (count >= 16) {
        int32_t at = 0;
        for (; at + 16 <= count; at += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
        }
        if (at < count) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
        }
    } else if (count >= 8) {
        piece(0, uint64_t{});
        piece(count - 8, uint64_t{});
    } else if (count >= 4) {
        piece(0, uint32_t{});
        piece(count - 4, uint32_t{});
    } else if (count >= 2) {
        piece(0, uint16_t{});
        piece(count - 2, uint16_t{});
    } else {
        to[0] = from[0];
    }
}
#endif

// The bytes of a write that joins the buffer. The C library of Linux copies
// short ones faster itself, with the widest registers the processor has
// (copyShort there cost a 4000 x 4000 save 0.6 ms of its 4 of user time).
inline void copyJoined(uint8_t* to, const uint8_t* from, int32_t count) {
#if defined(_WIN32) && defined(__SSE2__)
    if (count <= kShortCopyBytes) {
        copyShort(to, from, count);
        return;
    }
#endif
    std::memcpy(to, from, static_cast<size_t>(count));
}

}  // namespace zvcore
