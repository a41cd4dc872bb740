// Input that is not a regular file made into a named file.
#pragma once

#include <string>

namespace zveps {

// A copy of a stream (standard input, a FIFO, a device) in a temporary
// file, removed when it goes: the module opens files by name and reads them
// more than once, which a stream cannot give.
class SpooledInput {
public:
    SpooledInput() = default;
    ~SpooledInput();
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    // Copies everything fd gives to the end. False, with the reason, when
    // the copy cannot be made or holds more than the module reads.
    bool spool(int fd, std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zveps
