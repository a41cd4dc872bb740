// A section in memory, the rows a read hands over, and the netpbm pictures
// the corpus was made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zveps_producers/producer_raster.h"

namespace producer_tests {

using Bytes = std::vector<std::uint8_t>;

class MemorySource final : public zveps::producers::ByteSource {
public:
    explicit MemorySource(Bytes data, std::ptrdiff_t failAt = -1)
        : data_(std::move(data)), failAt_(failAt) {}
    std::ptrdiff_t read(std::uint8_t* into, std::size_t size) override;

private:
    Bytes data_;
    std::ptrdiff_t failAt_;  // a read reaching this offset fails
    std::size_t at_ = 0;
};

struct Decoded {
    zveps::producers::Outcome recognised;
    zveps::producers::Outcome streamed;
    zveps::producers::Geometry geometry;
    std::vector<Bytes> rows;
};

Decoded decode(Bytes data, zveps::producers::Limits limits = {}, std::ptrdiff_t failAt = -1,
               std::uint32_t stopAfter = UINT32_MAX);

// Every sample at 8 bits (v * 255 / (2^bits - 1)), components interleaved,
// as stored: Decode is not applied.
std::vector<std::uint8_t> samples8(const Decoded& decoded);

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
    std::vector<std::uint8_t> samples;  // 8 bits each; a PBM's 1 (black) as 0
};

Picture readPicture(const std::string& path);
Bytes readFile(const std::string& path);

}  // namespace producer_tests
