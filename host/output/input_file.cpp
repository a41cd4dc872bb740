/*
 * Turns an operand into a path that can be opened by name, and recognises files by device and
 * inode rather than by name. Regular files are used where they lie, other readable inputs go
 * through the spool. Stamps are taken with stampOf before reading and handed to changedSince
 * afterwards.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zveps {

std::string unreadableReason(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    // A FIFO or device passes without a trial open, which could wait for a writer; prepareInput
    // does the real open.
    if (!S_ISREG(info.st_mode)) return {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
    close(fd);
    return {};
}

bool prepareInput(const std::string& operand, SpooledInput& spool, std::string& path,
                  std::string& error) {
    if (operand == "-") {
        if (!spool.spool(STDIN_FILENO, error)) return false;
        path = spool.path();
        return true;
    }
    // An empty reason means no objection, so this also clears whatever error held before.
    error = unreadableReason(operand);
    if (!error.empty()) return false;
    struct stat info {};
    // If the file vanished since the check above, this falls through to the open below, which
    // reports the reason.
    if (stat(operand.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        path = operand;
        return true;
    }
    const int fd = open(operand.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    const bool spooled = spool.spool(fd, error);
    close(fd);
    if (!spooled) return false;
    path = spool.path();
    return true;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat info {};
    if (path == "-" || stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

InputFiles::InputFiles(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        const std::optional<FileIdentity> file = identityOf(input);
        // emplace keeps the first name for a file: with "a.eps" and its hard link "b.eps" both
        // given, inputAt answers "a.eps".
        if (file) files_.emplace(std::make_pair(file->device, file->inode), input);
    }
}

const std::string* InputFiles::inputAt(const std::string& output) const {
    const std::optional<FileIdentity> file = identityOf(output);
    // An output that does not exist yet has no identity and so matches no input.
    if (!file) return nullptr;
    const auto found = files_.find(std::make_pair(file->device, file->inode));
    return found == files_.end() ? nullptr : &found->second;
}

FileStamp stampOf(const std::string& path) {
    struct stat info {};
    FileStamp stamp;
    if (stat(path.c_str(), &info) != 0) return stamp;
    stamp.identity = {info.st_dev, info.st_ino};
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.known = true;
    return stamp;
}

bool changedSince(const FileStamp& before, const std::string& path) {
    // Without a first stamp there is nothing to compare, so no change is claimed; a file that has
    // since vanished does count as changed.
    if (!before.known) return false;
    const FileStamp now = stampOf(path);
    return !now.known || now.identity.device != before.identity.device ||
           now.identity.inode != before.identity.inode || now.size != before.size ||
           now.modified.tv_sec != before.modified.tv_sec ||
           now.modified.tv_nsec != before.modified.tv_nsec;
}

}  // namespace zveps
