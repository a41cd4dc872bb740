#include "spooled_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "temporary_file.h"

namespace zveps {

namespace {

// The kernel's file positions are 32-bit: the module reads no byte past
// this, so a longer stream (an endless device among them) is refused
// rather than spooled on until the disk is full.
constexpr int64_t kMaxSpoolBytes = INT32_MAX;
// Block size of the copy.
constexpr std::size_t kSpoolBlock = std::size_t{64} * 1024;

// Copies from one descriptor to the other; 1 done, 0 beyond the limit, -1
// a read or write error with errno set.
int copyBounded(int from, int to) {
    std::vector<char> block(kSpoolBlock);
    int64_t total = 0;
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) return 1;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        total += got;
        if (total > kMaxSpoolBytes) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(to, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return -1;
            done += put;
        }
    }
}

}  // namespace

SpooledInput::~SpooledInput() {
    if (!path_.empty()) removeTemporary(path_);
}

bool SpooledInput::spool(int fd, std::string& error) {
    const int out = makeTemporary(temporaryDirectory(), path_);
    if (out < 0) {
        error = std::string("cannot spool: ") + std::strerror(errno);
        path_.clear();
        return false;
    }
    const int copied = copyBounded(fd, out);
    const int copyError = errno;
    const bool closed = close(out) == 0;
    if (copied == 0) {
        error = "holds more than " + std::to_string(kMaxSpoolBytes) +
                " bytes, beyond what the module reads";
        return false;
    }
    if (copied < 0 || !closed) {
        error = std::string("cannot spool: ") + std::strerror(copied < 0 ? copyError : errno);
        return false;
    }
    return true;
}

}  // namespace zveps
