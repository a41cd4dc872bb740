// Arbitrary bytes through fltInfo and, where it gives 1, fltLoad. The last
// bytes of the input are the host's: the read buffer size, the bitmap's
// starting fields, a row at which the host's callback stops the load and an
// allocation of the module's that fails. Every road ends with a status of
// its own, every row is whole, and nothing is left behind.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

// The largest read buffer a host asks for here: larger blocks only cost
// memory the sanitizer counts against the run.
constexpr uint32_t kMaxReadBuffer = 1u << 20;
// Allocations a load makes: the identification buffer, a few entries, the
// read and row buffers; one of the first ones may be failed.
constexpr uint32_t kFailableAllocations = 8;
constexpr uint32_t kNoStop = 0xFF;

bool knownLoadStatus(int32_t status, int32_t stopValue) {
    return status == ZvStatusOk || status == ZvStatusNoMemory || status == ZvStatusUnsupported ||
           status == ZvStatusNotOpened || status == ZvStatusTruncated || status == stopValue;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    zvfuzz::setUpModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zvfuzz::Tail tail(data, size);
    const uint32_t readBufferSize = tail.take(3) % (kMaxReadBuffer + 1);
    const uint32_t bitmapFlags = tail.take(1);
    const auto bitmapWidth = static_cast<int32_t>(tail.take(2));
    const auto paletteCount = static_cast<int32_t>(static_cast<int16_t>(tail.take(2)));
    // -128 to 127: the codes the loader keeps, and others it must not.
    const int32_t order = static_cast<int32_t>(tail.take(1)) - 128;
    const int32_t rowOrder = static_cast<int32_t>(tail.take(1)) - 128;
    const uint32_t stopRow = tail.take(1);
    const uint32_t failing = tail.take(1) % (kFailableAllocations + 1);

    zvfuzz::MemoryFiles files;
    files.put("input.eps", data, tail.remaining());
    {
        zvfuzz::Host host;
        if (host.info("input.eps") == ZvStatusOk) {
            host.request().readBufferSize = readBufferSize;
            HostBitmap& bitmap = host.bitmap();
            bitmap.flags = bitmapFlags & ZV_BITMAP_ALLOCATED;
            bitmap.width = bitmapWidth;
            bitmap.paletteCount = paletteCount;
            bitmap.order = order;
            bitmap.rowOrder = rowOrder;
            constexpr int32_t kStopValue = -77;
            if (stopRow != kNoStop) host.stopAt(static_cast<int32_t>(stopRow), kStopValue);
            zvfuzz::failAllocation(failing);
            const int32_t status = host.load("input.eps");
            zvfuzz::failAllocation(0);
            if (host.fileInfo().format == EpsFormatRaster) {
                ZV_FUZZ_CHECK(knownLoadStatus(status, kStopValue));
                ZV_FUZZ_CHECK(bitmap.rowOrder == 0 || status == ZvStatusUnsupported ||
                              host.rowsDelivered() == 0);
                if (status == ZvStatusOk) {
                    ZV_FUZZ_CHECK(host.rowsDelivered() == host.fileInfo().height);
                }
            }
        }
    }
    zvfuzz::checkCleanEnd(files);
    return 0;
}
