// Output that reaches its target only once complete, so that a failed
// conversion never leaves half a file under the real name:
//
// - a new file, or a regular file with one name, is written under a
//   temporary name beside it and renamed into place, with the permissions
//   (and, for root, the owner and group) the old file had, or those a plain
//   create gives under the umask;
// - a regular file with several names (hard links) is written under a
//   temporary name and then copied into the file itself, so that all its
//   names keep showing one file;
// - a symbolic link is followed: the file it names is the target, and the
//   link stays;
// - a target that is no regular file (a device, a FIFO, a socket) is
//   written directly, in order, with no temporary file;
// - "-" sends the finished file to standard output.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zveps {

// The process's file-creation mask, which new files get the permissions of
// a plain create under: read once, without changing it, so that no other
// thread's create is made under a mask of 0.
mode_t creationMask();

// Whether target, its links followed, is written directly: it exists and is
// no regular file or directory (a device, a FIFO, a socket).
bool writtenDirectly(const std::string& target);

class OutputFile {
public:
    // By default a failed conversion leaves nothing under the target's name;
    // with keepPartial, what a failure left is moved into place as far as it
    // was written when the file goes.
    explicit OutputFile(bool keepPartial = false) : keepPartial_(keepPartial) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the writing of target: its temporary file, or the device
    // opened. False, with the reason, when that cannot be done.
    bool create(const std::string& target, std::string& error);
    // The file written to by name: the temporary file, or the device.
    const std::string& writePath() const;
    // The file as a stream, for the host's own writers.
    std::FILE* stream();
    // Readies the file for another writer, such as the module, to open by
    // its name: the stream is closed. A device stays open, so that a
    // reader of a FIFO does not see it end before the module has written.
    void handOver();
    // Moves the finished file into place (or copies it to standard output).
    bool commit(std::string& error);

private:
    enum class Kind { Stdout, Replace, InPlace, Direct };
    void closeStream();
    bool settle(std::string& error);
    bool overwriteInPlace(std::string& error);

    Kind kind_ = Kind::Replace;
    std::string target_;  // the file that ends up written, links followed
    std::string temp_;
    bool existed_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    int fd_ = -1;
    // The stream's buffer, freed after the stream is closed.
    std::unique_ptr<char[]> streamBuffer_;
    std::FILE* stream_ = nullptr;
    bool commitTried_ = false;
    bool keepPartial_ = false;
};

}  // namespace zveps
