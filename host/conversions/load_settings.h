// What a load, a save or a conversion is told, in one record: the library
// keeps no setting of its own between calls.
#pragma once

#include <cstdint>
#include <optional>

#include <zvfeps/zveps.h>

#include "image_io.h"

namespace zveps {

// Progress of one conversion, told to the caller's routine if there is one.
struct ProgressReport {
    ZvepsProgress call = nullptr;
    void* context = nullptr;
    void update(int64_t done, int64_t total) const {
        if (call != nullptr) call(context, done, total);
    }
};

struct LoadSettings {
    uint32_t readBuffer = ZVEPS_DEFAULT_READ_BUFFER;
    std::optional<FileFormat> format;  // none: the netpbm format the samples ask for
    bool plain = false;                // the text forms of PBM, PGM and PPM
    bool keepPartial = false;          // a failed output is kept as far as it was written
    bool sectionShown = false;         // the kernel shows the file's PostScript section
    bool streamRaster = true;          // a PostScript raster goes to the output as it loads
    ProgressReport progress;
};

}  // namespace zveps
