/* The smallest useful host for ZVFEPS.DLL: it binds the module at run time
 * from its own directory, asks fltInfo what a file holds, and loads the
 * image with fltLoad into a bitmap from the kernel.
 *
 *   example_host FILE.eps [MODULE_DIR]
 *
 * Prints what fltInfo found and a sum of the loaded samples; exits 0 when
 * the file loaded, 1 otherwise. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* readlink and dlopen in strict C */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zvfeps/host_rows.h> /* the row rules every host shares */
#include <zvfeps/zvcore.h>    /* the kernel services; includes host_records.h */

#if defined(_WIN32)
#include <windows.h>
#define PATH_SEPARATORS "\\/"
#else
#include <dlfcn.h>
#include <unistd.h>
#define PATH_SEPARATORS "/"
#endif

/* Rows taken and the sum of their bytes. userData is 32 bits wide, too
 * narrow for a pointer on 64-bit builds, so one load at a time keeps its
 * tally here. */
static int32_t rowsTaken;
static unsigned long sampleSum;

static int32_t ZVAPI takeRow(FileInfo* info, HostBitmap* bitmap, uint8_t* row, uint32_t flags,
                             int32_t index, int32_t count, uint32_t userData) {
    size_t bytes =
        (size_t)zvPackedRowBytes((uint64_t)bitmap->width, (uint64_t)bitmap->bitsPerPixel);
    int32_t stored = bitmap->rowOrder == 2 ? bitmap->height - 1 - index : index;
    size_t i;
    (void)info;
    (void)flags;
    (void)count;
    (void)userData;
    /* No storage means the kernel could not allocate the bitmap. */
    if (bitmap->allocStatus != 1) return ZvStatusNoMemory;
    if (index < 0 || index >= bitmap->height) return ZvStatusUnsupported;
    memcpy(bitmap->bits + (size_t)stored * (size_t)bitmap->stride, row, bytes);
    for (i = 0; i < bytes; ++i) sampleSum += row[i];
    ++rowsTaken;
    return ZvStatusOk;
}

/* The directory this program runs from, where the module lives. */
static void ownDirectory(const char* argv0, char* dir, size_t size) {
    size_t cut = 0, i;
#if defined(_WIN32)
    DWORD length = GetModuleFileNameA(NULL, dir, (DWORD)size);
    (void)argv0;
    if (length == 0 || length >= size) dir[0] = '\0';
#else
    ssize_t length = readlink("/proc/self/exe", dir, size - 1);
    if (length <= 0) {
        strncpy(dir, argv0, size - 1);
        length = (ssize_t)strlen(dir);
    }
    dir[length] = '\0';
#endif
    for (i = 0; dir[i] != '\0'; ++i) {
        if (strchr(PATH_SEPARATORS, dir[i]) != NULL) cut = i + 1;
    }
    dir[cut] = '\0';
}

int main(int argc, char** argv) {
    char path[4096];
    FltInfoRoutine info;
    FltLoadRoutine load;
    FileInfo fileInfo;
    InfoRequest infoRequest;
    LoadRequest loadRequest;
    HostBitmap bitmap;
    int32_t handle, status;
#if defined(_WIN32)
    HMODULE module;
#else
    void* module;
#endif

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: example_host FILE.eps [MODULE_DIR]\n");
        return 2;
    }
    if (argc == 3) {
        snprintf(path, sizeof path, "%s/ZVFEPS.DLL", argv[2]);
    } else {
        ownDirectory(argv[0], path, sizeof path - 16);
        strcat(path, "ZVFEPS.DLL");
    }

    /* Bind the module and take its entry points by name. */
#if defined(_WIN32)
    module = LoadLibraryA(path);
    if (module == NULL) {
        fprintf(stderr, "example_host: cannot load %s\n", path);
        return 1;
    }
    info = (FltInfoRoutine)(void (*)(void))GetProcAddress(module, "fltInfo");
    load = (FltLoadRoutine)(void (*)(void))GetProcAddress(module, "fltLoad");
#else
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "example_host: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    info = (FltInfoRoutine)dlsym(module, "fltInfo");
    load = (FltLoadRoutine)dlsym(module, "fltLoad");
#endif
    if (info == NULL || load == NULL) {
        fprintf(stderr, "example_host: %s lacks fltInfo or fltLoad\n", path);
        return 1;
    }

    /* Identify: the host opens the file, the module only reads it. */
    memset(&fileInfo, 0, sizeof fileInfo);
    memset(&infoRequest, 0, sizeof infoRequest);
    handle = coreOpenFile(argv[1], CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) {
        fprintf(stderr, "example_host: %s: cannot open\n", argv[1]);
        return 1;
    }
    infoRequest.handle = handle;
    infoRequest.fileInfo = &fileInfo;
    status = info(&infoRequest);
    coreCloseFile(handle);
    if (status != ZvStatusOk) {
        fprintf(stderr, "example_host: %s: not identified (status %d)\n", argv[1], (int)status);
        return 1;
    }
    printf("%s: format %d, %d x %d, %d bits per pixel, %u bytes, compression %.*s\n", argv[1],
           (int)fileInfo.format, (int)fileInfo.width, (int)fileInfo.height,
           (int)fileInfo.bitsPerPixel, (unsigned)fileInfo.imageSize,
           (int)sizeof fileInfo.compression, fileInfo.compression);

    /* Load: the module opens the file by name, has the kernel allocate the
     * bitmap (flags bit 0 clear) and hands over each row. */
    memset(&bitmap, 0, sizeof bitmap);
    memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = argv[1];
    loadRequest.bitmap = &bitmap;
    loadRequest.rowCallback = takeRow;
    loadRequest.readBufferSize = 65536;
    loadRequest.fileInfo = &fileInfo;
    status = load(&loadRequest);
    if (status != ZvStatusOk) {
        fprintf(stderr, "example_host: %s: load failed (status %d)\n", argv[1], (int)status);
    } else {
        printf("loaded %d rows, %d palette entries, sample sum %lu\n", (int)rowsTaken,
               (int)bitmap.paletteCount, sampleSum);
    }
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    coreFreeBitmap(&bitmap);
#if defined(_WIN32)
    FreeLibrary(module);
#else
    dlclose(module);
#endif
    return status == ZvStatusOk ? 0 : 1;
}
