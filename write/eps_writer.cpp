// fltSave: the host bitmap becomes an EPSF-3.0 file of nineteen header and
// prologue lines, the samples as uppercase hexadecimal text and a two-line
// trailer. The pixels come from the host one row at a time through the
// request's callbacks; the writer holds one line of text and nothing else.
#include "eps_writer.h"

#include <cstddef>

#include <zvfeps/zvcore.h>

#include "module_heap.h"
#include "sample_encoder.h"
#include "scope_guard.h"
#include "winapi.h"

namespace zv {

namespace {

// Only 8-bit grey samples are written.
constexpr int32_t kSaveDepth = 8;
// The start callback's fixed argument, which the host's interface always
// passes as 1.
constexpr int32_t kStartArgument = 1;
// Rows asked of each row callback.
constexpr int32_t kRowsPerFetch = 1;
// One line of text at a time: a full sample line takes 123 bytes of it (120
// digits, CR, LF, NUL).
constexpr std::size_t kLineBufferSize = 130;
static_assert(kLineBufferSize > static_cast<std::size_t>(sampleLineLength(kSamplesPerLine)));
// Source rows stored bottom row first are asked for from the last to the first.
constexpr int32_t kRowOrderBottomUp = 2;

// Lines that carry no number are written as they stand, percent signs and all.
constexpr char kLineHeader[] = "%!PS-Adobe-3.0 EPSF-3.0\r\n";
constexpr char kLinePageOrigin[] = "%%PageOrigin:0 0\r\n";
constexpr char kTrailer[] = "%%Trailer\r\n";
constexpr char kShowpage[] = "showpage\r\n";

// The prologue after the size definitions: dopic paints pixel width by pixel
// height samples, read row by row from the hexadecimal text that follows it,
// into the unit square scaled to the picture's size in points.
constexpr const char* kPrologue[] = {
    "/picstr width string def\r\n",
    "/dopic {\r\n",
    "gsave\r\n",
    "width height 8\r\n",
    "[width 0 0 height neg 0 height]\r\n",
    "{currentfile picstr readhexstring pop}\r\n",
    "image\r\n",
    "grestore\r\n",
    "} def\r\n",
    "pixwidth pixheight scale\r\n",
    "dopic\r\n",
};

// 0.75 point per pixel is 96 pixels per inch. The product is truncated
// toward zero, which for sizes of 0 or more is (3 x size) div 4.
int32_t pointsFor(int32_t pixels) { return static_cast<int32_t>(pixels * 0.75); }

// The line's bytes up to its NUL, in one write; true when all of them went.
bool writeLine(int32_t handle, const char* line) {
    const int32_t length = lstrlenA(line);
    return coreWriteFile(handle, line, length) == length;
}

}  // namespace

int32_t saveEps(SaveRequest* request) {
    if (request->bitsPerPixel != kSaveDepth) return ZvStatusBadSaveDepth;

    HostBitmap* const source = request->bitmap;
    const int32_t pointWidth = pointsFor(source->width);
    const int32_t pointHeight = pointsFor(source->height);

    request->flags |= ZV_SAVE_FLAG_EPS;

    // The start callback sets these; they are cleared first so that a host
    // that fails before setting them hands its end callback nulls, not
    // leftovers of the stack.
    HostBitmap* eightBit = nullptr;
    uint8_t* rowBuffer = nullptr;
    uint32_t context = 0;

    // Once the start callback has run, the end callback runs exactly once,
    // last, on every road.
    ScopeGuard endCall(
        [&] { request->endCallback(source, &eightBit, &request->flags, &rowBuffer, &context); });

    const int32_t started = request->startCallback(
        source, &eightBit, request->bitsPerPixel, &request->flags, &rowBuffer, kStartArgument,
        request->hostValue1, request->hostValue2, &context);
    if (started < 1) return started;
    int32_t status = started;

    const int32_t handle = coreOpenFile(request->fileName, CORE_OPEN_CREATE, CORE_MODE_WRITE);
    if (handle < 0) return ZvStatusNotCreated;

    writeLine(handle, kLineHeader);

    auto* line = static_cast<char*>(moduleAlloc(kLineBufferSize));
    if (line == nullptr) {
        coreCloseFile(handle);
        return ZvStatusNoMemory;
    }
    // Runs after the end callback on the road of a failed row, as hosts see
    // it there; the normal and short-write roads free the line buffer
    // themselves, before the file is closed.
    ScopeGuard freeLine([line] { moduleFree(line); });

    const int32_t pixelWidth = eightBit->width;
    const int32_t pixelHeight = eightBit->height;
    wsprintfA(line, "%%%%TemplateBox:0 0 %u %u\r\n", pixelWidth, pixelHeight);
    writeLine(handle, line);
    wsprintfA(line, "%%%%BoundingBox: 0 0 %d %d\r\n", pointWidth, pointHeight);
    writeLine(handle, line);
    writeLine(handle, kLinePageOrigin);
    wsprintfA(line, "/width %u def\r\n", pixelWidth);
    writeLine(handle, line);
    wsprintfA(line, "/height %u def\r\n", pixelHeight);
    writeLine(handle, line);
    wsprintfA(line, "/pixwidth %u def\r\n", pointWidth);
    writeLine(handle, line);
    wsprintfA(line, "/pixheight %u def\r\n", pointHeight);
    writeLine(handle, line);
    for (const char* text : kPrologue) writeLine(handle, text);

    // The row count is the source's, the samples per row the 8-bit form's.
    // A negative height or width writes no rows or no samples.
    const int32_t rowCount = source->height > 0 ? source->height : 0;
    const int32_t samplesPerRow = pixelWidth > 0 ? pixelWidth : 0;
    const bool bottomUp = source->rowOrder == kRowOrderBottomUp;
    const SampleRowWriter writeSamples = sampleRowWriter();
    for (int32_t n = 0; n < rowCount; ++n) {
        const int32_t rowIndex = bottomUp ? rowCount - 1 - n : n;
        const int32_t fetched = request->fetchRowCallback(
            source, eightBit, rowBuffer, rowIndex, kRowsPerFetch, request->flags,
            request->hostValue1, request->hostValue2, context);
        if (fetched != ZvStatusOk) {
            // The file keeps the header and the rows so far, with no trailer.
            // The host's end callback runs while the line buffer is still
            // held, as hosts have seen it on this road: the file is closed,
            // then the host releases what it prepared, then the module.
            coreCloseFile(handle);
            endCall.dismiss();
            request->endCallback(source, &eightBit, &request->flags, &rowBuffer, &context);
            return fetched;
        }
        status = ZvStatusOk;
        if (!writeSamples(handle, line, rowBuffer, samplesPerRow)) {
            // The picture is incomplete either way; the trailer still closes it.
            status = ZvStatusShortWrite;
            break;
        }
    }

    writeLine(handle, kTrailer);
    if (!writeLine(handle, kShowpage)) status = ZvStatusShortWrite;

    // Released as hosts see it on these roads: the line buffer, the file,
    // then (by its guard) the host's end callback.
    freeLine.dismiss();
    moduleFree(line);
    // The kernel reports bytes it could not flush only through the close, so
    // a failing close means the file on disk is short of what was written.
    // Only a negative result is a failure, as for handles: a kernel may give
    // any other value for a close that stored everything.
    if (coreCloseFile(handle) < 0) status = ZvStatusShortWrite;
    return status;
}

}  // namespace zv
