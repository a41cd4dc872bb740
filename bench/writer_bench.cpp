// Throughput of the writer, in bytes of sample text written per second:
//
//   SaveEncoded  fltSave of a picture with the kernel's open, write and close
//                exchanged for routines that count the bytes and drop them:
//                the hexadecimal encoder and the one write per line, with no
//                file system behind them
//   SaveToFile   fltSave of a 4000 x 4000 picture through the real kernel
//                into a file (the page cache, in practice)
//
// Run: build/bench/bin/bench_writer
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

namespace {

constexpr int32_t kFakeHandle = 7;

// --- A host that hands out rows of a picture held in memory --------------

struct Picture {
    HostBitmap bitmap{};
    int32_t width = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> rowBuffer;
};

// The picture being saved: the callbacks' 32-bit values cannot carry a
// pointer on 64-bit builds, and one save runs at a time.
Picture* saving = nullptr;

Picture* pictureOf(HostBitmap* /*bitmap*/) { return saving; }

int32_t ZVAPI saveStart(HostBitmap* bitmap, HostBitmap** eightBit, int32_t, uint32_t*,
                        uint8_t** rowBuffer, int32_t, uint32_t, uint32_t, uint32_t* context) {
    Picture* picture = pictureOf(bitmap);
    *eightBit = bitmap;
    *rowBuffer = picture->rowBuffer.data();
    *context = 0;
    return 1;
}

int32_t ZVAPI saveRow(HostBitmap* bitmap, HostBitmap*, uint8_t* rowBuffer, int32_t rowIndex,
                      int32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    const Picture* picture = pictureOf(bitmap);
    const auto width = static_cast<std::size_t>(picture->width);
    std::memcpy(rowBuffer, picture->pixels.data() + static_cast<std::size_t>(rowIndex) * width,
                width);
    return 1;
}

int32_t ZVAPI saveEnd(HostBitmap*, HostBitmap**, uint32_t*, uint8_t**, uint32_t*) { return 1; }

void makePicture(Picture& picture, int32_t width, int32_t height) {
    std::mt19937 random(7);
    picture.width = width;
    picture.bitmap.width = width;
    picture.bitmap.height = height;
    picture.bitmap.bitsPerPixel = 8;
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto& b : picture.pixels) b = static_cast<uint8_t>(random());
    picture.rowBuffer.resize(static_cast<std::size_t>(width));
    saving = &picture;
}

SaveRequest requestFor(Picture& picture, const char* fileName) {
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = &picture.bitmap;
    request.bitsPerPixel = 8;
    request.startCallback = &saveStart;
    request.fetchRowCallback = &saveRow;
    request.endCallback = &saveEnd;
    return request;
}

// --- File routines that drop what is written -----------------------------

int64_t bytesDropped = 0;

int32_t ZVAPI sinkOpen(const char*, int32_t, int32_t, uint32_t) { return kFakeHandle; }
int32_t ZVAPI sinkWrite(int32_t, const void*, int32_t count, uint32_t) {
    bytesDropped += count;
    return count;
}
int32_t ZVAPI sinkClose(int32_t, uint32_t) { return 0; }

// Puts the sink routines in force for this thread, and the kernel's back
// when it goes.
class SinkInForce {
public:
    SinkInForce()
        : open_(reinterpret_cast<CoreRoutine>(&sinkOpen)),
          write_(reinterpret_cast<CoreRoutine>(&sinkWrite)),
          close_(reinterpret_cast<CoreRoutine>(&sinkClose)) {
        exchange();
    }
    ~SinkInForce() { exchange(); }
    SinkInForce(const SinkInForce&) = delete;
    SinkInForce& operator=(const SinkInForce&) = delete;

private:
    void exchange() {
        coreExchangeIoRoutines(&open_, nullptr, &write_, nullptr, &close_, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
    }
    CoreRoutine open_;
    CoreRoutine write_;
    CoreRoutine close_;
};

// Arguments: width and height. 4000 is the common case of long rows in full
// lines; 61 puts a two-digit line after every full one.
void BM_SaveEncoded(benchmark::State& state) {
    Picture picture;
    makePicture(picture, static_cast<int32_t>(state.range(0)),
                static_cast<int32_t>(state.range(1)));
    SaveRequest request = requestFor(picture, "dropped.eps");
    const SinkInForce sink;
    bytesDropped = 0;
    while (state.KeepRunning()) {
        if (fltSave(&request) != ZvStatusOk) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    state.SetBytesProcessed(bytesDropped);
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(picture.pixels.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveEncoded)
    ->ArgNames({"width", "height"})
    ->Args({4000, 500})
    ->Args({61, 20000})
    ->Unit(benchmark::kMillisecond);

void BM_SaveToFile(benchmark::State& state) {
    Picture picture;
    makePicture(picture, 4000, 4000);
    const char* name = "bench_writer_4000x4000.eps";
    SaveRequest request = requestFor(picture, name);
    int64_t fileBytes = 0;
    while (state.KeepRunning()) {
        // The file of the last round goes first, outside the timing, so that
        // each round writes into fresh pages as a new file would.
        state.PauseTiming();
        std::remove(name);
        state.ResumeTiming();
        if (fltSave(&request) != ZvStatusOk) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    if (std::FILE* file = std::fopen(name, "rb")) {
        std::fseek(file, 0, SEEK_END);
        fileBytes = std::ftell(file);
        std::fclose(file);
    }
    std::remove(name);
    state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
