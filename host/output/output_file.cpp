#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "temporary_file.h"

namespace zveps {

namespace {

// Permissions of a file a plain create makes, before the mask.
constexpr mode_t kCreatePermissions = 0666;
// The permission bits a replaced file hands on to its successor.
constexpr mode_t kPermissionBits = 07777;
// The stream buffer of the host's own writers: every write to a file costs
// the system a time stamp and a journal entry, so they go out in large pieces.
constexpr std::size_t kOutputBufferBytes = std::size_t{1024} * 1024;
// Links followed from a target before giving up, the system's own bound
// for one path.
constexpr int kMaxLinks = 40;

// The mask assumed where the system does not tell it.
constexpr mode_t kUsualMask = 022;

// The "Umask:" line of the process's status, an octal number.
mode_t readCreationMask() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return kUsualMask;
    char line[256];
    mode_t mask = kUsualMask;
    constexpr std::string_view kField = "Umask:";
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::string_view(line).substr(0, kField.size()) != kField) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(line + kField.size(), &end, 8);
        if (end != line + kField.size()) mask = static_cast<mode_t>(value) & 0777;
        break;
    }
    std::fclose(status);
    return mask;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string systemError(const char* what) { return std::string(what) + std::strerror(errno); }

// The file a chain of symbolic links ends in, which may not exist yet.
// False, with errno set, for a loop or a link that cannot be read.
bool followLinks(std::string& path) {
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return false;
        // A link that grew since it was looked at is read again.
        if (static_cast<std::size_t>(length) >= link.size()) continue;
        link.resize(static_cast<std::size_t>(length));
        if (link.empty() || link[0] != '/') link.insert(0, directoryOf(path));
        path = std::move(link);
    }
    errno = ELOOP;
    return false;
}

}  // namespace

mode_t creationMask() {
    static const mode_t mask = readCreationMask();
    return mask;
}

bool writtenDirectly(const std::string& target) {
    struct stat info {};
    return target != "-" && stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
           !S_ISDIR(info.st_mode);
}

OutputFile::~OutputFile() {
    if (keepPartial_ && kind_ != Kind::Direct && !temp_.empty() && !commitTried_) {
        // The failure that abandoned the file is reported already; keeping
        // what was written is a courtesy that adds no second complaint.
        std::string ignored;
        commit(ignored);
    }
    closeStream();
    if (!temp_.empty()) removeTemporary(temp_);
}

bool OutputFile::create(const std::string& target, std::string& error) {
    if (target == "-") {
        kind_ = Kind::Stdout;
        fd_ = makeTemporary(temporaryDirectory(), temp_);
        if (fd_ < 0) {
            error = systemError("cannot create a temporary file: ");
            temp_.clear();
            return false;
        }
        return true;
    }
    target_ = target;
    // The name as given reaches a device or FIFO through any link, the
    // system's own links to open descriptors (/dev/stdout) among them.
    struct stat info {};
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = "is a directory";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            kind_ = Kind::Direct;
            fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                error = systemError("cannot open: ");
                return false;
            }
            return true;
        }
    } else if (errno != ENOENT) {
        error = systemError("cannot create: ");
        return false;
    }
    // A file is replaced where it lies: the temporary file goes beside the
    // file that the links end in, and is renamed over it.
    if (!followLinks(target_)) {
        error = systemError("cannot follow the link: ");
        return false;
    }
    if (stat(target_.c_str(), &info) == 0) {
        existed_ = true;
        kind_ = info.st_nlink > 1 ? Kind::InPlace : Kind::Replace;
        mode_ = info.st_mode & kPermissionBits;
        owner_ = info.st_uid;
        group_ = info.st_gid;
    }
    fd_ = makeTemporary(directoryOf(target_), temp_);
    if (fd_ < 0) {
        error = systemError("cannot create: ");
        temp_.clear();
        return false;
    }
    return true;
}

const std::string& OutputFile::writePath() const { return kind_ == Kind::Direct ? target_ : temp_; }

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

void OutputFile::handOver() {
    if (kind_ != Kind::Direct) closeStream();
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
            error = systemError("write error: ");
            return false;
        }
    }
    if (fd_ >= 0) {
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!closed && kind_ == Kind::Direct) {
            error = systemError("write error: ");
            return false;
        }
    }
    if (kind_ == Kind::Direct) return true;
    if (kind_ == Kind::Stdout) {
        const int in = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool copied = in >= 0 && copyAll(in, STDOUT_FILENO);
        if (in >= 0) close(in);
        if (!copied) {
            // The line names standard output already.
            error = systemError("write error: ");
            return false;
        }
        return true;  // the destructor removes the temporary file
    }
    if (!settle(error)) return false;
    temp_.clear();
    return true;
}

// Every name of the file shows the new contents, which are complete in the
// temporary file. Their space is reserved in the target before its first
// byte changes: a full disk or a file-size limit then leaves the old
// contents whole under every name, where a truncation first would have
// lost them. Overwriting blocks already held needs no more space.
bool OutputFile::overwriteInPlace(std::string& error) {
    const int in = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0) {
        error = systemError("cannot write: ");
        if (in >= 0) close(in);
        return false;
    }
    const int out = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    int reserved = out < 0 ? errno : 0;
    if (out >= 0 && info.st_size > 0) reserved = posix_fallocate(out, 0, info.st_size);
    if (reserved != 0) {
        error = std::string(out < 0 ? "cannot write: " : "no room for the new contents: ") +
                std::strerror(reserved) + "; the file is as it was";
        if (out >= 0) close(out);
        close(in);
        return false;
    }
    bool copied = copyAll(in, out) && ftruncate(out, info.st_size) == 0;
    if (close(out) != 0) copied = false;
    if (!copied) error = systemError("cannot write: ");
    close(in);
    if (copied) unlink(temp_.c_str());
    return copied;
}

bool OutputFile::settle(std::string& error) {
    return settleTemporary(temp_, [&] {
        if (kind_ == Kind::InPlace) return overwriteInPlace(error);
        // The owner first: a change of owner clears the set-user and
        // set-group bits that the mode then puts back.
        if (existed_ && geteuid() == 0 && chown(temp_.c_str(), owner_, group_) != 0) {
            error = systemError("cannot keep the owner: ");
            return false;
        }
        const mode_t mode = existed_ ? mode_ : kCreatePermissions & ~creationMask();
        if (chmod(temp_.c_str(), mode) != 0) {
            error = systemError("cannot set the permissions: ");
            return false;
        }
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            error = systemError("cannot rename into place: ");
            return false;
        }
        return true;
    });
}

}  // namespace zveps
