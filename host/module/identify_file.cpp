/*
 * Opens the file, lets fltInfo fill the caller's record through the open handle, and closes the
 * handle whatever status came back.
 */
#include "identify_file.h"

#include <zvfeps/zvcore.h>

namespace zveps {

int32_t identifyFile(const ModuleBinding& module, const std::string& path, FileInfo& info,
                     int64_t* samplesAt) {
    if (samplesAt != nullptr) *samplesAt = -1;
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return ZvStatusNotOpened;
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    const int32_t status = module.info(&request);
    // The position belongs to the handle, so it is taken before the close.
    if (samplesAt != nullptr && status == ZvStatusOk && info.format == EpsFormatRaster) {
        *samplesAt = coreSeekFile(handle, 0, CORE_SEEK_CUR);
    }
    coreCloseFile(handle);
    return status;
}

}  // namespace zveps
