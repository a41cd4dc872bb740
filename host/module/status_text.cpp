#include "status_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <zvfeps/host_records.h>

#include "status_table.h"

namespace zveps {

std::string statusWords(int32_t status) {
    const ZvepsStatusEntry* entry = statusEntry(status);
    return entry != nullptr ? std::string(entry->words) : "status " + std::to_string(status);
}

std::string pixelLimitReason(int32_t format, int64_t width, int64_t height, uint32_t limit) {
    const bool preview = format == EpsFormatTiffPreview || format == EpsFormatWmfPreview;
    return std::string(preview ? "preview" : "picture") + " of " + std::to_string(width) + " x " +
           std::to_string(height) + " exceeds the limit of " + std::to_string(limit) +
           " pixels; --max-pixels raises it";
}

std::string statusReason(int32_t status) {
    std::string words = statusWords(status);
    if (words.rfind("status ", 0) == 0) return words;
    return words + " (status " + std::to_string(status) + ")";
}

std::string statusReason(int32_t status, const std::string& path) {
    if (status != ZvStatusNotOpened) return statusReason(status);
    // The kernel's open fails for want of memory (its handle and read
    // buffer) as it does for a file that cannot be read; a readable file
    // is never reported as one that is not.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return statusReason(status);
    close(fd);
    return statusWords(ZvStatusNoMemory) + ": the kernel could not open the file (status " +
           std::to_string(status) + ")";
}

std::string loadFailureReason(int32_t status, const std::string& path, const FileInfo& info,
                              uint32_t readBufferSize) {
    std::string reason = statusReason(status, path);
    if (status == ZvStatusNoMemory) {
        return reason + ", with a read buffer of " + std::to_string(readBufferSize) + " bytes";
    }
    if (status != ZvStatusUnsupported) return reason;
    switch (info.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 24:
        case 32:
            // A depth the loader reads: it is the size that it does not.
            return reason + ": width " + std::to_string(info.width) + " and height " +
                   std::to_string(info.height) + " at " + std::to_string(info.bitsPerPixel) +
                   " bits per pixel, a picture larger than the loader reads";
        default:
            return reason + ": a depth of " + std::to_string(info.bitsPerPixel) +
                   " bits per pixel, which the loader does not read";
    }
}

}  // namespace zveps
