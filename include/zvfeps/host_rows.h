/* The host's row rules, shared by the module, the kernel, the sibling filters
 * and the hosts: how a bitmap's rows are laid out in storage, and the flags
 * that go with each row handed to a LoadRowCallback. Plain C. */
#ifndef ZVFEPS_HOST_ROWS_H
#define ZVFEPS_HOST_ROWS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of a delivered row: both low bits on every row, and one bit each for
 * the first and the last row of the image. */
#define ZV_ROW_FLAGS_EVERY 0x3u
#define ZV_ROW_FLAG_FIRST 0x4u
#define ZV_ROW_FLAG_LAST 0x8u

static inline uint32_t zvRowFlags(int32_t rowIndex, int32_t height) {
    uint32_t flags = ZV_ROW_FLAGS_EVERY;
    if (rowIndex == 0) flags |= ZV_ROW_FLAG_FIRST;
    if (rowIndex == height - 1) flags |= ZV_ROW_FLAG_LAST;
    return flags;
}

/* Bytes from one stored row to the next: the row's bits padded to a multiple
 * of 4 bytes. Callers keep width and depth small enough that the product
 * fits 64 bits (both come from 32-bit fields). */
static inline uint64_t zvHostStride(uint64_t width, uint64_t bitsPerPixel) {
    return ((width * bitsPerPixel + 31u) / 32u) * 4u;
}

/* The same rule in the host's own unsigned 32-bit arithmetic, which wraps:
 * what a host computes for FileInfo.imageSize. */
static inline uint32_t zvHostStride32(uint32_t width, uint32_t bitsPerPixel) {
    return ((width * bitsPerPixel + 31u) >> 3) & ~3u;
}

/* Bytes that hold a row's pixels, without padding. */
static inline uint64_t zvPackedRowBytes(uint64_t width, uint64_t bitsPerPixel) {
    return (width * bitsPerPixel + 7u) / 8u;
}

#ifdef __cplusplus
}
#endif

#endif /* ZVFEPS_HOST_ROWS_H */
