/* A host of the plainest kind, in C, whose stack is aligned to 4 bytes only,
 * as a 32-bit Windows host may keep it: built with the smallest stack
 * boundary on the 32-bit builds, it calls the module with the stack at each
 * of the four word offsets. A module routine that kept a vector on an
 * unaligned stack would fault here.
 *
 *   plain_host check WORK_DIR          save, identify and load a picture
 *                                      at every offset; exit 0 when the
 *                                      samples come back as they went
 *   plain_host save IN.pgm OUT.eps     one save of a binary PGM
 *   plain_host load IN.eps OUT.pgm     one load, to a binary PGM
 *   plain_host bind                    the module bound, and nothing else
 *
 * Save and load time a whole save or load in a process of this build, such
 * as the win32 DLLs under wine, and print it on standard output as
 * "elapsed-ms N": from the module bound to the output file closed, so that
 * the process's start (wine's above all, which varies by more than a file
 * takes) is not in it; then "module-ms N", the part of it spent in the
 * module's calls (fltInfo and fltLoad, or fltSave, with the kernel's reads
 * and writes they make), without the host's own PGM. bind times the
 * start alone (bench/compare). */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* readlink and dlopen in strict C */
#endif
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zvfeps/zvcore.h>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <alloca.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>
#endif

/* Stack offsets tried, in 4-byte words: every residue of a 16-byte line. */
#define OFFSETS 4
/* The check's picture: wide enough for whole lines of text and the wide
 * groups of the decoder, and a short last line in every row. */
#define CHECK_WIDTH 1000
#define CHECK_HEIGHT 6
#define CHECK_SAMPLES ((size_t)CHECK_WIDTH * (size_t)CHECK_HEIGHT)
/* Bytes of a PGM that hold its header. */
#define PGM_HEAD_BYTES 64
/* Room for the module's path. */
#define PATH_SIZE 4096
/* The most bytes of a PGM's samples read or written by one kernel call. */
#define IO_PIECE_BYTES (1 << 20)
/* The module's read buffer, as zveps asks for it by default. */
#define READ_BUFFER_BYTES (256 * 1024)

typedef struct Module {
    FltInfoRoutine info;
    FltLoadRoutine load;
    FltSaveRoutine save;
} Module;

/* The picture a save reads its rows from, or a load writes its rows to. */
typedef struct Picture {
    int32_t width;
    int32_t height;
    uint8_t* samples;
} Picture;

static Picture* current;
/* Seconds spent inside the module's calls. */
static double inModule;

/* Seconds on a clock that only goes forward. */
static double now(void) {
#if defined(_WIN32)
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
#else
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec * 1e-9;
#endif
}

static int bindModule(const char* argv0, Module* module) {
    char path[PATH_SIZE];
    size_t cut = 0, i;
#if defined(_WIN32)
    HMODULE handle;
    DWORD length = GetModuleFileNameA(NULL, path, (DWORD)(sizeof path - 16));
    (void)argv0;
    if (length == 0 || length >= sizeof path - 16) return 0;
#else
    void* handle;
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 16);
    if (length <= 0) return 0;
    path[length] = '\0';
    (void)argv0;
#endif
    for (i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\') cut = i + 1;
    }
    strcpy(path + cut, "ZVFEPS.DLL");
#if defined(_WIN32)
    handle = LoadLibraryA(path);
    if (handle == NULL) return 0;
    module->info = (FltInfoRoutine)(void (*)(void))GetProcAddress(handle, "fltInfo");
    module->load = (FltLoadRoutine)(void (*)(void))GetProcAddress(handle, "fltLoad");
    module->save = (FltSaveRoutine)(void (*)(void))GetProcAddress(handle, "fltSave");
#else
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) return 0;
    *(void**)&module->info = dlsym(handle, "fltInfo");
    *(void**)&module->load = dlsym(handle, "fltLoad");
    *(void**)&module->save = dlsym(handle, "fltSave");
#endif
    return module->info != NULL && module->load != NULL && module->save != NULL;
}

static int32_t ZVAPI startSave(HostBitmap* bitmap, HostBitmap** eightBit, int32_t bitsPerPixel,
                               uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                               uint32_t hostValue1, uint32_t hostValue2, uint32_t* context) {
    (void)bitsPerPixel, (void)flags, (void)one, (void)hostValue1, (void)hostValue2;
    *eightBit = bitmap;
    *rowBuffer = (uint8_t*)malloc((size_t)bitmap->width + 1);
    *context = 0;
    return *rowBuffer != NULL ? 1 : ZvStatusNoMemory;
}

