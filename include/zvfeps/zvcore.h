/* The services of the host library's kernel, ZVCORE.DLL, that the module,
 * the sibling filters and the hosts call. Plain C. */
#ifndef ZVCORE_H
#define ZVCORE_H

#include <stdint.h>

#include <zvfeps/host_records.h>
#include <zvfeps/zv_abi.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the kernel's definition file exports every service by its plain
 * name (coreOpenFile, not coreOpenFile@12), and hosts and filters link the
 * import library made from it. */
#if defined(ZVCORE_BUILDING) && defined(_WIN32)
#define ZVCORE_API
#elif defined(ZVCORE_BUILDING)
#define ZVCORE_API ZV_EXPORT
#else
#define ZVCORE_API ZV_IMPORT
#endif

/* Open flags and permission modes. */
#define CORE_OPEN_READ 0x8000   /* binary, read-only */
#define CORE_OPEN_CREATE 0x8302 /* binary, truncate, create if missing, read-write */
#define CORE_OPEN_BINARY 0x8000
#define CORE_OPEN_TRUNCATE 0x0200
#define CORE_OPEN_CREAT 0x0100
#define CORE_OPEN_READWRITE 0x0002
#define CORE_OPEN_WRITEONLY 0x0001
#define CORE_MODE_READ 0x100
#define CORE_MODE_WRITE 0x80

/* Seek origins. */
#define CORE_SEEK_SET 0
#define CORE_SEEK_CUR 1
#define CORE_SEEK_END 2

/* The exchangeable file routines. Each takes, last, the pass-through value
 * that the kernel hands to every call of them. */
typedef int32_t(ZVAPI* CoreOpenRoutine)(const char* fileName, int32_t openFlags, int32_t mode,
                                        uint32_t passThrough);
typedef int32_t(ZVAPI* CoreReadRoutine)(int32_t handle, void* buffer, int32_t count,
                                        uint32_t passThrough);
typedef int32_t(ZVAPI* CoreWriteRoutine)(int32_t handle, const void* buffer, int32_t count,
                                         uint32_t passThrough);
typedef int32_t(ZVAPI* CoreSeekRoutine)(int32_t handle, int32_t offset, int32_t origin,
                                        uint32_t passThrough);
typedef int32_t(ZVAPI* CoreCloseRoutine)(int32_t handle, uint32_t passThrough);

/* A slot holds one routine address; the exchange swaps it with the routine
 * in force. Position 1 open, 2 read, 3 write, 4 seek, 5 close; positions 6 to
 * 10 are reserved and must be null. */
typedef void (*CoreRoutine)(void);

/* The value the kernel passes as the last argument of every exchangeable
 * routine call. */
#define CORE_PASS_THROUGH 0x45524F43u

ZVCORE_API int32_t ZVAPI coreOpenFile(const char* fileName, int32_t openFlags, int32_t mode);
ZVCORE_API int32_t ZVAPI coreReadFile(int32_t handle, void* buffer, int32_t count);
ZVCORE_API int32_t ZVAPI coreWriteFile(int32_t handle, const void* buffer, int32_t count);
ZVCORE_API int32_t ZVAPI coreSeekFile(int32_t handle, int32_t offset, int32_t origin);
ZVCORE_API int32_t ZVAPI coreCloseFile(int32_t handle);
ZVCORE_API int32_t ZVAPI coreExchangeIoRoutines(CoreRoutine* open, CoreRoutine* read,
                                                CoreRoutine* write, CoreRoutine* seek,
                                                CoreRoutine* close, CoreRoutine* slot6,
                                                CoreRoutine* slot7, CoreRoutine* slot8,
                                                CoreRoutine* slot9, CoreRoutine* slot10);
ZVCORE_API int32_t ZVAPI coreAllocBitmap(HostBitmap* bitmap, int32_t width, int32_t height,
                                         int32_t bitsPerPixel);
ZVCORE_API uint32_t ZVAPI coreCreatePalette(const uint8_t* entries, int32_t count);
ZVCORE_API int32_t ZVAPI coreTlsAlloc(void);
ZVCORE_API int32_t ZVAPI coreTlsSetValue(int32_t slot, void* value);
ZVCORE_API void* ZVAPI coreTlsGetValue(int32_t slot);
ZVCORE_API int32_t ZVAPI coreTlsFree(int32_t slot);

/* The pixel limit: the most pixels (width times height) a filter decodes one
 * picture into. A preview that declares more is refused with
 * ZvStatusTooManyPixels before any bitmap or buffer is allocated, which keeps
 * a small file from asking for gigabytes. Process-wide; a host raises or
 * lowers it before it loads (zveps --max-pixels). coreSetPixelLimit returns
 * the limit it replaced; 0 is refused and keeps the limit in force. */
#define CORE_DEFAULT_PIXEL_LIMIT 268435456u
ZVCORE_API uint32_t ZVAPI coreSetPixelLimit(uint32_t pixels);
ZVCORE_API uint32_t ZVAPI coreGetPixelLimit(void);

/* Host-side services: what the host programs need beyond the filter's set. */

