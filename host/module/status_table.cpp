/*
 * Keeps a constant array that pairs each status code with its symbolic name, its short words and
 * its longer meaning, and hands it out whole or one entry at a time. The array has static storage
 * and is never changed, so what callers receive stays valid for the whole run and can be read from
 * several threads. Its size is written out as 17: a row added without raising it does not compile,
 * while a size set too high leaves empty entries at the end.
 */
#include "status_table.h"

#include <array>

#include <zvfeps/host_records.h>

namespace zveps {

namespace {

// The words are those of the error lines; the meanings those of the
// documentation's table of statuses, which a test holds to this one.
constexpr std::array<ZvepsStatusEntry, 17> kStatuses = {{
    {ZvStatusOk, "ZvStatusOk", "success", "success"},
    {ZvStatusNotRecognised, "ZvStatusNotRecognised", "not an EPS file this module reads",
     "`fltInfo` only: not a file this module reads (too short, neither the binary header nor "
     "\"%!PS\", no usable preview, or no raster found)"},
    {ZvStatusNoMemory, "ZvStatusNoMemory", "out of memory", "memory could not be allocated"},
    {ZvStatusShortWrite, "ZvStatusShortWrite", "short write",
     "`fltSave`: a write stored fewer bytes than asked, or the file's last bytes never reached "
     "the disk"},
    {ZvStatusShortPreviewHeader, "ZvStatusShortPreviewHeader", "short preview header",
     "`fltLoad`: the 30-byte binary header of a preview file could not be read whole"},
    {ZvStatusUnsupported, "ZvStatusUnsupported", "unsupported format or depth",
     "`fltLoad`: a format id other than 16, 63 and 64; a raster depth other than 1, 4, 8, 24 "
     "and 32 bits per pixel; a width too large for a row's sizes; a `readBufferSize` of 0 or "
     "above 2147483647; or a file that no longer identifies as a raster"},
    {ZvStatusNotOpened, "ZvStatusNotOpened", "cannot open",
     "`fltLoad`: the file could not be opened"},
    {ZvStatusTruncated, "ZvStatusTruncated", "sample data ends early",
     "`fltLoad`: the sample text, or a preview's pixel data, ended before the last row"},
    {ZvStatusNoPreviewLoader, "ZvStatusNoPreviewLoader", "no preview loader",
     "`fltLoad`: the sibling filter for this preview has no `fltLoad`"},
    {ZvStatusBadPreview, "ZvStatusBadPreview", "damaged preview",
     "`fltLoad`: a preview is damaged: not the kind its sibling reads, or an offset or length in "
     "it points outside it"},
    {ZvStatusNotCreated, "ZvStatusNotCreated", "cannot create",
     "`fltSave`: the output file could not be created"},
    {ZvStatusTooManyPixels, "ZvStatusTooManyPixels", "preview exceeds the pixel limit",
     "`fltLoad`: a preview declares more pixels (width × height) than the kernel's pixel limit; "
     "nothing was allocated for it"},
    {ZvStatusBadSaveDepth, "ZvStatusBadSaveDepth", "save depth not 8",
     "`fltSave`: a depth other than 8 bits per pixel was asked for"},
    {ZVEPS_STATUS_INPUT_DAMAGED, "HostStatusInputDamaged", "input image damaged or ends early",
     "a host's save callback: the input image could not be read to its last row"},
    {ZVEPS_STATUS_ROW_OUT_OF_ORDER, "HostStatusRowOutOfOrder", "rows asked for out of order",
     "a host's save callback: a row was asked for that a stream cannot go back to"},
    {ZVEPS_STATUS_ROW_OUTSIDE, "HostStatusRowOutside", "row outside the bitmap",
     "a host's callback: a row index outside the bitmap"},
    {ZVEPS_STATUS_OUTPUT_FAILED, "HostStatusOutputFailed", "output not written",
     "a host's row callback: a loaded row could not be written to the output"},
}};

}  // namespace

// The span views the array itself, not a copy, and shows the rows in the order they are written. A
// new row therefore goes in by its code, to keep the order the header promises.
std::span<const ZvepsStatusEntry> statusTable() { return kStatuses; }

// Compares the codes row by row and stops at the first match, so the lookup does not depend on the
// order of the rows; of two rows with one code, only the earlier would be found. Null is an
// ordinary answer here, which statusWords turns into "status N".
const ZvepsStatusEntry* statusEntry(int32_t status) {
    for (const ZvepsStatusEntry& entry : kStatuses) {
        // The loop variable has to stay a reference: the address of a copy would dangle on return.
        if (entry.code == status) return &entry;
    }
    return nullptr;
}

}  // namespace zveps
