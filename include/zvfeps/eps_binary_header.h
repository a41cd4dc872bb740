/* The DOS EPS binary header: 30 bytes at the start of an EPS file that
 * carries a preview, naming where the PostScript section and the WMF and TIFF
 * previews lie. Every field is little-endian. Plain C, shared by the module,
 * the hosts and the tools that make or take such files. */
#ifndef ZVFEPS_EPS_BINARY_HEADER_H
#define ZVFEPS_EPS_BINARY_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EPS_BINARY_HEADER_SIZE 30
/* The first four bytes C5 D0 D3 C6, read as a little-endian word. */
#define EPS_BINARY_HEADER_MAGIC 0xC6D3D0C5u

/* Byte offsets of the 32-bit fields: offset and length of each section. */
#define EPS_HEADER_POSTSCRIPT_OFFSET 4
#define EPS_HEADER_POSTSCRIPT_LENGTH 8
#define EPS_HEADER_WMF_OFFSET 12
#define EPS_HEADER_WMF_LENGTH 16
#define EPS_HEADER_TIFF_OFFSET 20
#define EPS_HEADER_TIFF_LENGTH 24
/* A 16-bit checksum, or 0xFFFF for none; nothing reads it. */
#define EPS_HEADER_CHECKSUM 28

static inline uint32_t epsHeaderField(const unsigned char* header, int offset) {
    return (uint32_t)header[offset] | ((uint32_t)header[offset + 1] << 8) |
           ((uint32_t)header[offset + 2] << 16) | ((uint32_t)header[offset + 3] << 24);
}

static inline void epsHeaderSetField(unsigned char* header, int offset, uint32_t value) {
    header[offset] = (unsigned char)(value & 0xFFu);
    header[offset + 1] = (unsigned char)((value >> 8) & 0xFFu);
    header[offset + 2] = (unsigned char)((value >> 16) & 0xFFu);
    header[offset + 3] = (unsigned char)(value >> 24);
}

#ifdef __cplusplus
}
#endif

#endif /* ZVFEPS_EPS_BINARY_HEADER_H */
