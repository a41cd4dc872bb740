#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace zveps {

namespace {

// Permissions of a file a plain create makes, before the mask.
constexpr mode_t kCreatePermissions = 0666;
// Block size for copying finished output to standard output and piped input
// to its spool file.
constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;
// The stream buffer of the host's own writers: every write to a file costs
// the system a time stamp and a journal entry, so they go out in large pieces.
constexpr std::size_t kOutputBufferBytes = std::size_t{1024} * 1024;

mode_t creationMask = 022;
bool keepPartial = false;

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

}  // namespace

void rememberCreationMask() {
    creationMask = umask(0);
    umask(creationMask);
}

void keepPartialOutput(bool keep) { keepPartial = keep; }

OutputFile::~OutputFile() {
    if (keepPartial && !temp_.empty() && !commitTried_) {
        // The failure that abandoned the file is reported already; keeping
        // what was written is a courtesy that adds no second complaint.
        std::string ignored;
        commit(ignored);
    }
    closeStream();
    if (!temp_.empty()) unlink(temp_.c_str());
}

bool OutputFile::create(const std::string& target, std::string& error) {
    target_ = target;
    temp_ = target == "-" ? temporaryDirectory() + "zveps-out.XXXXXX"
                          : directoryOf(target) + "." + baseOf(target) + ".XXXXXX";
    fd_ = makeTemporary(temp_);
    if (fd_ < 0) {
        error = std::string("cannot create: ") + std::strerror(errno);
        temp_.clear();
        return false;
    }
    return true;
}

std::FILE* OutputFile::stream() {
    if (stream_ == nullptr && fd_ >= 0) {
        stream_ = fdopen(fd_, "wb");
        if (stream_ != nullptr) {
            fd_ = -1;
            // Rows are written one at a time: a buffer of many rows keeps
            // the system calls few. Without one the default stays.
            streamBuffer_.reset(new (std::nothrow) char[kOutputBufferBytes]);
            if (streamBuffer_ != nullptr) {
                std::setvbuf(stream_, streamBuffer_.get(), _IOFBF, kOutputBufferBytes);
            }
        }
    }
    return stream_;
}

void OutputFile::closeStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFile::commit(std::string& error) {
    // Once only: a second copy to standard output would repeat the file.
    if (commitTried_) {
        error = "already written";
        return false;
    }
    commitTried_ = true;
    if (stream_ != nullptr) {
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!closed) {
            error = std::string("write error: ") + std::strerror(errno);
            return false;
        }
    }
    closeStream();
    if (target_ == "-") {
        const int in = open(temp_.c_str(), O_RDONLY);
        const bool copied = in >= 0 && copyAll(in, STDOUT_FILENO);
        if (in >= 0) close(in);
        if (!copied) {
            error = std::string("cannot write standard output: ") + std::strerror(errno);
            return false;
        }
        return true;  // the destructor removes the temporary file
    }
    if (chmod(temp_.c_str(), kCreatePermissions & ~creationMask) != 0 ||
        std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = std::string("cannot create: ") + std::strerror(errno);
        return false;
    }
    temp_.clear();
    return true;
}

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
