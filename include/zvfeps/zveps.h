/* libzveps: everything an application does around ZVFEPS.DLL, in one
 * library that the zveps command line and the Python package both call.
 *
 * The library binds the module files, describes a file (its format and
 * sizes, its preview and bounding box, the raster in its PostScript
 * section, and for a file the module does not read the reason and the way
 * forward as data), loads a file into a PNG or netpbm file or into the
 * caller's rows, saves an image file or the caller's rows as EPS, and
 * writes every output by one set of rules: where the caller points, an
 * existing file's mode and owner kept, never over an input, nothing left
 * under the target's name by a failure, and temporary files removed on
 * SIGINT, SIGTERM and SIGHUP.
 *
 * Plain C records and functions; no call lets an exception out, and none
 * keeps state between calls but what a ZvepsHost holds. Every text the
 * library hands out is UTF-8 (file names as given) and lives as long as
 * the record that holds it. Records the library allocates are freed with
 * the matching zvepsFree... function; fields are only ever added at their
 * end. */
#ifndef ZVEPS_H
#define ZVEPS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZVEPS_API
#elif defined(ZVEPS_BUILDING)
#define ZVEPS_API __attribute__((visibility("default")))
#else
#define ZVEPS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses -------------------------------------------------------------
 * One table of every status a host meets: the module's (host_records.h) and
 * those the library's own callbacks answer, which the module passes
 * through. Each entry's number, name and words are defined once, here read
 * by zveps, by Python and by the documentation's check. */

enum {
    ZVEPS_STATUS_INPUT_DAMAGED = -101,    /* the input image could not be read to its last row */
    ZVEPS_STATUS_ROW_OUT_OF_ORDER = -102, /* a row was asked for that a stream cannot go back to */
    ZVEPS_STATUS_ROW_OUTSIDE = -103,      /* a row index outside the bitmap */
    ZVEPS_STATUS_OUTPUT_FAILED = -104     /* a loaded row could not be written to the output */
};

typedef struct ZvepsStatusEntry {
    int32_t code;        /* 1, 0, -1, ... -101 */
    const char* name;    /* "ZvStatusNoMemory", "HostStatusOutputFailed" */
    const char* words;   /* "out of memory": the error line's words */
    const char* meaning; /* the longer sentence of the documentation's table */
} ZvepsStatusEntry;

/* The table, in order of code descending; count gets its length. */
ZVEPS_API const ZvepsStatusEntry* zvepsStatuses(size_t* count);
/* A status's words, or null for a status nobody here knows. */
ZVEPS_API const char* zvepsStatusWords(int32_t status);

/* Texts the library allocates for the caller (reasons, JSON) are freed
 * with this. Null is taken. */
ZVEPS_API void zvepsFreeText(char* text);
/* text (a file name, a reason) as an error line shows it: control
 * characters (C0, DEL, C1) and bytes that are not UTF-8 as \xNN, one escape a
 * byte; the rest as it is. The library's own texts hold names as given. */
ZVEPS_API char* zvepsShownText(const char* text);
/* "sample data ends early (status -11)"; "status 7" for an unknown one. */
ZVEPS_API char* zvepsStatusReason(int32_t status);
/* "preview of 40 x 30 exceeds the limit of 100 pixels; --max-pixels raises
 * it" ("picture" for a PostScript raster, format 16). */
ZVEPS_API char* zvepsPixelLimitReason(int32_t format, int64_t width, int64_t height,
                                      uint32_t limit);

/* ---- the module, bound ------------------------------------------------------ */

typedef struct ZvepsHost ZvepsHost;

/* Binds ZVFEPS.DLL from moduleDirectory (with or without its trailing
 * separator), or when null from the directory of libzveps itself, where the
 * install tree keeps the module files. Null on failure, with the reason in
 * *error (the caller frees it with zvepsFreeText) when error is not null. */
