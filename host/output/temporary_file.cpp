#include "temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace zveps {

namespace {

// Block size for copying finished output to standard output and piped input
// to its spool file.
constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;

// The name of every temporary file beside a target: short, so that a
// target whose name is as long as the system allows still has one, and
// the same for all, so that what an interrupted run left can be found.
constexpr const char* kTemporaryName = ".zveps-XXXXXX";

std::mutex& listLock() {
    static std::mutex lock;
    return lock;
}

std::set<std::string>& listed() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    if (result.back() != '/') result += '/';
    return result;
}

int makeTemporary(const std::string& directory, std::string& path) {
    std::string pattern = directory + kTemporaryName;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const std::lock_guard<std::mutex> lock(listLock());
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Out of memory between the file's making and its listing would leave
    // it behind for good: it is then removed at once.
    try {
        path.assign(name.data());
        listed().insert(path);
    } catch (...) {
        unlink(name.data());
        close(fd);
        path.clear();
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

void removeTemporary(const std::string& path) {
    const std::lock_guard<std::mutex> lock(listLock());
    unlink(path.c_str());
    listed().erase(path);
}

bool settleTemporary(const std::string& path, const std::function<bool()>& settle) {
    const std::lock_guard<std::mutex> lock(listLock());
    if (!settle()) return false;
    listed().erase(path);
    return true;
}

void removeEveryTemporary() {
    // Never unlocked: the program ends with the lock held.
    listLock().lock();
    for (const std::string& path : listed()) unlink(path.c_str());
}

void removeTemporaries() {
    const std::lock_guard<std::mutex> lock(listLock());
    for (const std::string& path : listed()) unlink(path.c_str());
    listed().clear();
}

bool copyAll(int from, int to) { return copyAtMost(from, to, INT64_MAX) == 1; }

int copyAtMost(int from, int to, int64_t limit) {
    std::vector<char> block(kCopyBlock);
    int64_t total = 0;
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) return 1;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        total += got;
        if (total > limit) return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(to, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return -1;
            done += put;
        }
    }
}

}  // namespace zveps
