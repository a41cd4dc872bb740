#include "byte_reader.h"

namespace zveps::producers {

bool ByteReader::refill() {
    if (ended_) return false;
    consumed_ += filled_;
    at_ = 0;
    filled_ = 0;
    const std::ptrdiff_t got = source_.read(buffer_.data(), kBufferSize);
    if (got <= 0 || static_cast<std::size_t>(got) > kBufferSize) {
        // A source that claims more than it was given room for is as broken
        // as one that fails.
        failed_ = got != 0;
        ended_ = true;
        return false;
    }
    filled_ = static_cast<std::size_t>(got);
    buffer_[filled_] = kSentinel;
    return true;
}

}  // namespace zveps::producers
