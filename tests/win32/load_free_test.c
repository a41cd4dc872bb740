/* A Windows host that loads and frees one of the product DLLs round after
 * round, as a host that unloads idle filters does, and checks that a round
 * leaves nothing behind in the process: no TLS slot, no handle, no private
 * memory. Every round also checks that the DLL still answers right.
 *
 *   load_free_test MODULE ROUNDS DLL_DIR FIXTURE_DIR WORK_DIR
 *
 * MODULE is module (ZVFEPS.DLL, which brings its kernel and siblings),
 * kernel (ZVCORE.DLL alone), tiff (ZVFTIF.DLL) or wmf (ZVFWMF.DLL). Each
 * round binds the DLL by path with LoadLibraryA, takes every entry point by
 * its plain name, does its work on the calling thread and on four threads
 * that start and end inside the round, and frees the DLL. ZVFEPS.DLL saves
 * a picture on the calling thread, identifies and loads it back, and
 * identifies a raster there and a TIFF or WMF preview on each thread, so
 * that every thread makes a preview record: in odd rounds the threads end
 * before the DLL is freed, and their ends must free the records; in even
 * rounds they are still running when it is freed, and the free must. The
 * figures of the tenth round, once the process has warmed up, must be the
 * figures of the last one. Exits 0 when they are and every answer was right. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/zvcore.h>

/* Rounds before the figures are taken: wine and the C runtime make their own
 * first-use structures during the first few. */
#define WARM_ROUNDS 10
#define THREADS 4
/* Private bytes may move by a few heap pages as the allocator keeps or
 * gives back free blocks; a leak of one small block per round over 10 000
 * rounds is ten times this. */
#define PRIVATE_BYTES_TOLERANCE (128 * 1024)
/* The heaps' own bookkeeping may hold a few blocks more or less. */
#define HEAP_BLOCK_TOLERANCE 8
/* Names of paths built here: fixture and work directories stay short. */
#define PATH_SIZE 1024

/* The kernel's services as one round binds them. */
typedef struct Kernel {
    CoreOpenFileService open;
    CoreReadFileService read;
    CoreWriteFileService write;
    CoreCloseFileService close;
    CoreExchangeIoRoutinesService exchange;
    CoreTlsAllocService tlsAlloc;
    CoreTlsSetValueService tlsSet;
    CoreTlsGetValueService tlsGet;
    CoreTlsFreeService tlsFree;
    CoreOpenHandleCountService openHandles;
} Kernel;

/* One file to identify and what fltInfo must say of it. */
typedef struct Expected {
    char path[PATH_SIZE];
    int32_t format;
    int32_t width;
    int32_t height;
} Expected;

typedef struct Job {
    const Kernel* kernel;
    FltInfoRoutine info;
    const Expected* file;
    int ok;
    /* Set when the work is done; the thread then waits for release, or
     * ends at once when there is none. */
    HANDLE done;
    HANDLE release;
} Job;

static char moduleName[32];
static char dllDir[PATH_SIZE];
static Expected raster;
static Expected previews[THREADS];
static Expected kernelFile;
static long wrongAnswers;

static void fail(const char* what) {
    fprintf(stderr, "load_free_test %s: %s\n", moduleName, what);
    exit(1);
}

static void joinPath(char* out, const char* dir, const char* name) {
    if (snprintf(out, PATH_SIZE, "%s\\%s", dir, name) >= PATH_SIZE) fail("path too long");
}

static FARPROC need(HMODULE module, const char* name) {
    FARPROC found = GetProcAddress(module, name);
    if (found == NULL) {
        fprintf(stderr, "load_free_test %s: no export %s\n", moduleName, name);
        exit(1);
    }
    return found;
}

#define BIND(type, module, name) ((type)(void (*)(void))need(module, name))