/* Frees the storage coreAllocBitmap gave and clears the description. */
ZVCORE_API void ZVAPI coreFreeBitmap(HostBitmap* bitmap);
/* Copies up to 256 entries (blue, green, red, 0) of a palette into entries;
 * returns the palette's entry count, or -1 for an unknown handle. */
ZVCORE_API int32_t ZVAPI corePaletteEntries(uint32_t palette, uint8_t* entries, int32_t capacity);
ZVCORE_API void ZVAPI coreFreePalette(uint32_t palette);
/* Number of handles open now, for leak checks. */
ZVCORE_API int32_t ZVAPI coreOpenHandleCount(void);
/* Number of slot values, not null, that threads hold now, over every slot,
 * for leak checks: a thread that ended holding one left it behind. */
ZVCORE_API int32_t ZVAPI coreTlsValueCount(void);

/* A handle's read buffer, seen in place: for a reader that takes a file one
 * byte at a time, as the statement reader does, where a call for every byte
 * costs more than the byte. coreViewReadBuffer sets *bytes to the bytes the
 * handle's read buffer holds from the file's position on and returns their
 * count; 0, with *bytes null, when it holds none, for a handle not open, and
 * while any thread has routines of its own in force (their reads must each
 * reach them). The bytes stay as they are until the next call on the handle.
 * coreSkipReadBuffer moves the position on by count of the bytes the last
 * view gave, as count one-byte reads would; returns count, or -1 (nothing
 * moved) for a handle not open or a count the buffer does not hold. A host's
 * kernel may lack both: the module then reads through coreReadFile. */
ZVCORE_API int32_t ZVAPI coreViewReadBuffer(int32_t handle, const uint8_t** bytes);
ZVCORE_API int32_t ZVAPI coreSkipReadBuffer(int32_t handle, int32_t count);

/* The kernel's locks as a test sees them: the hook is called on the thread
 * that takes a lock, once it holds it, and again once it has let it go, so
 * that a test can hold a thread at either point and make a race between
 * threads happen in the order it chooses. Null for none; returns the hook
 * it replaced. Process-wide. */
#define CORE_LOCK_FILES 1    /* the table of open files */
#define CORE_LOCK_SLOTS 2    /* the table of thread-local slots */
#define CORE_LOCK_PALETTES 3 /* the list of palettes */
#define CORE_LOCK_THREADS 4  /* the list of the threads' states, on Windows */
#define CORE_LOCK_TAKEN 1
#define CORE_LOCK_RELEASED 2
typedef void(ZVAPI* CoreLockHook)(int32_t lock, int32_t event);
ZVCORE_API CoreLockHook ZVAPI coreSetLockHook(CoreLockHook hook);

/* The type of each service, for a host that binds the kernel at run time
 * (GetProcAddress or dlsym, by the plain name) instead of linking it. */
typedef int32_t(ZVAPI* CoreOpenFileService)(const char* fileName, int32_t openFlags, int32_t mode);
typedef int32_t(ZVAPI* CoreReadFileService)(int32_t handle, void* buffer, int32_t count);
typedef int32_t(ZVAPI* CoreWriteFileService)(int32_t handle, const void* buffer, int32_t count);
typedef int32_t(ZVAPI* CoreSeekFileService)(int32_t handle, int32_t offset, int32_t origin);
typedef int32_t(ZVAPI* CoreCloseFileService)(int32_t handle);
typedef int32_t(ZVAPI* CoreExchangeIoRoutinesService)(CoreRoutine* open, CoreRoutine* read,
                                                      CoreRoutine* write, CoreRoutine* seek,
                                                      CoreRoutine* close, CoreRoutine* slot6,
                                                      CoreRoutine* slot7, CoreRoutine* slot8,
                                                      CoreRoutine* slot9, CoreRoutine* slot10);
typedef int32_t(ZVAPI* CoreAllocBitmapService)(HostBitmap* bitmap, int32_t width, int32_t height,
                                               int32_t bitsPerPixel);
typedef uint32_t(ZVAPI* CoreCreatePaletteService)(const uint8_t* entries, int32_t count);
typedef int32_t(ZVAPI* CoreTlsAllocService)(void);
typedef int32_t(ZVAPI* CoreTlsSetValueService)(int32_t slot, void* value);
typedef void*(ZVAPI* CoreTlsGetValueService)(int32_t slot);
typedef int32_t(ZVAPI* CoreTlsFreeService)(int32_t slot);
typedef uint32_t(ZVAPI* CoreSetPixelLimitService)(uint32_t pixels);
typedef uint32_t(ZVAPI* CoreGetPixelLimitService)(void);
typedef void(ZVAPI* CoreFreeBitmapService)(HostBitmap* bitmap);
typedef int32_t(ZVAPI* CorePaletteEntriesService)(uint32_t palette, uint8_t* entries,
                                                  int32_t capacity);
typedef void(ZVAPI* CoreFreePaletteService)(uint32_t palette);
typedef int32_t(ZVAPI* CoreOpenHandleCountService)(void);
typedef int32_t(ZVAPI* CoreViewReadBufferService)(int32_t handle, const uint8_t** bytes);
typedef int32_t(ZVAPI* CoreSkipReadBufferService)(int32_t handle, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