ZVEPS_API ZvepsHost* zvepsOpen(const char* moduleDirectory, char** error);
ZVEPS_API void zvepsClose(ZvepsHost* host);
/* The module file that was bound. */
ZVEPS_API const char* zvepsModulePath(const ZvepsHost* host);

/* ---- options ------------------------------------------------------------------ */

/* Image files the library reads and writes. */
enum {
    ZVEPS_FILE_BY_NAME = 0, /* the output name's extension, or for "-" and devices the
                               netpbm format the samples ask for */
    ZVEPS_FILE_PNG = 1,
    ZVEPS_FILE_PBM = 2,
    ZVEPS_FILE_PGM = 3,
    ZVEPS_FILE_PPM = 4,
    ZVEPS_FILE_PAM = 5,
    ZVEPS_FILE_EPS = 6 /* convert only: images saved as EPS */
};

/* Progress of one conversion: done of total rows (or files, for a batch).
 * May be called from the worker threads of a batch, one call at a time. */
typedef void (*ZvepsProgress)(void* context, int64_t done, int64_t total);

/* Everything a call may be told; zero is each field's default, so that
 * "ZvepsOptions options = {0};" asks for the documented behaviour. */
typedef struct ZvepsOptions {
    uint32_t readBuffer;    /* the loader's read buffer in bytes; 0: 262144 */
    uint32_t maxPixels;     /* the kernel's pixel limit for this call's loads; 0: as it is
                               (the kernel's limit is the process's: the last call's stands) */
    int32_t postScript;     /* read a binary-header file's PostScript section, not its preview */
    int32_t previewOnly;    /* load a binary-header file's preview, and refuse any other file */
    int32_t keepPartial;    /* on failure, keep what was written under the output's name */
    int32_t plain;          /* the text forms of PBM, PGM and PPM */
    int32_t format;         /* ZVEPS_FILE_...: the output's format */
    int32_t jobs;           /* convert: files at once; 0: the processors */
    int32_t greyRows;       /* zvepsLoadRows: every row as grey (the BT.601 luma of colour) */
    int32_t streamRows;     /* zvepsLoadRows: a PostScript raster's rows as the loader reads
                               them; by default the picture is held whole in a kernel bitmap
                               first, under the pixel limit, as for a preview */
    ZvepsProgress progress; /* null: none */
    void* progressContext;
} ZvepsOptions;

/* The default of ZvepsOptions.readBuffer. */
#define ZVEPS_DEFAULT_READ_BUFFER 262144u

/* ---- info -------------------------------------------------------------------- */

/* Why a file that looks like EPS is not read. */
enum {
    ZVEPS_REASON_NONE = 0,             /* readable, or nothing to add to the status */
    ZVEPS_REASON_BYTES_BEFORE_MAGIC,   /* bytes stand before the %!PS */
    ZVEPS_REASON_NOT_PS_MAGIC,         /* %! but not %!PS */
    ZVEPS_REASON_NO_RASTER_OPERATOR,   /* no image or colorimage operator */
    ZVEPS_REASON_NO_OPERATOR_NEAR,     /* none in as much of the file as is looked at */
    ZVEPS_REASON_DICTIONARY_IMAGE,     /* << /ImageType 1 ... >> image */
    ZVEPS_REASON_FILTERED_SAMPLES,     /* a decoding filter between text and samples */
    ZVEPS_REASON_ASCII85_SAMPLES,      /* ASCII85 samples */
    ZVEPS_REASON_BINARY_SAMPLES,       /* binary samples (readstring) */
    ZVEPS_REASON_SEPARATE_SOURCES,     /* colorimage with a source per component */
    ZVEPS_REASON_COMPONENT_COUNT,      /* colorimage's count not 1, 3 or 4 */
    ZVEPS_REASON_CR_LINE_ENDS,         /* lines end with CR alone */
    ZVEPS_REASON_OPERANDS_ELSEWHERE,   /* the operator in a statement of its own */
    ZVEPS_REASON_OPERANDS_NOT_NUMBERS, /* operands not numbers where the module reads them */
    ZVEPS_REASON_SECTION_PAST_END,     /* a binary header's section runs past the file */
    ZVEPS_REASON_SECTION_BAD_START,    /* a preview section does not begin as its kind */
    ZVEPS_REASON_TIFF_NOT_READ,        /* a TIFF preview its filter does not read */
    ZVEPS_REASON_WMF_NOT_READ,         /* a WMF preview without a bitmap its filter reads */
    ZVEPS_REASON_NO_PREVIEW_NAMED,     /* a binary header that names no preview */
    ZVEPS_REASON_DEPTH_NOT_LOADED,     /* a raster depth the loader does not read */
    ZVEPS_REASON_SAMPLES_NOT_HEX,      /* the samples are not hexadecimal text */
    ZVEPS_REASON_SAMPLES_DO_NOT_DECODE /* identified, but the start of its samples does not load */
};

