#include "spooled_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "temporary_file.h"

namespace zveps {

SpooledInput::~SpooledInput() {
    if (!path_.empty()) unlink(path_.c_str());
}

bool SpooledInput::spool(std::string& error) {
    path_ = temporaryDirectory() + "zveps-in.XXXXXX";
    const int fd = makeTemporary(path_);
    if (fd < 0) {
        error = std::string("cannot spool standard input: ") + std::strerror(errno);
        path_.clear();
        return false;
    }
    const bool copied = copyAll(STDIN_FILENO, fd);
    const bool closed = close(fd) == 0;
    if (!copied || !closed) {
        error = std::string("cannot spool standard input: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zveps