static int32_t ZVAPI fetchRow(HostBitmap* bitmap, HostBitmap* eightBit, uint8_t* rowBuffer,
                              int32_t rowIndex, int32_t rowCount, uint32_t flags,
                              uint32_t hostValue1, uint32_t hostValue2, uint32_t context) {
    (void)eightBit, (void)rowCount, (void)flags, (void)hostValue1, (void)hostValue2;
    (void)context;
    memcpy(rowBuffer, current->samples + (size_t)rowIndex * (size_t)bitmap->width,
           (size_t)bitmap->width);
    return ZvStatusOk;
}

static int32_t ZVAPI endSave(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* flags,
                             uint8_t** rowBuffer, uint32_t* context) {
    (void)bitmap, (void)eightBit, (void)flags, (void)context;
    free(*rowBuffer);
    *rowBuffer = NULL;
    return 1;
}

static int32_t ZVAPI takeRow(FileInfo* info, HostBitmap* bitmap, uint8_t* row, uint32_t flags,
                             int32_t index, int32_t count, uint32_t userData) {
    (void)info, (void)bitmap, (void)flags, (void)count, (void)userData;
    if (index < 0 || index >= current->height) return ZvStatusUnsupported;
    memcpy(current->samples + (size_t)index * (size_t)current->width, row, (size_t)current->width);
    return ZvStatusOk;
}

static int32_t savePicture(const Module* module, Picture* picture, const char* path) {
    HostBitmap bitmap;
    SaveRequest request;
    double called;
    int32_t status;
    memset(&bitmap, 0, sizeof bitmap);
    memset(&request, 0, sizeof request);
    bitmap.width = picture->width;
    bitmap.height = picture->height;
    bitmap.bitsPerPixel = 8;
    request.fileName = path;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 8;
    request.startCallback = startSave;
    request.endCallback = endSave;
    request.fetchRowCallback = fetchRow;
    current = picture;
    called = now();
    status = module->save(&request);
    inModule += now() - called;
    return status;
}

/* Identifies the file, then loads its rows into picture, which it sizes. */
static int32_t loadPicture(const Module* module, Picture* picture, const char* path) {
    FileInfo fileInfo;
    InfoRequest infoRequest;
    LoadRequest request;
    HostBitmap bitmap;
    int32_t status;
    double called;
    memset(&fileInfo, 0, sizeof fileInfo);
    memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.handle = coreOpenFile(path, CORE_OPEN_READ, CORE_MODE_READ);
    if (infoRequest.handle < 0) return ZvStatusNotOpened;
    infoRequest.fileInfo = &fileInfo;
    called = now();
    status = module->info(&infoRequest);
    inModule += now() - called;
    coreCloseFile(infoRequest.handle);
    if (status != ZvStatusOk) return status;
    if (fileInfo.bitsPerPixel != 8 || fileInfo.width <= 0 || fileInfo.height <= 0) {
        return ZvStatusUnsupported;
    }
    picture->width = fileInfo.width;
    picture->height = fileInfo.height;
    picture->samples = (uint8_t*)malloc((size_t)fileInfo.width * (size_t)fileInfo.height);
    if (picture->samples == NULL) return ZvStatusNoMemory;
    memset(&bitmap, 0, sizeof bitmap);
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.bitmap = &bitmap;
    request.rowCallback = takeRow;
    request.readBufferSize = READ_BUFFER_BYTES;
    request.fileInfo = &fileInfo;
    current = picture;
    called = now();
    status = module->load(&request);
    inModule += now() - called;
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    coreFreeBitmap(&bitmap);
    return status;
}

/* The PGM's files go through the kernel, as the module's own do: a C
 * run-time's stream costs more under wine than the module's whole save or
 * load (16 MB through fwrite: 40-60 ms there, 5-8 ms natively), and would
 * then be what the comparison measures. */
static int readAll(int32_t handle, uint8_t* to, size_t bytes) {
    while (bytes > 0) {
        int32_t piece = bytes > IO_PIECE_BYTES ? IO_PIECE_BYTES : (int32_t)bytes;
        int32_t got = coreReadFile(handle, to, piece);
        if (got <= 0) return 0;
        to += got;
        bytes -= (size_t)got;
    }
    return 1;
}

static int writeAll(int32_t handle, const uint8_t* from, size_t bytes) {
    while (bytes > 0) {
        int32_t piece = bytes > IO_PIECE_BYTES ? IO_PIECE_BYTES : (int32_t)bytes;
        if (coreWriteFile(handle, from, piece) != piece) return 0;
        from += piece;
        bytes -= (size_t)piece;
    }
    return 1;
}

/* A binary PGM of 8-bit samples: "P5", width, height and 255, each after
 * white space, one white-space byte, then the samples. */
