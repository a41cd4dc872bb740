// The producers' raster reader over a 4000 x 4000 8-bit grey picture as
// pnmtops writes it (its program, from the corpus, with the picture's size
// put in, and 80 lowercase digits a line), read from a file a buffer at a
// time into rows that a sink copies into a bitmap. The picture is the one
// bench_loader's BM_LoadWholeFile loads through the module (the same
// generator and seed), so the two throughputs compare directly.
//
// RecognisePrologue runs the recogniser alone over the same corpus file
// under a 1 MB prologue of the kind bench_reader's ReadStatements reads
// (procedure definitions, drawing statements and comments), from memory:
// what zveps info spends on the producers' reading of a plain EPS file, in
// bytes of prologue a second.
//
// Run: build/bench/bin/bench_producers; build/bench/bin/bench_loader
//      --benchmark_filter=LoadWholeFile
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "prologue_text.h"
#include "zveps_producers/producer_raster.h"

namespace {

using namespace zveps::producers;

constexpr std::uint32_t kSide = 4000;
constexpr std::size_t kDigitsPerLine = 80;  // pnmtops' line length

std::vector<std::uint8_t> picture(std::size_t bytes) {
    std::mt19937 random(42);
    std::vector<std::uint8_t> pixels(bytes);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
    return pixels;
}

void replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The corpus's 12 x 8 pnmtops file with the big picture in its place.
const std::string& pnmtopsFile(std::int64_t* bytes) {
    static std::string path;
    static std::int64_t size = 0;
    if (path.empty()) {
        std::ifstream in(std::string(ZV_PRODUCER_FIXTURES) + "/pnmtops.eps", std::ios::binary);
        std::string small((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto begin = small.find("image\n") + 6;
        const auto end = small.find("\ncurrentdict");
        if (begin < 6 || end == std::string::npos) return path;
        std::string head = small.substr(0, begin);
        replace(head, "/picstr 12 string", "/picstr 4000 string");
        replace(head, "12 8 8\n[ 12 0 0 -8 0 8 ]", "4000 4000 8\n[ 4000 0 0 -4000 0 4000 ]");
        static const char* digits = "0123456789abcdef";
        std::string text = head;
        const std::vector<std::uint8_t> pixels = picture(std::size_t{kSide} * kSide);
        text.reserve(head.size() + pixels.size() * 2 + pixels.size() / 40 + 256);
        std::size_t onLine = 0;
        for (std::uint8_t b : pixels) {
            text += digits[b >> 4];
            text += digits[b & 15];
            onLine += 2;
            if (onLine == kDigitsPerLine) {
                text += '\n';
                onLine = 0;
            }
        }
        text += small.substr(end);
        path = "bench_producers_4000x4000.eps";
        std::ofstream(path, std::ios::binary)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
        size = static_cast<std::int64_t>(pixels.size() * 2);
    }
    *bytes = size;
    return path;
}

class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~FileSource() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::ptrdiff_t read(std::uint8_t* into, std::size_t size) override {
        if (file_ == nullptr) return -1;
        const std::size_t got = std::fread(into, 1, size, file_);
        return got == 0 && std::ferror(file_) ? -1 : static_cast<std::ptrdiff_t>(got);
    }

private:
    std::FILE* file_;
};

class BitmapSink final : public RowSink {
public:
    explicit BitmapSink(std::vector<std::uint8_t>& bits) : bits_(bits) {}
    bool row(std::uint32_t y, std::span<const std::uint8_t> samples) override {
        std::memcpy(bits_.data() + std::size_t{y} * samples.size(), samples.data(), samples.size());
        return true;
    }

private:
    std::vector<std::uint8_t>& bits_;
};

// Bytes processed: the sample text, as bench_loader counts its own.
void BM_ProducerLoadPnmtops(benchmark::State& state) {
    std::int64_t textBytes = 0;
    const std::string& path = pnmtopsFile(&textBytes);
    if (path.empty()) {
        state.SkipWithError("the corpus's pnmtops.eps is missing");
        return;
    }
    std::vector<std::uint8_t> bits(std::size_t{kSide} * kSide);
    for (auto _ : state) {
        FileSource source(path);
        ProducerRaster reader(source);
        Geometry geometry;
        BitmapSink sink(bits);
        if (reader.recognise(geometry).status != Status::Ok ||
            reader.stream(sink).status != Status::Ok) {
            state.SkipWithError("the reader failed");
            break;
        }
        benchmark::DoNotOptimize(bits.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * textBytes);
}
BENCHMARK(BM_ProducerLoadPnmtops)->Unit(benchmark::kMillisecond);

using zvbench::kPrologueBytes;
using zvbench::prologue;

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    std::ptrdiff_t read(std::uint8_t* into, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - at_);
        std::memcpy(into, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    std::size_t taken() const { return at_; }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

void BM_ProducerRecognisePrologue(benchmark::State& state) {
    std::ifstream in(std::string(ZV_PRODUCER_FIXTURES) + "/pnmtops.eps", std::ios::binary);
    const std::string raster((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (raster.empty()) {
        state.SkipWithError("the corpus's pnmtops.eps is missing");
        return;
    }
    const std::string head = prologue();
    const std::string file = head + raster;
    for (auto _ : state) {
        MemorySource source(file);
        ProducerRaster reader(source);
        Geometry geometry;
        const Outcome outcome = reader.recognise(geometry);
        if (outcome.status != Status::NotRecognised || source.taken() <= head.size()) {
            state.SkipWithError("the reader stopped inside the prologue");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(head.size()));
}
BENCHMARK(BM_ProducerRecognisePrologue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