static void bindKernel(HMODULE module, Kernel* kernel) {
    kernel->open = BIND(CoreOpenFileService, module, "coreOpenFile");
    kernel->read = BIND(CoreReadFileService, module, "coreReadFile");
    kernel->write = BIND(CoreWriteFileService, module, "coreWriteFile");
    kernel->close = BIND(CoreCloseFileService, module, "coreCloseFile");
    kernel->exchange = BIND(CoreExchangeIoRoutinesService, module, "coreExchangeIoRoutines");
    kernel->tlsAlloc = BIND(CoreTlsAllocService, module, "coreTlsAlloc");
    kernel->tlsSet = BIND(CoreTlsSetValueService, module, "coreTlsSetValue");
    kernel->tlsGet = BIND(CoreTlsGetValueService, module, "coreTlsGetValue");
    kernel->tlsFree = BIND(CoreTlsFreeService, module, "coreTlsFree");
    kernel->openHandles = BIND(CoreOpenHandleCountService, module, "coreOpenHandleCount");
}

/* Width and height from the header of the netpbm file that holds a
 * fixture's decoded pixels. */
static void pixelSize(const char* ppm, int32_t* width, int32_t* height) {
    FILE* file = fopen(ppm, "rb");
    char magic[3] = {0};
    int w = 0, h = 0;
    if (file == NULL || fscanf(file, "%2s %d %d", magic, &w, &h) != 3) fail(ppm);
    fclose(file);
    *width = w;
    *height = h;
}

/* Writes the section of a binary-header EPS file whose offset and length
 * fields are given to a file of its own, for a sibling loaded alone. */
static void extractSection(const char* eps, int offsetField, int lengthField, const char* to) {
    FILE* in = fopen(eps, "rb");
    FILE* out = NULL;
    unsigned char header[EPS_BINARY_HEADER_SIZE];
    uint32_t offset, length;
    char* bytes;
    if (in == NULL || fread(header, 1, sizeof header, in) != sizeof header) fail(eps);
    offset = epsHeaderField(header, offsetField);
    length = epsHeaderField(header, lengthField);
    bytes = malloc(length);
    if (bytes == NULL || fseek(in, (long)offset, SEEK_SET) != 0 ||
        fread(bytes, 1, length, in) != length) {
        fail(eps);
    }
    out = fopen(to, "wb");
    if (out == NULL || fwrite(bytes, 1, length, out) != length || fclose(out) != 0) fail(to);
    fclose(in);
    free(bytes);
}

static void expectFile(Expected* file, const char* dir, const char* name, const char* ppm,
                       int32_t format) {
    char ppmPath[PATH_SIZE];
    joinPath(file->path, dir, name);
    joinPath(ppmPath, dir, ppm);
    pixelSize(ppmPath, &file->width, &file->height);
    file->format = format;
}