/* One way forward: its words, and the command it names as an argument
 * list (argc 0 for a hint that names no command). */
typedef struct ZvepsHint {
    const char* words; /* "render it with Ghostscript at its bounding box (0 0 72 72)" */
    size_t argc;
    const char* const* argv; /* argv[argc] is null */
} ZvepsHint;

typedef struct ZvepsInfo {
    const char* file;      /* the name as given ("-" for standard input) */
    const char* shownName; /* as an error line names it: "standard input" for "-" */
    int32_t readable;      /* 1: the module reads it, and a load starts */
    int32_t moduleAsked;   /* 0 when the module was never asked (the file could not
                              be opened or spooled, or no module): status is then 0 */
    int32_t status;        /* fltInfo's answer, or the load's status that refuses the file */

    /* What fltInfo described (when it answered 1). */
    int32_t format; /* 16 PostScript raster, 63 TIFF preview, 64 WMF preview */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t imageSize;
    const char* compression;

    /* A file read through its preview (format 63 or 64). */
    int32_t hasPreview;
    const char* previewKind; /* "TIFF" or "WMF" */
    uint32_t previewOffset;
    uint32_t previewLength;
    int32_t hasBoundingBox; /* the %%BoundingBox of the PostScript section */
    double llx, lly, urx, ury;
    int32_t hasScale; /* 0 for a box with no area */
    double pixelsPerPointX, pixelsPerPointY, dpiX, dpiY;
    int32_t postScriptRaster; /* 1: the PostScript section holds a raster the module reads,
                                 or the producers' road (postScriptRoad says which) */
    int32_t postScriptWidth, postScriptHeight, postScriptBitsPerPixel;
    const char* postScriptReason; /* why not, when postScriptRaster is 0; else null */

    /* A file that is not readable. */
    const char* error;      /* the error line's reason, hints included; null when readable */
    int32_t reasonCode;     /* ZVEPS_REASON_... */
    const char* reasonName; /* "filtered-samples"; null for none */
    const char* reason;     /* what in the file keeps it from being read; null for none */
    size_t hintCount;
    const ZvepsHint* hints;

    const char* json; /* the object zveps info --json prints, with no newline */
    const char* text; /* the block zveps info prints for a readable file */

    /* The reader a load of a readable file takes: "module" (a PostScript
     * raster the module reads), "preview" (format 63 or 64) or "producers"
     * (PostScript another writer made, which the module does not read and
     * the producers' road does; format 16, status 1). Null when not readable. */
    const char* road;
    const char* form; /* the producers' road: the program's form; else null */
    /* A binary-header file's PostScript section that holds a raster
     * (postScriptRaster 1): the reader a load --postscript takes, "module"
     * or "producers", and the latter's form; else null. */
    const char* postScriptRoad;
    const char* postScriptForm;
} ZvepsInfo;

