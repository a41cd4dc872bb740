/* The records that the host imaging library passes to ZVFEPS.DLL and to its
 * sibling filters, the format ids and the status codes.
 *
 * The layout is the host's: records are packed with no gaps, and on 32-bit
 * builds every named field sits at the offset that hosts and filters share.
 * On 64-bit builds only pointer fields (text, record and routine pointers)
 * widen to 64 bits; every other field, and every host stretch, keeps its
 * width and order. Plain C so that hosts written in C can include it. */
#ifndef ZVFEPS_HOST_RECORDS_H
#define ZVFEPS_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <zvfeps/zv_abi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Format ids, stored in FileInfo.format. */
enum {
    EpsFormatRaster = 16,      /* PostScript drawing one hex raster */
    EpsFormatTiffPreview = 63, /* binary header, read through its TIFF preview */
    EpsFormatWmfPreview = 64   /* binary header, read through its WMF preview */
};

/* Status codes returned by every entry point. A status from a sibling filter
 * or a host callback is passed through unchanged. */
enum {
    ZvStatusOk = 1,
    ZvStatusNotRecognised = 0, /* fltInfo only: not a file this module reads */
    ZvStatusNoMemory = -1,
    ZvStatusShortWrite = -5, /* a write stored fewer bytes than asked */
    ZvStatusShortPreviewHeader = -7,
    ZvStatusUnsupported = -9, /* format id or bits per pixel not supported */
    ZvStatusNotOpened = -10,
    ZvStatusTruncated = -11,       /* sample text, or a preview's pixel data, ended
                                      before the last row */
    ZvStatusNoPreviewLoader = -12, /* the sibling for this preview has no fltLoad */
    ZvStatusBadPreview = -13,      /* a preview file is damaged: not the kind its sibling
                                      reads, or an offset or length in it points outside it */
    ZvStatusNotCreated = -14,
    ZvStatusTooManyPixels = -15, /* a preview declares more pixels than the kernel's
                                    pixel limit (coreSetPixelLimit) lets a filter decode */
    ZvStatusBadSaveDepth = -27
};

/* Size of FileInfo.compression as this project's hosts allocate it. */
#define ZV_COMPRESSION_SIZE 64

#pragma pack(push, 1)

typedef struct FileInfo {
    int32_t format;
    uint8_t hostFields0[16];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t hostFields1[4];
    uint32_t imageSize;
    char compression[ZV_COMPRESSION_SIZE];
} FileInfo;

typedef struct InfoRequest {
    uint8_t hostFields0[4];
    int32_t handle;
    FileInfo* fileInfo;
} InfoRequest;

struct HostBitmap;

/* Takes one decoded row. Returns 1 to go on; anything else stops the load
 * and becomes fltLoad's result. */
typedef int32_t(ZVAPI* LoadRowCallback)(FileInfo* fileInfo, struct HostBitmap* bitmap, uint8_t* row,
                                        uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                        uint32_t userData);

/* The read buffer a LoadRequest gets when its readBufferSize is 0: a request
 * the host zeroed and filled only with its file, bitmap, callback and
 * FileInfo still loads, in blocks of this many bytes. */
#define ZV_DEFAULT_READ_BUFFER_SIZE 65536u

typedef struct LoadRequest {
    const char* fileName;
    struct HostBitmap* bitmap;
    LoadRowCallback rowCallback;
    uint32_t userData;
    uint8_t hostFields0[40];
    uint32_t readBufferSize;
    uint8_t hostFields1[32];
    FileInfo* fileInfo;
} LoadRequest;

/* Bit 0 of HostBitmap.flags: storage already allocated by the host. */
#define ZV_BITMAP_ALLOCATED 0x1u

typedef struct HostBitmap {
    uint8_t hostFields0[8];
    int32_t width;
    int32_t height;
    uint8_t hostFields1[16];
    uint32_t flags;
    int32_t paletteCount;
    uint32_t palette;
    int32_t rowOrder;
    int32_t order;
    /* Further host fields: how this project's kernel describes the storage
     * that coreAllocBitmap gives. Filters never touch them. */
    uint8_t* bits;
    int32_t stride;
    int32_t bitsPerPixel;
    int32_t allocStatus; /* 1 allocated, 0 never allocated, -1 allocation failed */
} HostBitmap;

/* Prepares the 8-bit form of the bitmap, the row buffer and the save context.
 * A result of 1 or more means ready. */
typedef int32_t(ZVAPI* SaveStartCallback)(HostBitmap* bitmap, HostBitmap** eightBit,
                                          int32_t bitsPerPixel, uint32_t* flags,
                                          uint8_t** rowBuffer, int32_t one, uint32_t hostValue1,
                                          uint32_t hostValue2, uint32_t* context);
/* Fills the row buffer with the wanted row. Exactly 1 means it did. */
typedef int32_t(ZVAPI* SaveRowCallback)(HostBitmap* bitmap, HostBitmap* eightBit,
                                        uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                        uint32_t flags, uint32_t hostValue1, uint32_t hostValue2,
                                        uint32_t context);
/* Releases what the start callback made. Its result is not examined. */
typedef int32_t(ZVAPI* SaveEndCallback)(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* flags,
                                        uint8_t** rowBuffer, uint32_t* context);

/* Bit 11 of SaveRequest.flags, set by fltSave before the start callback. */
#define ZV_SAVE_FLAG_EPS 0x800u

typedef struct SaveRequest {
    const char* fileName;
    HostBitmap* bitmap;
    int32_t bitsPerPixel;
    uint8_t hostFields0[4];
    uint32_t flags;
    uint32_t hostValue1;
    uint32_t hostValue2;
    uint8_t hostFields1[1666];
    SaveStartCallback startCallback;
    SaveEndCallback endCallback;
    SaveRowCallback fetchRowCallback;
} SaveRequest;