static int identify(const Kernel* kernel, FltInfoRoutine info, const Expected* file) {
    FileInfo fileInfo;
    InfoRequest request;
    int32_t status;
    const int32_t handle = kernel->open(file->path, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return 0;
    memset(&fileInfo, 0, sizeof fileInfo);
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.fileInfo = &fileInfo;
    status = info(&request);
    kernel->close(handle);
    return status == ZvStatusOk && fileInfo.format == file->format &&
           fileInfo.width == file->width && fileInfo.height == file->height;
}

/* A read routine of the host's own, put in force on one thread. */
static int32_t ZVAPI refuseRead(int32_t handle, void* buffer, int32_t count, uint32_t passThrough) {
    (void)handle;
    (void)buffer;
    (void)count;
    (void)passThrough;
    return 0;
}

/* The kernel alone: a file read, a slot of its own and an exchanged routine
 * on this thread, all given back. */
static int useKernel(const Kernel* kernel) {
    char head[4];
    int value = 0;
    int ok = 1;
    CoreRoutine readSlot = (CoreRoutine)refuseRead;
    const int32_t slot = kernel->tlsAlloc();
    const int32_t handle = kernel->open(kernelFile.path, CORE_OPEN_READ, CORE_MODE_READ);
    if (slot < 0 || handle < 0) return 0;
    kernel->tlsSet(slot, &value);
    ok &= kernel->tlsGet(slot) == &value;
    ok &= kernel->read(handle, head, 4) == 4 && memcmp(head, "%!PS", 4) == 0;
    kernel->exchange(NULL, &readSlot, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    ok &= kernel->read(handle, head, 1) == 0;
    kernel->exchange(NULL, &readSlot, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    ok &= kernel->read(handle, head, 1) == 1;
    kernel->close(handle);
    kernel->tlsFree(slot);
    return ok;
}

static DWORD WINAPI runJob(LPVOID argument) {
    Job* job = argument;
    job->ok =
        job->info != NULL ? identify(job->kernel, job->info, job->file) : useKernel(job->kernel);
    SetEvent(job->done);
    if (job->release != NULL) WaitForSingleObject(job->release, INFINITE);
    return 0;
}

/* The picture saved and loaded back: 8-bit grey, each sample made from its
 * place. */
#define SAVED_WIDTH 12
#define SAVED_HEIGHT 5
static char savedPath[PATH_SIZE];

static uint8_t sampleAt(int32_t x, int32_t y) { return (uint8_t)(x * 20 + y * 7); }

static int32_t ZVAPI startSave(HostBitmap* bitmap, HostBitmap** eightBit, int32_t bitsPerPixel,
                               uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                               uint32_t hostValue1, uint32_t hostValue2, uint32_t* context) {
    static uint8_t row[SAVED_WIDTH];
    (void)bitsPerPixel, (void)flags, (void)one, (void)hostValue1, (void)hostValue2, (void)context;
    *eightBit = bitmap;
    *rowBuffer = row;
    return 1;
}

static int32_t ZVAPI fetchRow(HostBitmap* bitmap, HostBitmap* eightBit, uint8_t* rowBuffer,
                              int32_t rowIndex, int32_t rowCount, uint32_t flags,
                              uint32_t hostValue1, uint32_t hostValue2, uint32_t context) {
    int32_t x;
    (void)bitmap, (void)eightBit, (void)rowCount, (void)flags, (void)hostValue1, (void)hostValue2,
        (void)context;
    for (x = 0; x < SAVED_WIDTH; ++x) rowBuffer[x] = sampleAt(x, rowIndex);
    return 1;
}

static int32_t ZVAPI endSave(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* flags,
                             uint8_t** rowBuffer, uint32_t* context) {
    (void)bitmap, (void)eightBit, (void)flags, (void)rowBuffer, (void)context;
    return 1;
}

/* Rows loaded back that differ from what was saved. */
static long rowsWrong;

static int32_t ZVAPI takeRow(FileInfo* info, HostBitmap* bitmap, uint8_t* row, uint32_t flags,
                             int32_t rowIndex, int32_t rowCount, uint32_t userData) {
    int32_t x;
    (void)info, (void)bitmap, (void)flags, (void)rowCount, (void)userData;
    for (x = 0; x < SAVED_WIDTH; ++x) {
        if (row[x] != sampleAt(x, rowIndex)) {
            ++rowsWrong;
            break;
        }
    }
    return 1;
}

/* fltSave writes the picture, fltInfo and fltLoad read it back. */
static int saveAndLoad(HMODULE module, const Kernel* kernel, FltInfoRoutine info) {
    const FltSaveRoutine save = BIND(FltSaveRoutine, module, "fltSave");
    const FltLoadRoutine load = BIND(FltLoadRoutine, module, "fltLoad");
    const HMODULE kernelModule = GetModuleHandleA("ZVCORE.DLL");
    const CoreFreeBitmapService freeBitmap =
        BIND(CoreFreeBitmapService, kernelModule, "coreFreeBitmap");
    const CoreFreePaletteService freePalette =
        BIND(CoreFreePaletteService, kernelModule, "coreFreePalette");
    HostBitmap picture, loaded;
    SaveRequest saveRequest;
    LoadRequest loadRequest;
    Expected saved;
    FileInfo fileInfo;
    InfoRequest infoRequest;
    int32_t handle, status;
    const long wrongBefore = rowsWrong;

    memset(&picture, 0, sizeof picture);
    picture.width = SAVED_WIDTH;
    picture.height = SAVED_HEIGHT;
    memset(&saveRequest, 0, sizeof saveRequest);
    saveRequest.fileName = savedPath;
    saveRequest.bitmap = &picture;
    saveRequest.bitsPerPixel = 8;
    saveRequest.startCallback = startSave;
    saveRequest.fetchRowCallback = fetchRow;
    saveRequest.endCallback = endSave;
    if (save(&saveRequest) != ZvStatusOk) return 0;

    memcpy(saved.path, savedPath, sizeof saved.path);
    saved.format = EpsFormatRaster;
    saved.width = SAVED_WIDTH;
    saved.height = SAVED_HEIGHT;
    if (!identify(kernel, info, &saved)) return 0;

    memset(&fileInfo, 0, sizeof fileInfo);
    memset(&infoRequest, 0, sizeof infoRequest);
    handle = kernel->open(savedPath, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return 0;
    infoRequest.handle = handle;
    infoRequest.fileInfo = &fileInfo;
    status = info(&infoRequest);
    kernel->close(handle);
    if (status != ZvStatusOk) return 0;
    memset(&loaded, 0, sizeof loaded);
    memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = savedPath;
    loadRequest.bitmap = &loaded;
    loadRequest.rowCallback = takeRow;
    loadRequest.readBufferSize = 4096;
    loadRequest.fileInfo = &fileInfo;
    status = load(&loadRequest);
    if (loaded.palette != 0) freePalette(loaded.palette);
    freeBitmap(&loaded);
    return status == ZvStatusOk && rowsWrong == wrongBefore;
}

static void check(int ok) {
    if (!ok) ++wrongAnswers;
}

/* Made once, so that the rounds' figures do not count them. */
static HANDLE threadsDone[THREADS];
static HANDLE releaseThreads;

static void round_(long number) {
    char path[PATH_SIZE];
    HMODULE module, kernelModule;
    Kernel kernel;
    FltInfoRoutine info = NULL;
    HANDLE threads[THREADS];
    Job jobs[THREADS];
    const int outlive = strcmp(moduleName, "ZVFEPS.DLL") == 0 && number % 2 == 0;
    int i;

    joinPath(path, dllDir, moduleName);
    module = LoadLibraryA(path);
    if (module == NULL) fail("LoadLibraryA failed");
    /* The kernel the DLL brought in, or the DLL itself. */
    kernelModule = GetModuleHandleA("ZVCORE.DLL");
    if (kernelModule == NULL) fail("ZVCORE.DLL is not loaded");
    bindKernel(kernelModule, &kernel);
    if (strcmp(moduleName, "ZVCORE.DLL") != 0) {
        info = BIND(FltInfoRoutine, module, "fltInfo");
        (void)need(module, "fltLoad");
    }

    if (strcmp(moduleName, "ZVFEPS.DLL") == 0) {
        check(saveAndLoad(module, &kernel, info));
        check(identify(&kernel, info, &raster));
    } else {
        check(info != NULL ? identify(&kernel, info, &previews[0]) : useKernel(&kernel));
    }
    for (i = 0; i < THREADS; ++i) {
        jobs[i].kernel = &kernel;
        jobs[i].info = info;
        jobs[i].file = strcmp(moduleName, "ZVFEPS.DLL") == 0 ? &previews[i] : &previews[0];
        jobs[i].ok = 0;
        jobs[i].done = threadsDone[i];
        ResetEvent(threadsDone[i]);
        jobs[i].release = outlive ? releaseThreads : NULL;
        threads[i] = CreateThread(NULL, 0, runJob, &jobs[i], 0, NULL);
        if (threads[i] == NULL) fail("CreateThread failed");
    }
    if (WaitForMultipleObjects(THREADS, outlive ? threadsDone : threads, TRUE, INFINITE) ==
        WAIT_FAILED) {
        fail("waiting for the threads failed");
    }
    for (i = 0; i < THREADS; ++i) check(jobs[i].ok);
    if (kernel.openHandles() != 0) fail("a kernel handle was left open");
    if (!FreeLibrary(module)) fail("FreeLibrary failed");
    if (outlive) SetEvent(releaseThreads);
    for (i = 0; i < THREADS; ++i) {
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }
    if (outlive) ResetEvent(releaseThreads);
}

typedef struct Figures {
    DWORD nextTlsIndex;
    uintptr_t nextHandle;
    DWORD handles;
    SIZE_T privateBytes;
    long heapBlocks;
} Figures;

/* Committed memory of the process's own (not mapped from a file or an
 * image), summed over its address space: what Windows calls private bytes. */
static SIZE_T privateBytes(void) {
    SIZE_T total = 0;
    const char* at = NULL;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        if ((const char*)region.BaseAddress + region.RegionSize <= at) break;
        at = (const char*)region.BaseAddress + region.RegionSize;
    }
    return total;
}

/* Blocks in use in every heap of the process. */
static long heapBlocks(void) {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    long blocks = 0;
    DWORD i;
    if (count == 0 || count > 64) fail("cannot list the heaps");
    for (i = 0; i < count; ++i) {
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = NULL;
        if (!HeapLock(heaps[i])) continue;
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++blocks;
        }
        HeapUnlock(heaps[i]);
    }
    return blocks;
}

static Figures measure(void) {
    Figures figures;
    HANDLE probe;
    /* Slots and handles are given out lowest free first: the next one shows
     * whether any below it is still taken. */
    figures.nextTlsIndex = TlsAlloc();
    TlsFree(figures.nextTlsIndex);
    probe = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (probe == NULL) fail("no event");
    figures.nextHandle = (uintptr_t)probe;
    CloseHandle(probe);
    figures.handles = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &figures.handles)) fail("no handle count");
    figures.privateBytes = privateBytes();
    figures.heapBlocks = heapBlocks();
    return figures;
}

