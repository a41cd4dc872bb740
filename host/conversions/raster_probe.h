// Whether a PostScript raster that fltInfo identified loads: its first
// rows are loaded and the load then stopped, so that the answer costs a few
// rows, not the picture.
#pragma once

#include <cstdint>

#include <zvfeps/host_records.h>

#include "eps_diagnosis.h"

namespace zveps {

struct RasterProbe {
    int32_t status = ZvStatusOk;  // the load's status, or ZvStatusOk
    uint64_t digitsWanted = 0;    // set when the sample text is too short for them
};

// ZvStatusOk when the first rows decode and the sample text after fltInfo's
// place (samplesAt, as identifyFile gives it) holds as many bytes as the
// picture's hex digits need; else the status the load gives
// (ZvStatusTruncated for text too short to hold it).
RasterProbe probeRasterStart(const Examined& file, const FileInfo& identified, int64_t samplesAt,
                             uint32_t readBuffer);

// The same load begun before fltInfo has answered: the module's load
// identifies the file again itself and describes what it found in loaded.
// Gives the load's status (ZvStatusUnsupported where the file holds no
// raster); judgeRasterStart then weighs it once fltInfo's place is known.
int32_t loadRasterStart(const Examined& file, uint32_t readBuffer, FileInfo& loaded);
RasterProbe judgeRasterStart(int32_t loadStatus, const Examined& file, const FileInfo& identified,
                             int64_t samplesAt);

}  // namespace zveps
