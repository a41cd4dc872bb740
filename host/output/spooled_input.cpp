#include "spooled_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "temporary_file.h"

namespace zveps {

namespace {

// The kernel's file positions are 32-bit: the module reads no byte past
// this, so a longer stream (an endless device among them) is refused
// rather than spooled on until the disk is full.
constexpr int64_t kMaxSpoolBytes = INT32_MAX;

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
    const int copied = copyAtMost(fd, out, kMaxSpoolBytes);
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
