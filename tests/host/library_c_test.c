/* libzveps through its C header alone, as an application in C calls it:
 * rows saved as EPS, the file described, loaded back into the caller's
 * rows and into a file, and the refusals a caller must see (a picture with
 * no pixels, an output that is its input, a file the module does not read,
 * with its reason and hints as data). Every record is freed; the sanitizer
 * builds watch for leaks. Usage: library_c_test SCRATCH_DIR */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zvfeps/zveps.h>

#define WIDTH 5
#define HEIGHT 3

/* Counted by expect and turned into the exit status at the end of main. */
static int failures = 0;

/* A failed check is counted and the run goes on, so each condition that reads through a pointer
   must test it for NULL first, in the same expression. */
static void expect(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "FAIL %s\n", what);
        ++failures;
    }
}

static int32_t source_row(void* context, int32_t y, uint8_t* samples) {
    (void)context;
    /* The cast wraps past 255: at y = 2, x = 4 the sum is 280 and the sample 24. The comparison
       after the load uses the same formula and cast. */
    for (int x = 0; x < WIDTH; ++x) samples[x] = (uint8_t)(40 * y + 50 * x);
    return 0;
}

/* Receives one loaded picture; it must be zeroed before the load so that seen starts at row 0. */
struct Sink {
    ZvepsShape shape;
    uint8_t rows[HEIGHT][WIDTH];
    /* Rows taken so far, which is also the index the next row must have. */
    int32_t seen;
};

static int32_t sink_begin(void* context, const ZvepsShape* shape) {
    struct Sink* sink = context;
    sink->shape = *shape;
    /* Any other shape is answered with 1, since rows has room for 5 x 3 samples only. */
    return shape->width == WIDTH && shape->height == HEIGHT ? 0 : 1;
}

static int32_t sink_row(void* context, int32_t y, const uint8_t* samples) {
    struct Sink* sink = context;
    /* Rows must come as 0, 1, 2 without gaps or repeats. The comparison with seen also rules out a
       negative y, and the one with HEIGHT keeps the copy inside rows. */
    if (y != sink->seen || y >= HEIGHT) return 1;
    memcpy(sink->rows[y], samples, WIDTH);
    ++sink->seen;
    return 0;
}

