// What went wrong in a conversion, for the one error line that reports it.
#pragma once

#include <cstdint>
#include <string>

namespace zveps {

// The file the failure concerns and why, and the module's or a callback's
// status where one of them answered the failure (0 where neither did).
struct Failure {
    std::string file;
    std::string reason;
    int32_t status = 0;
};

// path as an error line names it: "-" is the stream it stands for.
inline std::string displayName(const std::string& path, const char* stream) {
    return path == "-" ? std::string(stream) : path;
}

}  // namespace zveps
