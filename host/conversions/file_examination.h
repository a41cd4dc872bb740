// What the module and the producers' reader say of one file before a report
// or a load chooses its road: fltInfo's description, the start of the
// module's load of a raster it identified, and the producers' look.
#pragma once

#include <cstdint>
#include <optional>

#include <zvfeps/host_records.h>

#include "eps_diagnosis.h"
#include "producers_road.h"
#include "raster_probe.h"

namespace zveps {

struct Examination {
    int32_t status = ZvStatusNotOpened;  // fltInfo's
    FileInfo info{};
    int64_t samplesAt = -1;  // where fltInfo left a raster's file
    RasterProbe probe;       // the start of the module's load, for a raster
    // The producers' look, taken where that road may read the file and the
    // module identified a raster or nothing.
    std::optional<ProducersLook> producers;
};

// How the readings may run.
enum class Readings {
    OneAtATime,
    // The program of a large file read by fltInfo, the module's load and
    // the producers' reader at once, each on a thread of its own; one at a
    // time where no thread can be started. For a single file's report,
    // whose wait is the longest of the three rather than their sum.
    AtOnce,
};

Examination examineFile(const Examined& file, uint32_t readBuffer, Readings readings);

}  // namespace zveps
