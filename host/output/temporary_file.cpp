#include "temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zveps {

namespace {

// Block size for copying finished output to standard output and piped input
// to its spool file.
constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;

}  // namespace

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    if (result.back() != '/') result += '/';
    return result;
}

int makeTemporary(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd >= 0) pattern.assign(name.data());
    return fd;
}

bool copyAll(int from, int to) {
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(to, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

}  // namespace zveps
