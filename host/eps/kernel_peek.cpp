#include "kernel_peek.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

namespace zveps {

namespace {

// Bytes read through the kernel per call.
constexpr int32_t kChunk = 64 * 1024;

}  // namespace

std::string kernelBytes(const std::string& path, int64_t offset, std::size_t limit) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return {};
    std::string bytes;
    if (offset > INT32_MAX || coreSeekFile(handle, static_cast<int32_t>(offset), CORE_SEEK_SET) !=
                                  static_cast<int32_t>(offset)) {
        coreCloseFile(handle);
        return {};
    }
    std::vector<char> chunk(static_cast<std::size_t>(kChunk));
    while (bytes.size() < limit) {
        const auto want =
            static_cast<int32_t>(std::min<std::size_t>(limit - bytes.size(), chunk.size()));
        const int32_t got = coreReadFile(handle, chunk.data(), want);
        if (got <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(std::min(got, want)));
    }
    coreCloseFile(handle);
    return bytes;
}

int64_t kernelSize(const std::string& path) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return -1;
    const int32_t size = coreSeekFile(handle, 0, CORE_SEEK_END);
    coreCloseFile(handle);
    return size;
}

int64_t samplesStart(const ModuleBinding& module, const std::string& path) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) return -1;
    FileInfo info{};
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    const int32_t status = module.info(&request);
    const int32_t position = coreSeekFile(handle, 0, CORE_SEEK_CUR);
    coreCloseFile(handle);
    return status == ZvStatusOk && info.format == EpsFormatRaster ? position : -1;
}

}  // namespace zveps