/* Describes path ("-": standard input, read whole first; a FIFO or device
 * likewise) as the module sees it, with options.postScript showing a
 * binary-header file's PostScript section instead. A format-16 file is
 * readable only when the start of its samples loads. Null only when memory
 * runs out. */
ZVEPS_API ZvepsInfo* zvepsInfo(ZvepsHost* host, const char* path, const ZvepsOptions* options);
ZVEPS_API void zvepsFreeInfo(ZvepsInfo* info);
/* The JSON object alone ("zveps info --json"'s line, no newline); for a
 * null host, the object of a file the module was never asked about. */
ZVEPS_API char* zvepsInfoJson(ZvepsHost* host, const char* path, const ZvepsOptions* options);

/* The object of a file the module was never asked about (no module could
 * be bound, or the file could not be read): file, error and a null status. */
ZVEPS_API char* zvepsFailureJson(const char* file, const char* error);

/* The ZVEPS_FILE_... that an output name's extension names (case
 * ignored), or that a word names ("png", "pbm", "pgm", "ppm", "pam",
 * "eps"); ZVEPS_FILE_BY_NAME (0) for none. */
ZVEPS_API int32_t zvepsFileFormatOfName(const char* name);
ZVEPS_API int32_t zvepsFileFormatOfWord(const char* word);
/* 1 when path, its links followed, is written directly: it exists and is
 * no regular file or directory (a device, a FIFO, a socket). */
ZVEPS_API int32_t zvepsWrittenDirectly(const char* path);

/* ---- loads, saves and conversions ------------------------------------------- */

/* How the samples of one pixel are laid out in the rows the library hands
 * over or takes: 8 bits a sample. */
enum {
    ZVEPS_LAYOUT_GREY = 0,       /* 0 black to 255 white */
    ZVEPS_LAYOUT_GREY_ALPHA = 1, /* grey, coverage */
    ZVEPS_LAYOUT_RGB = 2,
    ZVEPS_LAYOUT_RGB_ALPHA = 3,
    ZVEPS_LAYOUT_CMYK = 4 /* ink 0 none to 255 full */
};

typedef struct ZvepsShape {
    int32_t width;
    int32_t height;
    int32_t layout;       /* ZVEPS_LAYOUT_... */
    int32_t bitsPerPixel; /* the loaded picture's depth (loads only; on the producers'
                             road a sample's bits times the components) */
    int32_t format;       /* the road a load took: 16, 63 or 64 (loads only; 16 on the
                             producers' road too, which ZvepsResult.roadKind names) */
} ZvepsShape;

/* What a load, save or conversion did. */
typedef struct ZvepsResult {
    int32_t ok;           /* 1 done */
    int32_t status;       /* the module's or a callback's status of the failure, 0 when
                             the module was not the one to fail */
    const char* file;     /* the file a failure concerns, as the caller named it */
    const char* reason;   /* the error line's reason; null when done */
    const char* input;    /* the input, as given */
    const char* output;   /* the output, as given (convert: the name made in the folder) */
    ZvepsShape shape;     /* the picture */
    const char* road;     /* "TIFF preview 120 x 75, 1 bit"; "PostScript raster ..." */
    int32_t fromSection;  /* 1 when read from the PostScript section (options.postScript) */
    const char* roadKind; /* a load's reader: "module", "preview" or "producers"; null
                             when nothing was loaded */
    const char* form;     /* the producers' road: the program's form ("image, operands in
                             earlier statements, samples by readhexstring"); else null */
} ZvepsResult;

ZVEPS_API void zvepsFreeResult(ZvepsResult* result);

/* Loads input into output ("-": standard output) in options.format. Every
 * result is freed with zvepsFreeResult; null only when memory runs out. */
ZVEPS_API ZvepsResult* zvepsLoadFile(ZvepsHost* host, const char* input, const char* output,
                                     const ZvepsOptions* options);

