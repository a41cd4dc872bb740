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
    int32_t rowsWanted = 1;
    int32_t rowsSeen = 0;
};

int32_t ZVAPI onProbeRow(FileInfo* /*fileInfo*/, HostBitmap* bitmap, uint8_t* row,
                         uint32_t /*flags*/, int32_t /*rowIndex*/, int32_t rowCount,
                         uint32_t /*userData*/) {
    if (bitmap == nullptr || row == nullptr) return kProbeDone;
    auto* probe = ownerOf<Probe>(bitmap);
    probe->rowsSeen += std::max(rowCount, 0);
    return probe->rowsSeen >= probe->rowsWanted ? kProbeDone : ZvStatusOk;
}

}  // namespace

RasterProbe probeRasterStart(const Examined& file, const FileInfo& identified, int64_t samplesAt,
                             uint32_t readBuffer) {
    if (identified.width < 1 || identified.height < 1 || identified.bitsPerPixel < 1) return {};
    const uint64_t rowBytes = zvPackedRowBytes(static_cast<uint64_t>(identified.width),
                                               static_cast<uint64_t>(identified.bitsPerPixel));
    Probe probe;
    probe.anchor.owner = &probe;
    probe.rowsWanted =
        static_cast<int32_t>(std::clamp<uint64_t>(kProbeBytes / std::max<uint64_t>(rowBytes, 1), 1,
                                                  static_cast<uint64_t>(identified.height)));
    FileInfo info = identified;
    HostBitmap& bitmap = probe.anchor.bitmap;
    // The rows are counted in the callback and dropped.
    const int32_t status = loadWithoutStorage(file, info, bitmap, onProbeRow, readBuffer);
    if (bitmap.palette != 0) coreFreePalette(bitmap.palette);
    if (status != kProbeDone && status != ZvStatusOk) return {status, 0};

    // Two hex digits a byte: a text shorter than that cannot hold the
    // picture, however its lines are broken. The statement reader may take
    // a raster's statement to end among its samples, where the letters of
    // "def" stand in the hex digits; the text after that is short by the
    // digits before them.
    const int64_t start = samplesAt;
    const int64_t size = kernelSize(file.path);
    const uint64_t digits = 2 * rowBytes * static_cast<uint64_t>(identified.height);
    if (start >= 0 && size >= start && static_cast<uint64_t>(size - start) < digits) {
        return {ZvStatusTruncated, digits};
    }
    return {};
}

}  // namespace zveps
