// The module's exports: each only routes the host's record to its stage.
#include "entry_points.h"

#include "eps_writer.h"
#include "hex_loader.h"
#include "identify.h"
#include "preview_delegation.h"

extern "C" {

ZVFEPS_API int32_t ZVAPI fltInfo(InfoRequest* request) { return zv::identifyFile(request); }

// Goes by the format already in the FileInfo, so that record has to be filled, as by fltInfo,
// before the load; the file is not examined again to choose.
ZVFEPS_API int32_t ZVAPI fltLoad(LoadRequest* request) {
    FileInfo* fileInfo = request->fileInfo;
    switch (fileInfo->format) {
        case EpsFormatRaster:
            return zv::loadHexRaster(request, fileInfo);
        case EpsFormatTiffPreview:
        case EpsFormatWmfPreview:
            // Both preview kinds share this call, so the format goes along to tell them apart.
            return zv::previewLoad(request, fileInfo->format);
        default:
            return ZvStatusUnsupported;
    }
}

ZVFEPS_API int32_t ZVAPI fltSave(SaveRequest* request) { return zv::saveEps(request); }

}  // extern "C"
