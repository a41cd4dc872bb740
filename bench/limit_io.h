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

// A file read in blocks of 256 KiB into one window, which keeps the bytes
// not yet taken in front of the next block.
class BlockReader {
public:
    explicit BlockReader(const char* path) : fd_(::open(path, O_RDONLY)), window_(kWindowBytes) {}
    ~BlockReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool ok() const { return fd_ >= 0; }
    const uint8_t* data() const { return window_.data() + start_; }
    std::size_t size() const { return end_ - start_; }
    void take(std::size_t count) { start_ += count; }

    // Reads until at least wanted bytes are held; false at the file's end.
    bool hold(std::size_t wanted) {
        while (size() < wanted) {
            if (start_ > 0) {
                std::memmove(window_.data(), data(), size());
                end_ -= start_;
                start_ = 0;
            }
            const std::size_t room = std::min(kPieceBytes, window_.size() - end_);
            const ssize_t got = ::read(fd_, window_.data() + end_, room);
            if (got <= 0) return false;
            end_ += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    static constexpr std::size_t kWindowBytes = 2 * kPieceBytes;
    int fd_;
    std::vector<uint8_t> window_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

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
