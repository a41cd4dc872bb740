// What the host checks of an input before reading it and after: that it can
// be read, whether it must be spooled, whether it is the output's file, and
// whether it changed while it was read.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spooled_input.h"

namespace zveps {

// The file that the module is to open by name for operand. "-" (standard
// input) and any input that is not a regular file (a FIFO, a device) are
// spooled into spool first; a FIFO is waited on until it has a writer, as
// any reader of one waits. False, with the reason (the system's own words
// where a system call failed, "is a directory" for a directory), when the
// input cannot be read.
bool prepareInput(const std::string& operand, SpooledInput& spool, std::string& path,
                  std::string& error);

// Why a file read by name cannot be read, or empty when it can.
std::string unreadableReason(const std::string& path);

// A file as the system knows it, through any links.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};
std::optional<FileIdentity> identityOf(const std::string& path);

// The files of a run's inputs, each looked at once, among which an output's
// file is looked for: "-" and names that do not exist are none.
class InputFiles {
public:
    explicit InputFiles(const std::vector<std::string>& inputs);
    // The input whose file output is, or null.
    const std::string* inputAt(const std::string& output) const;

private:
    std::map<std::pair<dev_t, ino_t>, std::string> files_;
};

// What tells that a file changed: its identity, size and modification time.
struct FileStamp {
    FileIdentity identity;
    off_t size = 0;
    timespec modified{};
    bool known = false;
};
FileStamp stampOf(const std::string& path);
// True when path is no longer the file stamped.
bool changedSince(const FileStamp& before, const std::string& path);

}  // namespace zveps
