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
    // The byte after the last one buffered: a PostScript delimiter, neither
    // white space nor part of a name, so that a scan for the end of either
    // stops at the buffer's end without a test of its own.
    static constexpr std::uint8_t kSentinel = '%';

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
        const std::span<const std::uint8_t> bytes = buffered();
        const std::size_t n = std::min(most, bytes.size());
        at_ += n;
        return bytes.first(n);
    }
    // The bytes buffered and not yet read, refilling first when none are,
    // for the lexer to scan where they lie; empty at the end. They stay
    // valid until the next get, peek, take or buffered call past them, and
    // are followed by kSentinel.
    std::span<const std::uint8_t> buffered() {
        if (at_ == filled_ && !refill()) return {};
        return {buffer_.data() + at_, filled_ - at_};
    }
    // Marks n of the bytes buffered() showed as read.
    void advance(std::size_t n) { at_ += n; }
    bool failed() const { return failed_; }
    std::uint64_t offset() const { return consumed_ + at_; }

private:
    bool refill();

    // Large enough that a section read costs few calls, small enough to hold
    // per reader without a thought.
    static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

    ByteSource& source_;
    std::array<std::uint8_t, kBufferSize + 1> buffer_{};  // and the sentinel
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t consumed_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace zveps::producers
