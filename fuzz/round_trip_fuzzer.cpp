// Save, then load: a picture whose width, height, row order, read buffer
// size and samples come from the input is written by fltSave, described by
// fltInfo and loaded by fltLoad, and the loaded rows are the saved ones in
// the order the file holds them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr uint32_t kWidths = 1025;  // 0 to 1024: up to nine sample lines per row
constexpr uint32_t kHeights = 41;   // 0 to 40
constexpr uint32_t kReadBuffers = 8192;
// The source's rowOrder that makes the writer ask for the last row first.
constexpr int32_t kBottomUp = 2;

struct Source {
    HostBitmap bitmap{};
    HostBitmap eightBit{};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> rowBuffer;
    std::vector<int32_t> fetched;
    int ends = 0;
};
thread_local Source* source = nullptr;

int32_t ZVAPI start(HostBitmap* /*bitmap*/, HostBitmap** eightBit, int32_t bitsPerPixel,
                    uint32_t* /*flags*/, uint8_t** rowBuffer, int32_t /*one*/,
                    uint32_t /*hostValue1*/, uint32_t /*hostValue2*/, uint32_t* context) {
    ZV_FUZZ_CHECK(bitsPerPixel == 8);
    *eightBit = &source->eightBit;
    *rowBuffer = source->rowBuffer.data();
    *context = 0;
    return 1;
}

int32_t ZVAPI fetchRow(HostBitmap* bitmap, HostBitmap* eightBit, uint8_t* rowBuffer,
                       int32_t rowIndex, int32_t rowCount, uint32_t /*flags*/,
                       uint32_t /*hostValue1*/, uint32_t /*hostValue2*/, uint32_t /*context*/) {
    ZV_FUZZ_CHECK(bitmap == &source->bitmap && eightBit == &source->eightBit);
    ZV_FUZZ_CHECK(rowBuffer == source->rowBuffer.data() && rowCount == 1);
    ZV_FUZZ_CHECK(rowIndex >= 0 && rowIndex < bitmap->height);
    const auto width = static_cast<std::size_t>(bitmap->width);
    std::copy_n(source->pixels.begin() + static_cast<std::ptrdiff_t>(width * rowIndex), width,
                rowBuffer);
    source->fetched.push_back(rowIndex);
    return 1;
}

int32_t ZVAPI end(HostBitmap* /*bitmap*/, HostBitmap** /*eightBit*/, uint32_t* /*flags*/,
                  uint8_t** /*rowBuffer*/, uint32_t* /*context*/) {
    ++source->ends;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    zvfuzz::setUpModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zvfuzz::Tail tail(data, size);
    const auto width = static_cast<int32_t>(tail.take(2) % kWidths);
    const auto height = static_cast<int32_t>(tail.take(1) % kHeights);
    const auto rowOrder = static_cast<int32_t>(tail.take(1) % 4);
    const uint32_t readBufferSize = 1 + tail.take(2) % kReadBuffers;

    Source picture;
    picture.bitmap.width = width;
    picture.bitmap.height = height;
    picture.bitmap.rowOrder = rowOrder;
    picture.eightBit = picture.bitmap;
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < picture.pixels.size() && tail.remaining() > 0; ++i) {
        picture.pixels[i] = data[i % tail.remaining()];
    }
    picture.rowBuffer.resize(static_cast<std::size_t>(width) + 1);

    SaveRequest request{};
    request.fileName = "saved.eps";
    request.bitmap = &picture.bitmap;
    request.bitsPerPixel = 8;
    request.startCallback = start;
    request.endCallback = end;
    request.fetchRowCallback = fetchRow;

    zvfuzz::MemoryFiles files;
    source = &picture;
    ZV_FUZZ_CHECK(fltSave(&request) == ZvStatusOk);
    source = nullptr;
    ZV_FUZZ_CHECK(picture.ends == 1);
    ZV_FUZZ_CHECK(picture.fetched.size() == static_cast<std::size_t>(height));

    {
        zvfuzz::Host host;
        host.keepRows();
        host.request().readBufferSize = readBufferSize;
        const int32_t info = host.info("saved.eps");
        if (width == 0 || height == 0) {
            // No picture: the width or height resolves to 0 and no fallback helps.
            ZV_FUZZ_CHECK(info == ZvStatusNotRecognised);
        } else {
            ZV_FUZZ_CHECK(info == ZvStatusOk);
            const FileInfo& described = host.fileInfo();
            ZV_FUZZ_CHECK(described.format == EpsFormatRaster && described.width == width &&
                          described.height == height && described.bitsPerPixel == 8);
            ZV_FUZZ_CHECK(described.imageSize ==
                          static_cast<uint32_t>(((width * 8 + 31) >> 3) & ~3) *
                              static_cast<uint32_t>(height));
            ZV_FUZZ_CHECK(host.load("saved.eps") == ZvStatusOk);
            ZV_FUZZ_CHECK(host.rows().size() == static_cast<std::size_t>(height));
            for (int32_t i = 0; i < height; ++i) {
                // The file holds the rows in the order the writer asked for them.
                const int32_t row = rowOrder == kBottomUp ? height - 1 - i : i;
                ZV_FUZZ_CHECK(
                    std::equal(host.rows()[static_cast<std::size_t>(i)].begin(),
                               host.rows()[static_cast<std::size_t>(i)].end(),
                               picture.pixels.begin() + static_cast<std::ptrdiff_t>(row) * width));
            }
        }
    }
    zvfuzz::checkCleanEnd(files);
    return 0;
}
