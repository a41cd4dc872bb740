/* What README-WINDOWS.txt tells a host developer, tried as such a host: built
 * from the package's headers alone, run from a folder of its own, with the
 * kernel not linked but bound at run time by the types zvcore.h names.
 *
 *   guide_check BIN_DIR RASTER.eps TIFF_PREVIEW.eps WORK_DIR
 *
 * Prints "ok NAME" for each statement that holds and "FAIL NAME: why" for
 * each that does not; exits 0 when all hold. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

/* Names built here: the package's folders stay short. */
#define PATH_SIZE 1024
/* The picture the save checks hand over. */
#define SAVE_WIDTH 6
#define SAVE_HEIGHT 4
/* Bytes a host fills its own storage with, to see that the module writes
 * none of it. */
#define UNTOUCHED 0xAB

static int failures;

static void verdict(const char* name, int holds, const char* why) {
    if (holds) {
        printf("ok %s\n", name);
    } else {
        printf("FAIL %s: %s\n", name, why);
        ++failures;
    }
}

/* The services and entry points, bound by name. */
typedef struct Bound {
    CoreOpenFileService open;
    CoreCloseFileService close;
    CoreAllocBitmapService allocBitmap;
    CoreFreeBitmapService freeBitmap;
    CorePaletteEntriesService paletteEntries;
    CoreFreePaletteService freePalette;
    CoreOpenHandleCountService openHandles;
    FltInfoRoutine info;
    FltLoadRoutine load;
    FltSaveRoutine save;
} Bound;

static FARPROC take(HMODULE module, const char* name) {
    FARPROC found = module != NULL ? GetProcAddress(module, name) : NULL;
    if (found == NULL) {
        printf("FAIL binding: no %s\n", name);
        ExitProcess(1);
    }
    return found;
}

#define TAKE(type, module, name) ((type)(void (*)(void))take(module, name))

static void bindAll(HMODULE module, Bound* bound) {
    const HMODULE kernel = GetModuleHandleA("ZVCORE.DLL");
    bound->open = TAKE(CoreOpenFileService, kernel, "coreOpenFile");
    bound->close = TAKE(CoreCloseFileService, kernel, "coreCloseFile");
    bound->allocBitmap = TAKE(CoreAllocBitmapService, kernel, "coreAllocBitmap");
    bound->freeBitmap = TAKE(CoreFreeBitmapService, kernel, "coreFreeBitmap");
    bound->paletteEntries = TAKE(CorePaletteEntriesService, kernel, "corePaletteEntries");
    bound->freePalette = TAKE(CoreFreePaletteService, kernel, "coreFreePalette");
    bound->openHandles = TAKE(CoreOpenHandleCountService, kernel, "coreOpenHandleCount");
    bound->info = TAKE(FltInfoRoutine, module, "fltInfo");
    bound->load = TAKE(FltLoadRoutine, module, "fltLoad");
    bound->save = TAKE(FltSaveRoutine, module, "fltSave");
}

