// What went wrong in a conversion, for the one error line that reports it.
#pragma once

#include <string>

namespace zveps {

// The file the failure concerns and why.
struct Failure {
    std::string file;
    std::string reason;
};

// path as an error line names it: "-" is the stream it stands for.
inline std::string displayName(const std::string& path, const char* stream) {
    return path == "-" ? std::string(stream) : path;
}

}  // namespace zveps