/* The caller's rows of a load: begin once with the shape, then each row top
 * row first as width x samples-per-pixel 8-bit samples in shape.layout
 * (grey or RGB through the palette for 1, 4 and 8 bits, RGB for 24, CMYK
 * for 32). A sink that answers other than 0 ends the load, whose status is
 * then ZVEPS_STATUS_OUTPUT_FAILED. */
typedef struct ZvepsRowSink {
    int32_t (*begin)(void* context, const ZvepsShape* shape);
    int32_t (*row)(void* context, int32_t y, const uint8_t* samples);
    void* context;
} ZvepsRowSink;
ZVEPS_API ZvepsResult* zvepsLoadRows(ZvepsHost* host, const char* input,
                                     const ZvepsOptions* options, const ZvepsRowSink* sink);

/* Saves the PNG or netpbm image input ("-": standard input) as 8-bit grey
 * EPS at output ("-": standard output). */
ZVEPS_API ZvepsResult* zvepsSaveFile(ZvepsHost* host, const char* input, const char* output,
                                     const ZvepsOptions* options);

/* The caller's rows of a save: row y, top row first, into width x
 * samples-per-pixel samples of the shape's layout. Answering other than 0
 * ends the save with ZVEPS_STATUS_INPUT_DAMAGED. */
typedef struct ZvepsRowSource {
    int32_t (*row)(void* context, int32_t y, uint8_t* samples);
    void* context;
} ZvepsRowSource;
/* A picture of 0 pixels, or wider than the library reads, is refused. */
ZVEPS_API ZvepsResult* zvepsSaveRows(ZvepsHost* host, const ZvepsShape* shape,
                                     const ZvepsRowSource* source, const char* output,
                                     const ZvepsOptions* options);

/* Many files into outputDirectory (made, with its parents, when missing),
 * each under its own name with the extension of options.format
 * (ZVEPS_FILE_EPS saves, any other loads; not ZVEPS_FILE_BY_NAME), on
 * options.jobs threads. progress counts files. A folder among the inputs
 * refuses the whole run before anything is written (usage 1): it holds
 * files, and which of them are meant is for the caller to say. */
typedef struct ZvepsBatch {
    size_t count;                /* one result per input, in the inputs' order */
    ZvepsResult* const* results; /* null for a file whose record found no memory: it failed,
                                    and its done callback was not called */
    int64_t converted;
    int64_t failed;
    const char* error; /* a failure of the whole run (the folder), else null */
    int32_t usage;     /* 1 when error lies in the call's arguments (a folder among the
                          inputs): nothing was tried, and no file is counted as failed */
} ZvepsBatch;
/* Called as each file ends, from its worker thread, one call at a time. */
typedef void (*ZvepsFileDone)(void* context, const ZvepsResult* result);
ZVEPS_API ZvepsBatch* zvepsConvert(ZvepsHost* host, const char* const* inputs, size_t count,
                                   const char* outputDirectory, const ZvepsOptions* options,
                                   ZvepsFileDone done, void* doneContext);
ZVEPS_API void zvepsFreeBatch(ZvepsBatch* batch);

/* ---- the process's temporary files ------------------------------------------- */

/* Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every
 * thread it makes after) and starts one thread that waits for them, removes
 * every temporary file and ends the process with 128 + the signal; ignores
 * SIGPIPE and SIGXFSZ, so that a closed reader or a file-size limit is a
 * write error like a full disk. For a program that owns its signals
 * (zveps), called first, while it runs on one thread. 0 when started, else
 * the system's error number of the thread that could not start (the three
 * signals then keep their default action). An application that keeps its
 * own handlers calls zvepsRemoveTemporaries from them instead, and ignores
 * SIGXFSZ itself (Python does). */
ZVEPS_API int32_t zvepsStartSignalCleanup(void);
/* Removes every temporary file the library has made and not yet settled,
 * for an application about to end on a signal it handles itself; a
 * conversion still under way then fails where it would settle its file. */
ZVEPS_API void zvepsRemoveTemporaries(void);

#ifdef __cplusplus
}
#endif

#endif