static int32_t identify(const Bound* bound, const char* path, FileInfo* fileInfo) {
    InfoRequest request;
    int32_t status;
    const int32_t handle = bound->open(path, CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
    memset(fileInfo, 0, sizeof *fileInfo);
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.fileInfo = fileInfo;
    status = bound->info(&request);
    bound->close(handle);
    return status;
}

/* What the row callbacks saw. */
static int rowsSeen;
static int rowsInOrder;
static int flagsRight;

static int32_t ZVAPI watchRow(FileInfo* info, HostBitmap* bitmap, uint8_t* row, uint32_t flags,
                              int32_t index, int32_t count, uint32_t userData) {
    uint32_t expected = 3;
    (void)row, (void)count, (void)userData;
    if (index == 0) expected |= 4;
    if (index == info->height - 1) expected |= 8;
    rowsInOrder &= index == rowsSeen;
    flagsRight &= flags == expected;
    ++rowsSeen;
    (void)bitmap;
    return ZvStatusOk;
}

static void checkLoads(const Bound* bound, const char* raster) {
    FileInfo fileInfo;
    LoadRequest request;
    HostBitmap bitmap;
    int32_t status;
    size_t i, bytes;
    int untouched = 1;

    /* A zeroed request with only the file, bitmap, callback and FileInfo
     * set: readBufferSize 0 reads in blocks of the default size. */
    identify(bound, raster, &fileInfo);
    memset(&bitmap, 0, sizeof bitmap);
    memset(&request, 0, sizeof request);
    request.fileName = raster;
    request.bitmap = &bitmap;
    request.rowCallback = watchRow;
    request.fileInfo = &fileInfo;
    rowsSeen = 0, rowsInOrder = 1, flagsRight = 1;
    status = bound->load(&request);
    verdict("zeroed-load-request", status == ZvStatusOk && rowsSeen == fileInfo.height,
            "a zeroed LoadRequest did not load");
    verdict("rows-top-first-flags", rowsInOrder && flagsRight,
            "rows not 0 first, or flags other than 3, +4 first, +8 last");

    /* The bitmap's palette and storage are the host's to free, the palette
     * apart: coreFreeBitmap leaves it. */
    verdict("grey-palette",
            bitmap.palette != 0 && bitmap.paletteCount == 256 &&
                bound->paletteEntries(bitmap.palette, NULL, 0) == 256,
            "an 8-bit raster came without its 256 grey entries");
    bound->freeBitmap(&bitmap);
    verdict("free-bitmap-leaves-palette",
            bitmap.bits == NULL && bound->paletteEntries(bitmap.palette, NULL, 0) == 256,
            "coreFreeBitmap did not free the storage alone");
    bound->freePalette(bitmap.palette);
    verdict("free-palette", bound->paletteEntries(bitmap.palette, NULL, 0) == -1,
            "the palette outlived coreFreePalette");

    /* Storage of the host's own (flags bit 0): the module writes no pixel
     * of it; only the row callback does. */
    memset(&bitmap, 0, sizeof bitmap);
    bound->allocBitmap(&bitmap, fileInfo.width, fileInfo.height, fileInfo.bitsPerPixel);
    bitmap.flags = ZV_BITMAP_ALLOCATED;
    bytes = (size_t)bitmap.stride * (size_t)bitmap.height;
    if (bitmap.bits != NULL) memset(bitmap.bits, UNTOUCHED, bytes);
    request.readBufferSize = 4096;
    rowsSeen = 0, rowsInOrder = 1, flagsRight = 1;
    status = bound->load(&request);
    for (i = 0; bitmap.bits != NULL && i < bytes; ++i) untouched &= bitmap.bits[i] == UNTOUCHED;
    verdict("row-callback-copies", status == ZvStatusOk && bitmap.bits != NULL && untouched,
            "the module wrote into the bitmap's storage itself");
    if (bitmap.palette != 0) bound->freePalette(bitmap.palette);
    bound->freeBitmap(&bitmap);
    verdict("no-handle-left", bound->openHandles() == 0, "a kernel handle stayed open");
}

/* The save's callbacks, as a log of what the module asked. */
static char saveLog[256];
static int32_t startAnswer, failingRow, rowAnswer;
static uint8_t saveRow[SAVE_WIDTH];

static void note(const char* what) { strncat(saveLog, what, sizeof saveLog - strlen(saveLog) - 1); }

static int32_t ZVAPI startSave(HostBitmap* bitmap, HostBitmap** eightBit, int32_t bitsPerPixel,
                               uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                               uint32_t hostValue1, uint32_t hostValue2, uint32_t* context) {
    (void)bitsPerPixel, (void)one, (void)hostValue1, (void)hostValue2;
    note((*flags & ZV_SAVE_FLAG_EPS) != 0 ? "S" : "s");
    *eightBit = bitmap;
    *rowBuffer = saveRow;
    *context = 7;
    return startAnswer;
}

static int32_t ZVAPI fetchRow(HostBitmap* bitmap, HostBitmap* eightBit, uint8_t* rowBuffer,
                              int32_t rowIndex, int32_t rowCount, uint32_t flags,
                              uint32_t hostValue1, uint32_t hostValue2, uint32_t context) {
    char index[4];
    (void)bitmap, (void)eightBit, (void)rowCount, (void)flags, (void)hostValue1, (void)hostValue2,
        (void)context;
    memset(rowBuffer, (int)(rowIndex * 40), SAVE_WIDTH);
    snprintf(index, sizeof index, "%d", (int)rowIndex);
    note(index);
    return rowIndex == failingRow ? rowAnswer : 1;
}

static int32_t ZVAPI endSave(HostBitmap* bitmap, HostBitmap** eightBit, uint32_t* flags,
                             uint8_t** rowBuffer, uint32_t* context) {
    (void)bitmap, (void)eightBit, (void)flags, (void)rowBuffer;
    note(*context == 7 ? "E" : "e");
    return 1;
}

typedef struct SaveCase {
    const char* name;
    int32_t bitsPerPixel;
    int32_t rowOrder;
    int32_t startAnswer;
    int32_t failingRow;
    int32_t rowAnswer;
    int32_t status;
    const char* log; /* S start with bit 11 set, digits rows asked, E end */
    int fileMade;
} SaveCase;

static const SaveCase saveCases[] = {
    {"save-rows-top-first", 8, 0, 1, -1, 1, ZvStatusOk, "S0123E", 1},
    {"save-rows-bottom-first", 8, 2, 1, -1, 1, ZvStatusOk, "S3210E", 1},
    {"save-start-refuses", 8, 0, 0, -1, 1, 0, "SE", 0},
    {"save-row-fails", 8, 0, 1, 1, 0, 0, "S01E", 1},
    {"save-row-answers-not-1", 8, 0, 1, 2, 2, 2, "S012E", 1},
    {"save-depth-not-8", 24, 0, 1, -1, 1, ZvStatusBadSaveDepth, "", 0},
};

static void checkSaves(const Bound* bound, const char* work) {
    size_t i;
    for (i = 0; i < sizeof saveCases / sizeof saveCases[0]; ++i) {
        const SaveCase* c = &saveCases[i];
        char path[PATH_SIZE], why[PATH_SIZE];
        SaveRequest request;
        HostBitmap picture;
        int32_t status;
        int made;
        snprintf(path, sizeof path, "%s\\%s.eps", work, c->name);
        DeleteFileA(path);
        memset(&picture, 0, sizeof picture);
        picture.width = SAVE_WIDTH;
        picture.height = SAVE_HEIGHT;
        picture.rowOrder = c->rowOrder;
        memset(&request, 0, sizeof request);
        request.fileName = path;
        request.bitmap = &picture;
        request.bitsPerPixel = c->bitsPerPixel;
        request.startCallback = startSave;
        request.fetchRowCallback = fetchRow;
        request.endCallback = endSave;
        saveLog[0] = '\0';
        startAnswer = c->startAnswer, failingRow = c->failingRow, rowAnswer = c->rowAnswer;
        status = bound->save(&request);
        made = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
        snprintf(why, sizeof why, "status %d, callbacks %s, file %s", (int)status, saveLog,
                 made ? "made" : "not made");
        verdict(c->name, status == c->status && strcmp(saveLog, c->log) == 0 && made == c->fileMade,
                why);
    }
}

int main(int argc, char** argv) {
    char modulePath[PATH_SIZE], kernelPath[PATH_SIZE];
    HMODULE module, kernel;
    Bound bound;
    FileInfo fileInfo;

    if (argc != 5) {
        fprintf(stderr, "usage: guide_check BIN_DIR RASTER.eps TIFF_PREVIEW.eps WORK_DIR\n");
        return 2;
    }
    snprintf(modulePath, sizeof modulePath, "%s\\ZVFEPS.DLL", argv[1]);
    snprintf(kernelPath, sizeof kernelPath, "%s\\ZVCORE.DLL", argv[1]);

    /* From a folder other than the DLLs', with the kernel not yet loaded,
     * a plain load does not find the kernel: Windows looks for a DLL's
     * imports beside the program, not beside the DLL. */
    module = LoadLibraryA(modulePath);
    verdict("other-folder-plain-load-fails",
            module == NULL && GetLastError() == ERROR_MOD_NOT_FOUND,
            "LoadLibraryA by full path found the kernel beside the module");
    if (module != NULL) FreeLibrary(module);

    /* With the altered search path it does, and the module finds its
     * siblings beside itself. */
    module = LoadLibraryExA(modulePath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    verdict("other-folder-altered-search-path", module != NULL, "the module did not load");
    if (module != NULL) {
        bindAll(module, &bound);
        verdict("siblings-beside-the-module",
                identify(&bound, argv[3], &fileInfo) == ZvStatusOk &&
                    fileInfo.format == EpsFormatTiffPreview,
                "a TIFF preview was not identified");
        FreeLibrary(module);
    }
    verdict("kernel-freed-with-module", GetModuleHandleA("ZVCORE.DLL") == NULL,
            "the kernel stayed loaded");

    /* The kernel loaded first by its full path serves the module's import. */
    kernel = LoadLibraryA(kernelPath);
    module = kernel != NULL ? LoadLibraryA(modulePath) : NULL;
    verdict("other-folder-kernel-first", module != NULL,
            "the module did not load after the kernel");
    if (module == NULL) return 1;
    bindAll(module, &bound);
    checkLoads(&bound, argv[2]);
    checkSaves(&bound, argv[4]);
    FreeLibrary(module);
    FreeLibrary(kernel);
    printf("guide_check: %d statements do not hold\n", failures);
    return failures == 0 ? 0 : 1;
}
