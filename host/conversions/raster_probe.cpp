#include "raster_probe.h"

#include <algorithm>

#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

#include "bitmap_anchor.h"
#include "kernel_peek.h"
#include "streamed_load.h"

namespace zveps {

namespace {

// Sample bytes loaded before the probe stops: enough rows that a start in
// the wrong place shows, few enough that a large picture costs nothing.
constexpr uint64_t kProbeBytes = uint64_t{64} * 1024;
// What the probe's row callback answers once it has seen enough; the
// loader passes it through. Below every status the module and the host's
// callbacks use.
constexpr int32_t kProbeDone = -199;

struct Probe {
    BitmapAnchor anchor{};
    int32_t rowsWanted = 0;  // set at the first row, from the load's own description
    int32_t rowsSeen = 0;
};

uint64_t rowBytesOf(const FileInfo& info) {
    return zvPackedRowBytes(static_cast<uint64_t>(std::max(info.width, 0)),
                            static_cast<uint64_t>(std::max(info.bitsPerPixel, 0)));
}

int32_t ZVAPI onProbeRow(FileInfo* fileInfo, HostBitmap* bitmap, uint8_t* row, uint32_t /*flags*/,
                         int32_t /*rowIndex*/, int32_t rowCount, uint32_t /*userData*/) {
    if (bitmap == nullptr || row == nullptr || fileInfo == nullptr) return kProbeDone;
    auto* probe = ownerOf<Probe>(bitmap);
    if (probe->rowsWanted == 0) {
        const uint64_t rowBytes = rowBytesOf(*fileInfo);
        probe->rowsWanted = static_cast<int32_t>(
            std::clamp<uint64_t>(kProbeBytes / std::max<uint64_t>(rowBytes, 1), 1,
                                 static_cast<uint64_t>(std::max(fileInfo->height, 1))));
    }
    probe->rowsSeen += std::max(rowCount, 0);
    return probe->rowsSeen >= probe->rowsWanted ? kProbeDone : ZvStatusOk;
}

// The first rows of the raster that info describes, loaded and dropped.
// The bitmap takes its size from info, where a zero leaves each to the
// load's own description.
int32_t loadFirstRows(const Examined& file, FileInfo& info, uint32_t readBuffer) {
    Probe probe;
    probe.anchor.owner = &probe;
    HostBitmap& bitmap = probe.anchor.bitmap;
    // The rows are counted in the callback and dropped.
    const int32_t status = loadWithoutStorage(file, info, bitmap, onProbeRow, readBuffer);
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    return status == kProbeDone ? ZvStatusOk : status;
}

}  // namespace

RasterProbe judgeRasterStart(int32_t loadStatus, const Examined& file, const FileInfo& identified,
                             int64_t samplesAt) {
    if (loadStatus != ZvStatusOk) return {loadStatus, 0};
    // Two hex digits a byte: a text shorter than that cannot hold the
    // picture, however its lines are broken. The statement reader may take
    // a raster's statement to end among its samples, where the letters of
    // "def" stand in the hex digits; the text after that is short by the
    // digits before them.
    const int64_t size = kernelSize(file.path);
    const uint64_t digits = 2 * rowBytesOf(identified) * static_cast<uint64_t>(identified.height);
    if (samplesAt >= 0 && size >= samplesAt && static_cast<uint64_t>(size - samplesAt) < digits) {
        return {ZvStatusTruncated, digits};
    }
    return {};
}

RasterProbe probeRasterStart(const Examined& file, const FileInfo& identified, int64_t samplesAt,
                             uint32_t readBuffer) {
    if (identified.width < 1 || identified.height < 1 || identified.bitsPerPixel < 1) return {};
    FileInfo info = identified;
    return judgeRasterStart(loadFirstRows(file, info, readBuffer), file, identified, samplesAt);
}

int32_t loadRasterStart(const Examined& file, uint32_t readBuffer, FileInfo& loaded) {
    loaded = FileInfo{};
    // The module's load of a PostScript raster identifies the file itself;
    // this format only routes the request to it.
    loaded.format = EpsFormatRaster;
    return loadFirstRows(file, loaded, readBuffer);
}

}  // namespace zveps