static int report(const char* what, unsigned long warm, unsigned long last, unsigned long slack) {
    const int stable = last <= warm + slack;
    printf("  %-16s round %d: %lu   last round: %lu%s\n", what, WARM_ROUNDS, warm, last,
           stable ? "" : "   (grew)");
    return stable;
}

int main(int argc, char** argv) {
    const char* fixtures;
    const char* work;
    long rounds, round;
    Figures warm = {0}, last;
    int stable;

    if (argc != 6) {
        fprintf(stderr,
                "usage: load_free_test module|kernel|tiff|wmf ROUNDS DLL_DIR FIXTURE_DIR "
                "WORK_DIR\n");
        return 2;
    }
    rounds = strtol(argv[2], NULL, 10);
    if (rounds <= WARM_ROUNDS) fail("ROUNDS must be above 10");
    snprintf(dllDir, sizeof dllDir, "%s", argv[3]);
    fixtures = argv[4];
    work = argv[5];

    expectFile(&kernelFile, fixtures, "previews\\tiff6u-rgb.eps", "previews\\tiff6u-rgb.ppm", 0);
    /* Any raster the module writes: its size is in its name. */
    joinPath(raster.path, fixtures, "..\\host\\fixtures\\gradient-16x8.eps");
    raster.format = EpsFormatRaster;
    raster.width = 16;
    raster.height = 8;
    if (strcmp(argv[1], "module") == 0) {
        snprintf(moduleName, sizeof moduleName, "ZVFEPS.DLL");
        kernelFile = raster;
        joinPath(savedPath, work, "saved.eps");
        expectFile(&previews[0], fixtures, "previews\\tiff6u-rgb.eps", "previews\\tiff6u-rgb.ppm",
                   EpsFormatTiffPreview);
        expectFile(&previews[1], fixtures, "previews\\wmf-rgb.eps", "previews\\wmf-rgb.ppm",
                   EpsFormatWmfPreview);
        expectFile(&previews[2], fixtures, "previews\\tiff6u-palette8.eps",
                   "previews\\tiff6u-palette8.ppm", EpsFormatTiffPreview);
        expectFile(&previews[3], fixtures, "previews\\wmf-gray8.eps", "previews\\wmf-gray8.ppm",
                   EpsFormatWmfPreview);
    } else if (strcmp(argv[1], "kernel") == 0) {
        snprintf(moduleName, sizeof moduleName, "ZVCORE.DLL");
        kernelFile = raster;
    } else if (strcmp(argv[1], "tiff") == 0 || strcmp(argv[1], "wmf") == 0) {
        const int tiff = strcmp(argv[1], "tiff") == 0;
        snprintf(moduleName, sizeof moduleName, tiff ? "ZVFTIF.DLL" : "ZVFWMF.DLL");
        kernelFile = raster;
        expectFile(&previews[0], fixtures,
                   tiff ? "previews\\tiff6u-rgb.eps" : "previews\\wmf-rgb.eps",
                   tiff ? "previews\\tiff6u-rgb.ppm" : "previews\\wmf-rgb.ppm", 0);
        joinPath(previews[0].path, work, tiff ? "section.tif" : "section.wmf");
        {
            char eps[PATH_SIZE];
            joinPath(eps, fixtures, tiff ? "previews\\tiff6u-rgb.eps" : "previews\\wmf-rgb.eps");
            extractSection(eps, tiff ? EPS_HEADER_TIFF_OFFSET : EPS_HEADER_WMF_OFFSET,
                           tiff ? EPS_HEADER_TIFF_LENGTH : EPS_HEADER_WMF_LENGTH, previews[0].path);
        }
        /* A sibling describes the file it reads in the host's FileInfo; the
         * format id is the module's to set. */
        previews[0].format = 0;
    } else {
        fail("MODULE must be module, kernel, tiff or wmf");
    }

    /* USER32.DLL, which ZVFEPS.DLL imports, stays loaded as in any host with
     * a window; otherwise every round would load and tear down the system's
     * window layer with it, which under wine takes most of a round. */
    if (LoadLibraryA("USER32.DLL") == NULL) fail("no USER32.DLL");
    releaseThreads = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (round = 0; round < THREADS; ++round) {
        threadsDone[round] = CreateEventA(NULL, FALSE, FALSE, NULL);
        if (threadsDone[round] == NULL) fail("no event");
    }
    if (releaseThreads == NULL) fail("no event");
    for (round = 1; round <= rounds; ++round) {
        round_(round);
        if (round == WARM_ROUNDS) warm = measure();
    }
    last = measure();
    printf("load_free_test %s: %ld rounds with %d threads each, %ld wrong answers\n", moduleName,
           rounds, THREADS, wrongAnswers);
    stable = report("next TLS index", warm.nextTlsIndex, last.nextTlsIndex, 0);
    stable &=
        report("next handle", (unsigned long)warm.nextHandle, (unsigned long)last.nextHandle, 0);
    stable &= report("handles", warm.handles, last.handles, 0);
    stable &= report("heap blocks", (unsigned long)warm.heapBlocks, (unsigned long)last.heapBlocks,
                     HEAP_BLOCK_TOLERANCE);
    stable &=
        report("private bytes", warm.privateBytes, last.privateBytes, PRIVATE_BYTES_TOLERANCE);
    if (!stable) printf("load_free_test %s: a round leaves something behind\n", moduleName);
    return stable && wrongAnswers == 0 ? 0 : 1;
}
