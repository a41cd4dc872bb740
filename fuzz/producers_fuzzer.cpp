// The producers' raster reader on arbitrary bytes, read through a source
// that hands them over in pieces of the size the first byte chooses. Every
// read must end with a status, its rows come in order and at the declared
// width, an Ok read brings every row, and nothing is read past the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zveps_producers/producer_raster.h"

#define ZV_FUZZ_CHECK(condition)                                                               \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace {

using namespace zveps::producers;

// Rasters of up to a million pixels: enough for any shape, small enough
// that a run's rows never press on the fuzzer's memory limit.
constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 20;

class PieceSource final : public ByteSource {
public:
    PieceSource(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    std::ptrdiff_t read(std::uint8_t* into, std::size_t size) override {
        ZV_FUZZ_CHECK(!ended_ || at_ == size_);
        const std::size_t n = std::min({size, piece_, size_ - at_});
        std::memcpy(into, data_ + at_, n);
        at_ += n;
        ended_ = n == 0;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

class CheckingSink final : public RowSink {
public:
    explicit CheckingSink(const Geometry& geometry) : geometry_(geometry) {}
    bool row(std::uint32_t y, std::span<const std::uint8_t> samples) override {
        ZV_FUZZ_CHECK(y == rows_);
        ZV_FUZZ_CHECK(y < geometry_.height);
        ZV_FUZZ_CHECK(samples.size() == geometry_.rowBytes);
        ++rows_;
        return true;
    }
    std::uint32_t rows() const { return rows_; }

private:
    const Geometry& geometry_;
    std::uint32_t rows_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Pieces of 1 to 256 bytes, or whole buffers: the reader may not lean on
    // how a source splits its bytes.
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    PieceSource source(data + 1, size - 1, piece);
    Limits limits;
    limits.maxPixels = kFuzzPixels;
    ProducerRaster reader(source, limits);
    Geometry geometry;
    const Outcome recognised = reader.recognise(geometry);
    ZV_FUZZ_CHECK(recognised.message.empty() == (recognised.status == Status::Ok));
    if (recognised.status != Status::Ok) return 0;
    ZV_FUZZ_CHECK(std::uint64_t{geometry.width} * geometry.height <= kFuzzPixels);
    ZV_FUZZ_CHECK(!geometry.form.empty());
    CheckingSink sink(geometry);
    const Outcome streamed = reader.stream(sink);
    ZV_FUZZ_CHECK(streamed.message.empty() == (streamed.status == Status::Ok));
    ZV_FUZZ_CHECK((streamed.status == Status::Ok) == (sink.rows() == geometry.height));
    return 0;
}
