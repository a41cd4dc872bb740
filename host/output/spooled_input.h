// Piped input made into a named file.
#pragma once

#include <string>

namespace zveps {

// A copy of standard input in a temporary file, removed when it goes: the
// module opens files by name, so piped input is spooled first.
class SpooledInput {
public:
    SpooledInput() = default;
    ~SpooledInput();
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    bool spool(std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zveps