int main(int argc, char** argv) {
    /* Wrong usage exits with 2, apart from the 1 of a failed check. */
    if (argc != 2) return 2;
    char eps[4096];
    char pgm[4096];
    char text[4096];
    snprintf(eps, sizeof eps, "%s/rows.eps", argv[1]);
    snprintf(pgm, sizeof pgm, "%s/rows.pgm", argv[1]);
    snprintf(text, sizeof text, "%s/drawing.eps", argv[1]);

    size_t count = 0;
    const ZvepsStatusEntry* table = zvepsStatuses(&count);
    expect(count > 0 && table[0].code == 1, "the status table starts with success");
    expect(
        zvepsStatusWords(-104) != NULL && strcmp(zvepsStatusWords(-104), "output not written") == 0,
        "-104's words");
    /* The text belongs to the caller and goes back through zvepsFreeText. */
    char* reason = zvepsStatusReason(-11);
    expect(reason != NULL && strcmp(reason, "sample data ends early (status -11)") == 0,
           "a reason");
    zvepsFreeText(reason);

    char* error = NULL;
    ZvepsHost* host = zvepsOpen(NULL, &error);
    expect(host != NULL && error == NULL, "the module binds beside the library");
    /* Everything below needs the host, so this failure ends the run instead of only being counted. */
    if (host == NULL) {
        fprintf(stderr, "%s\n", error != NULL ? error : "?");
        zvepsFreeText(error);
        return 1;
    }

    ZvepsOptions options;
    memset(&options, 0, sizeof options);
    const ZvepsRowSource source = {source_row, NULL};
    /* No pixels at all: the refusal must still arrive as a result record with a reason, which is
       freed like a successful one. */
    const ZvepsShape empty = {0, 0, ZVEPS_LAYOUT_GREY, 0, 0};
    ZvepsResult* result = zvepsSaveRows(host, &empty, &source, eps, &options);
    expect(result != NULL && result->ok == 0 && result->reason != NULL, "0 x 0 is refused");
    zvepsFreeResult(result);

    const ZvepsShape shape = {WIDTH, HEIGHT, ZVEPS_LAYOUT_GREY, 0, 0};
    result = zvepsSaveRows(host, &shape, &source, eps, &options);
    expect(result != NULL && result->ok == 1, "rows saved as EPS");
    zvepsFreeResult(result);

    ZvepsInfo* info = zvepsInfo(host, eps, &options);
    expect(info != NULL && info->readable == 1 && info->format == 16 && info->width == WIDTH &&
               info->height == HEIGHT && info->bitsPerPixel == 8 && info->error == NULL,
           "info on the saved file");
    /* Nine is the length of the compared prefix, the space after the colon included. */
    expect(info != NULL && strncmp(info->json, "{\"file\": ", 9) == 0, "info's JSON");
    zvepsFreeInfo(info);

    struct Sink sink;
    memset(&sink, 0, sizeof sink);
    const ZvepsRowSink rows = {sink_begin, sink_row, &sink};
    result = zvepsLoadRows(host, eps, &options, &rows);
    expect(result != NULL && result->ok == 1 && sink.seen == HEIGHT, "loaded into the rows");
    int same = 1;
    for (int y = 0; y < HEIGHT; ++y) {
        /* same drops to 0 at the first sample that differs and stays there. */
        for (int x = 0; x < WIDTH; ++x) same &= sink.rows[y][x] == (uint8_t)(40 * y + 50 * x);
    }
    expect(same && sink.shape.layout == ZVEPS_LAYOUT_GREY, "the rows come back as saved");
    zvepsFreeResult(result);

    result = zvepsLoadFile(host, eps, pgm, &options);
    expect(result != NULL && result->ok == 1 && result->road != NULL, "loaded into a file");
    zvepsFreeResult(result);
    /* The load just before wrote pgm, so the path names an existing file here; ok is tested first,
       so the reason is searched only after a refusal. */
    result = zvepsLoadFile(host, pgm, pgm, &options);
    expect(result != NULL && result->ok == 0 && strstr(result->reason, "same file") != NULL,
           "an output that is its input is refused");
    zvepsFreeResult(result);

    /* Binary mode keeps the line ends as plain line feeds on Windows too. The program only strokes
       a line and has no image operator, which is the reason code expected below. */
    FILE* drawing = fopen(text, "wb");
    if (drawing != NULL) {
        fputs(
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n0 0 moveto 10 10 lineto "
            "stroke\nshowpage\n",
            drawing);
        fclose(drawing);
    }
    /* The module was asked and declined, yet status stays 0; the cause is in the reason fields. */
    info = zvepsInfo(host, text, &options);
    expect(info != NULL && info->readable == 0 && info->moduleAsked == 1 && info->status == 0,
           "a drawing is not readable");
    expect(info != NULL && info->reasonCode == ZVEPS_REASON_NO_RASTER_OPERATOR &&
               info->reasonName != NULL && strcmp(info->reasonName, "no-raster-operator") == 0,
           "its reason as a code and a name");
    /* The count is checked before either hint is touched. Each argv holds argc words, and the
       entry after them must be NULL. The order matters: gs comes first, epstool second. */
    expect(info != NULL && info->hintCount == 2 && info->hints[0].argc > 0 &&
               strcmp(info->hints[0].argv[0], "gs") == 0 &&
               info->hints[0].argv[info->hints[0].argc] == NULL &&
               strcmp(info->hints[1].argv[0], "epstool") == 0,
           "its hints as argument lists");
    zvepsFreeInfo(info);

    const char* inputs[] = {eps};
    /* The options were zero until now; format and jobs are set for the batch alone. Two jobs for a
       single input also covers having more workers than files. */
    options.format = ZVEPS_FILE_PPM;
    options.jobs = 2;
    ZvepsBatch* batch = zvepsConvert(host, inputs, 1, argv[1], &options, NULL, NULL);
    expect(batch != NULL && batch->count == 1 && batch->converted == 1 && batch->failed == 0 &&
               batch->results[0]->ok == 1,
           "a batch of one");
    zvepsFreeBatch(batch);

    /* The host is closed last, after each record obtained through it has been freed. */
    zvepsClose(host);
    if (failures == 0) printf("library_c_test: every check passed\n");
    return failures == 0 ? 0 : 1;
}
