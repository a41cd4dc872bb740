// What the one-process limit programs share: a whole file read into memory,
// and output written as the kernel at its best would write it, in whole
// pieces of 256 KiB, each ending on a page.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zvlimit {

// The kernel's write buffer: the size of every piece but the last.
constexpr std::size_t kPieceBytes = 256 * 1024;

inline std::vector<uint8_t> readWhole(const char* path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return bytes;
    uint8_t block[kPieceBytes];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(fd);
    return bytes;
}

// Collects output and writes it in whole pieces.
class PieceWriter {
public:
    explicit PieceWriter(const char* path)
        : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)), piece_(kPieceBytes) {}
    ~PieceWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }

    void put(const void* data, std::size_t size) {
        const auto* from = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const std::size_t take = std::min(size, kPieceBytes - used_);
            std::memcpy(piece_.data() + used_, from, take);
            used_ += take;
            from += take;
            size -= take;
            if (used_ == kPieceBytes) flush();
        }
    }

    // Room for up to size bytes at the end of the piece, to be filled in
    // place and taken with commit; null when the piece has less room left.
    uint8_t* room(std::size_t size) {
        return kPieceBytes - used_ >= size ? piece_.data() + used_ : nullptr;
    }
    void commit(std::size_t size) {
        used_ += size;
        if (used_ == kPieceBytes) flush();
    }

    bool finish() {
        flush();
        const bool closed = fd_ >= 0 && ::close(fd_) == 0;
        fd_ = -1;
        return closed && !failed_;
    }

private:
    void flush() {
        if (used_ > 0 && ::write(fd_, piece_.data(), used_) != static_cast<ssize_t>(used_)) {
            failed_ = true;
        }
        used_ = 0;
    }

    int fd_;
    std::vector<uint8_t> piece_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace zvlimit
