// The section's bytes through one buffer of fixed size, read front to back.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zveps_producers/producer_raster.h"

namespace zveps::producers {

class ByteReader {
public:
    static constexpr int kEnd = -1;

    explicit ByteReader(ByteSource& source) : source_(source) {}

    // The next byte, or kEnd at the end of the section or after a read error.
    int get() {
        if (at_ == filled_ && !refill()) return kEnd;
        return buffer_[at_++];
    }
    int peek() {
        if (at_ == filled_ && !refill()) return kEnd;
        return buffer_[at_];
    }
    // Up to most of the bytes buffered, refilling first when none are: the
    // samples' first stage reads them where they lie. Empty at the end.
    std::span<const std::uint8_t> take(std::size_t most) {
        if (at_ == filled_ && !refill()) return {};
        const std::size_t n = std::min(most, filled_ - at_);
        const std::uint8_t* from = buffer_.data() + at_;
        at_ += n;
        return {from, n};
    }
    bool failed() const { return failed_; }
    std::uint64_t offset() const { return consumed_ + at_; }

private:
    bool refill();

    // Large enough that a section read costs few calls, small enough to hold
    // per reader without a thought.
    static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

    ByteSource& source_;
    std::array<std::uint8_t, kBufferSize> buffer_{};
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t consumed_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace zveps::producers