static int readPgm(const char* path, Picture* picture) {
    int32_t in = coreOpenFile(path, CORE_OPEN_READ, CORE_MODE_READ);
    char head[PGM_HEAD_BYTES + 1];
    char* at = head;
    long width, height, maximum;
    int32_t got;
    int ok;
    if (in < 0) return 0;
    got = coreReadFile(in, head, PGM_HEAD_BYTES);
    head[got > 0 ? got : 0] = '\0';
    ok = strncmp(head, "P5", 2) == 0;
    at += 2;
    width = strtol(at, &at, 10);
    height = strtol(at, &at, 10);
    maximum = strtol(at, &at, 10);
    ok = ok && maximum == 255 && width > 0 && height > 0 && width <= INT32_MAX &&
         height <= INT32_MAX && *at != '\0' &&
         coreSeekFile(in, (int32_t)(at + 1 - head), CORE_SEEK_SET) >= 0;
    if (ok) {
        size_t bytes = (size_t)width * (size_t)height;
        picture->width = (int32_t)width;
        picture->height = (int32_t)height;
        picture->samples = (uint8_t*)malloc(bytes);
        ok = picture->samples != NULL && readAll(in, picture->samples, bytes);
    }
    coreCloseFile(in);
    return ok;
}

static int writePgm(const char* path, const Picture* picture) {
    int32_t out = coreOpenFile(path, CORE_OPEN_CREATE, CORE_MODE_WRITE);
    size_t bytes = (size_t)picture->width * (size_t)picture->height;
    char head[PGM_HEAD_BYTES];
    int length, ok;
    if (out < 0) return 0;
    length =
        snprintf(head, sizeof head, "P5\n%d %d\n255\n", (int)picture->width, (int)picture->height);
    ok = length > 0 && coreWriteFile(out, head, length) == length &&
         writeAll(out, picture->samples, bytes);
    return coreCloseFile(out) == 0 && ok;
}

/* One save, identification and load with the stack words words below where
 * it stands. */
static int roundAt(const Module* module, int words, const char* eps) {
    volatile char* pad = (volatile char*)alloca((size_t)(4 * words + 4));
    Picture picture, back;
    int32_t x, y, saved, loaded;
    int same;
    pad[0] = 0;
    picture.width = CHECK_WIDTH;
    picture.height = CHECK_HEIGHT;
    picture.samples = (uint8_t*)malloc(CHECK_SAMPLES);
    if (picture.samples == NULL) return 0;
    for (y = 0; y < CHECK_HEIGHT; ++y) {
        for (x = 0; x < CHECK_WIDTH; ++x) {
            picture.samples[y * CHECK_WIDTH + x] = (uint8_t)(x * 7 + y * 31 + words);
        }
    }
    memset(&back, 0, sizeof back);
    saved = savePicture(module, &picture, eps);
    loaded = saved == ZvStatusOk ? loadPicture(module, &back, eps) : saved;
    same = loaded == ZvStatusOk && back.width == CHECK_WIDTH && back.height == CHECK_HEIGHT &&
           memcmp(back.samples, picture.samples, CHECK_SAMPLES) == 0;
    if (!same) {
        fprintf(stderr, "plain_host: at stack offset %d words: save %d, load %d, %s\n", words,
                (int)saved, (int)loaded, loaded == ZvStatusOk ? "samples differ" : "failed");
    }
    free(picture.samples);
    free(back.samples);
    return same;
}

int main(int argc, char** argv) {
    Module module;
    Picture picture;
    char eps[PATH_SIZE];
    int words, ok = 1;
    int32_t status;
    double started;
    if (argc < 2 || !bindModule(argv[0], &module)) {
        fprintf(stderr,
                "usage: plain_host check WORK_DIR | save IN.pgm OUT.eps | bind | "
                "load IN.eps OUT.pgm (module beside the program)\n");
        return 2;
    }
    if (strcmp(argv[1], "bind") == 0) return 0;
    if (argc < 3) return 2;
    if (strcmp(argv[1], "check") == 0) {
        snprintf(eps, sizeof eps, "%s/plain_host.eps", argv[2]);
        for (words = 0; words < OFFSETS; ++words) ok = roundAt(&module, words, eps) && ok;
        return ok ? 0 : 1;
    }
    if (argc != 4) return 2;
    memset(&picture, 0, sizeof picture);
    started = now();
    if (strcmp(argv[1], "save") == 0) {
        if (!readPgm(argv[2], &picture)) return 1;
        status = savePicture(&module, &picture, argv[3]);
    } else if (strcmp(argv[1], "load") == 0) {
        status = loadPicture(&module, &picture, argv[2]);
        if (status == ZvStatusOk && !writePgm(argv[3], &picture)) status = ZvStatusUnsupported;
    } else {
        return 2;
    }
    if (status == ZvStatusOk) {
        printf("elapsed-ms %.3f\nmodule-ms %.3f\n", (now() - started) * 1000.0, inModule * 1000.0);
    }
    free(picture.samples);
    if (status != ZvStatusOk) fprintf(stderr, "plain_host: %s: status %d\n", argv[2], (int)status);
    return status == ZvStatusOk ? 0 : 1;
}