#pragma pack(pop)

/* The layout every host and filter shares. */
#if UINTPTR_MAX == 0xFFFFFFFFu
ZV_STATIC_ASSERT(offsetof(FileInfo, format) == 0, "FileInfo.format");
ZV_STATIC_ASSERT(offsetof(FileInfo, width) == 20, "FileInfo.width");
ZV_STATIC_ASSERT(offsetof(FileInfo, height) == 24, "FileInfo.height");
ZV_STATIC_ASSERT(offsetof(FileInfo, bitsPerPixel) == 28, "FileInfo.bitsPerPixel");
ZV_STATIC_ASSERT(offsetof(FileInfo, imageSize) == 36, "FileInfo.imageSize");
ZV_STATIC_ASSERT(offsetof(FileInfo, compression) == 40, "FileInfo.compression");
ZV_STATIC_ASSERT(offsetof(InfoRequest, handle) == 4, "InfoRequest.handle");
ZV_STATIC_ASSERT(offsetof(InfoRequest, fileInfo) == 8, "InfoRequest.fileInfo");
ZV_STATIC_ASSERT(offsetof(LoadRequest, fileName) == 0, "LoadRequest.fileName");
ZV_STATIC_ASSERT(offsetof(LoadRequest, bitmap) == 4, "LoadRequest.bitmap");
ZV_STATIC_ASSERT(offsetof(LoadRequest, rowCallback) == 8, "LoadRequest.rowCallback");
ZV_STATIC_ASSERT(offsetof(LoadRequest, userData) == 12, "LoadRequest.userData");
ZV_STATIC_ASSERT(offsetof(LoadRequest, readBufferSize) == 56, "LoadRequest.readBufferSize");
ZV_STATIC_ASSERT(offsetof(LoadRequest, fileInfo) == 92, "LoadRequest.fileInfo");
ZV_STATIC_ASSERT(offsetof(HostBitmap, width) == 8, "HostBitmap.width");
ZV_STATIC_ASSERT(offsetof(HostBitmap, height) == 12, "HostBitmap.height");
ZV_STATIC_ASSERT(offsetof(HostBitmap, flags) == 32, "HostBitmap.flags");
ZV_STATIC_ASSERT(offsetof(HostBitmap, paletteCount) == 36, "HostBitmap.paletteCount");
ZV_STATIC_ASSERT(offsetof(HostBitmap, palette) == 40, "HostBitmap.palette");
ZV_STATIC_ASSERT(offsetof(HostBitmap, rowOrder) == 44, "HostBitmap.rowOrder");
ZV_STATIC_ASSERT(offsetof(HostBitmap, order) == 48, "HostBitmap.order");
ZV_STATIC_ASSERT(offsetof(SaveRequest, fileName) == 0, "SaveRequest.fileName");
ZV_STATIC_ASSERT(offsetof(SaveRequest, bitmap) == 4, "SaveRequest.bitmap");
ZV_STATIC_ASSERT(offsetof(SaveRequest, bitsPerPixel) == 8, "SaveRequest.bitsPerPixel");
ZV_STATIC_ASSERT(offsetof(SaveRequest, flags) == 16, "SaveRequest.flags");
ZV_STATIC_ASSERT(offsetof(SaveRequest, hostValue1) == 20, "SaveRequest.hostValue1");
ZV_STATIC_ASSERT(offsetof(SaveRequest, hostValue2) == 24, "SaveRequest.hostValue2");
ZV_STATIC_ASSERT(offsetof(SaveRequest, startCallback) == 1694, "SaveRequest.startCallback");
ZV_STATIC_ASSERT(offsetof(SaveRequest, endCallback) == 1698, "SaveRequest.endCallback");
ZV_STATIC_ASSERT(offsetof(SaveRequest, fetchRowCallback) == 1702, "SaveRequest.fetchRowCallback");
#else
/* 64-bit: pointers widen, nothing else moves relative to its neighbours. */
ZV_STATIC_ASSERT(offsetof(LoadRequest, readBufferSize) == 68, "LoadRequest.readBufferSize");
ZV_STATIC_ASSERT(offsetof(LoadRequest, fileInfo) == 104, "LoadRequest.fileInfo");
ZV_STATIC_ASSERT(offsetof(HostBitmap, order) == 48, "HostBitmap.order");
ZV_STATIC_ASSERT(offsetof(SaveRequest, flags) == 24, "SaveRequest.flags");
ZV_STATIC_ASSERT(offsetof(SaveRequest, startCallback) == 1702, "SaveRequest.startCallback");
ZV_STATIC_ASSERT(offsetof(SaveRequest, fetchRowCallback) == 1718, "SaveRequest.fetchRowCallback");
#endif

/* The module's exports. Hosts normally bind them at run time by name. On
 * Windows the module's definition file exports them, by plain name and
 * ordinal, so no decorated name leaks into the export table. */
#if defined(ZVFEPS_BUILDING) && !defined(_WIN32)
#define ZVFEPS_API ZV_EXPORT
#else
#define ZVFEPS_API
#endif
ZVFEPS_API int32_t ZVAPI fltInfo(InfoRequest* request);
ZVFEPS_API int32_t ZVAPI fltLoad(LoadRequest* request);
ZVFEPS_API int32_t ZVAPI fltSave(SaveRequest* request);

typedef int32_t(ZVAPI* FltInfoRoutine)(InfoRequest* request);
typedef int32_t(ZVAPI* FltLoadRoutine)(LoadRequest* request);
typedef int32_t(ZVAPI* FltSaveRoutine)(SaveRequest* request);

#ifdef __cplusplus
}
#endif

#endif
