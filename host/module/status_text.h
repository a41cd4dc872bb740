// The module's statuses, and the host's own callback statuses, in words.
#pragma once

#include <cstdint>
#include <string>

#include <zvfeps/host_records.h>
#include <zvfeps/zveps.h>

namespace zveps {

// Statuses that the host's own callbacks answer. The module passes a
// callback's status through unchanged, so these come back as fltSave's or
// fltLoad's result; they lie well below every status the module uses.
// Their numbers are the public ones of zveps.h.
enum : int32_t {
    HostStatusInputDamaged = ZVEPS_STATUS_INPUT_DAMAGED,
    HostStatusRowOutOfOrder = ZVEPS_STATUS_ROW_OUT_OF_ORDER,
    HostStatusRowOutside = ZVEPS_STATUS_ROW_OUTSIDE,
    HostStatusOutputFailed = ZVEPS_STATUS_OUTPUT_FAILED,
};

// The reason a picture of width x height pixels is not loaded: "preview of
// 30000 x 30000 exceeds the limit of 268435456 pixels; --max-pixels raises
// it" ("picture" for a PostScript raster).
std::string pixelLimitReason(int32_t format, int64_t width, int64_t height, uint32_t limit);

// "out of memory", "not an EPS file this module reads", ... and, for a
// status nobody here knows, "status N".
std::string statusWords(int32_t status);

// The reason line of an error: the words and the number, as in
// "sample data ends early (status -11)".
std::string statusReason(int32_t status);

// The reason line of a status that the module gave for path: as
// statusReason, except that the kernel's "cannot open" for a file that
// opens is told as what it is, the memory for the kernel's file running out.
std::string statusReason(int32_t status, const std::string& path);

// The reason line of a failed load of a file that fltInfo described as
// info: for a description the loader does not read, the field and its value
// are named, as in "unsupported format or depth (status -9): a depth of 2
// bits per pixel, which the loader does not read".
// Out of memory names the read buffer asked for, the one allocation the
// user chooses.
std::string loadFailureReason(int32_t status, const std::string& path, const FileInfo& info,
                              uint32_t readBufferSize);

}  // namespace zveps
