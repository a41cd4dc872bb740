#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "temporary_file.h"

namespace zveps {

namespace {

// Permissions of a file a plain create makes, before the mask.
constexpr mode_t kCreatePermissions = 0666;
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

}  // namespace zveps
