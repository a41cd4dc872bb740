// Output written under a temporary name beside its target and renamed into
// place once complete, so that a failed conversion never leaves half a file
// under the real name. "-" as the target sends the finished file to standard
// output instead.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace zveps {

// Takes the process's file-creation mask once, while the program still runs
// on one thread: finished files get the permissions a plain create gives.
void rememberCreationMask();

// Whether output abandoned by a failure still reaches its target: set once,
// from the command line, before any output is made. By default a failed
// conversion leaves nothing under the target's name.
void keepPartialOutput(bool keep);

class OutputFile {
public:
    OutputFile() = default;
    // What a failure left is removed when the file goes, or, when partial
    // output is kept, moved into place as far as it was written.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for target. False, with the reason, when
    // it cannot be created.
    bool create(const std::string& target, std::string& error);
    const std::string& tempPath() const { return temp_; }
    // The temporary file as a stream, for the host's own writers.
    std::FILE* stream();
    // Closes the stream, so that another writer, such as the module, may
    // create the temporary file afresh by its name.
    void closeStream();
    // Moves the finished file into place (or copies it to standard output).
    bool commit(std::string& error);

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    // The stream's buffer, freed after the stream is closed.
    std::unique_ptr<char[]> streamBuffer_;
    std::FILE* stream_ = nullptr;
    bool commitTried_ = false;
};

}  // namespace zveps
