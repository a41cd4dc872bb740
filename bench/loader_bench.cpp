// Throughput of the hex raster loader, in bytes of sample text per second:
//
//   decodeHexText   the digit decoder alone, over text already in memory
//   fltLoad         a whole load of a 4000 × 4000 8-bit file that fltSave
//                   wrote: identification, block reads through the kernel,
//                   decoding, and a host callback that copies each row into
//                   its bitmap
//
// Run: build/bench/bin/bench_loader [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "hex_decoder.h"

namespace {

constexpr int32_t kSide = 4000;          // pixels per row and rows of the loaded picture
constexpr int32_t kDigitsPerLine = 120;  // the writer's line length
constexpr int64_t kKiB = 1024;

std::vector<uint8_t> picture(std::size_t bytes) {
    std::mt19937 random(42);
    std::vector<uint8_t> pixels(bytes);
    for (auto& b : pixels) b = static_cast<uint8_t>(random());
    return pixels;
}

// Sample text as the writer lays it out: each row in lines of at most 120
// uppercase digits, every line ending with CR LF.
std::string sampleText(const std::vector<uint8_t>& pixels, int32_t width) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(pixels.size() * 2 + pixels.size() / 30);
    for (std::size_t row = 0; row * width < pixels.size(); ++row) {
        int32_t onLine = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t b = pixels[row * width + x];
            text += digits[b >> 4];
            text += digits[b & 15];
            onLine += 2;
            if (onLine == kDigitsPerLine || x == width - 1) {
                text += "\r\n";
                onLine = 0;
            }
        }
    }
    return text;
}

void BM_DecodeHexText(benchmark::State& state) {
    const int32_t rows = 500;
    const std::string text = sampleText(picture(static_cast<std::size_t>(kSide) * rows), kSide);
    std::vector<uint8_t> row(kSide);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<uint32_t>(text.size());
    while (state.KeepRunning()) {
        uint32_t at = 0;
        zv::HexRow decoding;
        for (int32_t r = 0; r < rows; ++r) {
            zv::startHexRow(decoding, row.data(), 2 * kSide);
            at += zv::decodeHexText(decoding, bytes + at, length - at);
        }
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
        if (at != length - 2) state.SkipWithError("the text was not decoded whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_DecodeHexText);

// --- A whole load -----------------------------------------------------------

struct SaveSource {
    HostBitmap bitmap{};
    const std::vector<uint8_t>* pixels = nullptr;
    std::vector<uint8_t> rowBuffer;
};
SaveSource* saveSource = nullptr;

int32_t ZVAPI saveStart(HostBitmap* bitmap, HostBitmap** eightBit, int32_t, uint32_t*,
                        uint8_t** rowBuffer, int32_t, uint32_t, uint32_t, uint32_t*) {
    saveSource->rowBuffer.resize(kSide);
    *eightBit = bitmap;
    *rowBuffer = saveSource->rowBuffer.data();
    return 1;
}

int32_t ZVAPI saveRow(HostBitmap*, HostBitmap*, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t) {
    std::memcpy(rowBuffer, saveSource->pixels->data() + static_cast<std::size_t>(rowIndex) * kSide,
                kSide);
    return 1;
}

int32_t ZVAPI saveEnd(HostBitmap*, HostBitmap**, uint32_t*, uint8_t**, uint32_t*) { return 1; }

// The picture, saved once per run by the module's own writer.
const std::string& savedFile(int64_t* textBytes) {
    static std::string path;
    static int64_t text = 0;
    if (path.empty()) {
        const std::vector<uint8_t> pixels = picture(static_cast<std::size_t>(kSide) * kSide);
        SaveSource source;
        source.bitmap.width = kSide;
        source.bitmap.height = kSide;
        source.pixels = &pixels;
        saveSource = &source;
        SaveRequest request{};
        const std::string name = "bench_loader_4000x4000.eps";
        request.fileName = name.c_str();
        request.bitmap = &source.bitmap;
        request.bitsPerPixel = 8;
        request.startCallback = &saveStart;
        request.fetchRowCallback = &saveRow;
        request.endCallback = &saveEnd;
        if (fltSave(&request) == ZvStatusOk) path = name;
        saveSource = nullptr;
        text = static_cast<int64_t>(sampleText(pixels, kSide).size());
    }
    *textBytes = text;
    return path;
}

int32_t ZVAPI copyRow(FileInfo* fileInfo, HostBitmap* bitmap, uint8_t* row, uint32_t,
                      int32_t rowIndex, int32_t, uint32_t) {
    if (bitmap->allocStatus != 1 || rowIndex >= bitmap->height) return -1;
    std::memcpy(bitmap->bits + static_cast<std::size_t>(rowIndex) * bitmap->stride, row,
                static_cast<std::size_t>(fileInfo->width));
    return 1;
}

// Arguments: the read-buffer size, and 1 when the host hands over a bitmap
// it allocated before (0: the loader has the kernel allocate it each time).
void BM_LoadWholeFile(benchmark::State& state) {
    int64_t textBytes = 0;
    const std::string& path = savedFile(&textBytes);
    if (path.empty()) {
        state.SkipWithError("fltSave failed");
        return;
    }
    FileInfo fileInfo{};
    {
        const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
        InfoRequest info{};
        info.handle = handle;
        info.fileInfo = &fileInfo;
        const int32_t status = fltInfo(&info);
        coreCloseFile(handle);
        if (status != ZvStatusOk) {
            state.SkipWithError("fltInfo did not recognise the file");
            return;
        }
    }
    HostBitmap bitmap{};
    const bool hostAllocated = state.range(1) != 0;
    if (hostAllocated) {
        coreAllocBitmap(&bitmap, kSide, kSide, 8);
        bitmap.flags = ZV_BITMAP_ALLOCATED;
    }
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = &copyRow;
    request.readBufferSize = static_cast<uint32_t>(state.range(0));
    request.fileInfo = &fileInfo;
    while (state.KeepRunning()) {
        if (fltLoad(&request) != ZvStatusOk) {
            state.SkipWithError("fltLoad failed");
            break;
        }
        coreFreePalette(bitmap.palette);
        benchmark::DoNotOptimize(bitmap.bits);
    }
    coreFreeBitmap(&bitmap);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * textBytes);
}
BENCHMARK(BM_LoadWholeFile)
    ->ArgNames({"readBuffer", "hostBitmap"})
    ->Args({64 * kKiB, 1})
    ->Args({64 * kKiB, 0})
    ->Args({256 * kKiB, 1})
    ->Args({4 * kKiB, 1})
    ->Args({1024 * kKiB, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
