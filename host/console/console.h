// What the host tells its user on standard error: one line per error, notes
// when asked to be verbose, and a progress bar only on a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace zveps {

struct ConsoleSettings {
    bool quiet = false;    // no notes and no progress bar; errors still show
    bool verbose = false;  // a note for each step
};

void setConsole(const ConsoleSettings& settings);
const ConsoleSettings& console();
// True when a progress bar may be drawn: not quiet, and stderr a terminal.
bool progressWanted();

// "zveps: FILE: REASON". Safe from several threads: each line is one write.
void printError(const std::string& file, const std::string& reason);
// "zveps: TEXT", only when verbose.
void printNote(const std::string& text);

// "zveps: text", always: a failure that concerns no one file.
void printLine(const std::string& text);
// "zveps: TEXT", the closing line of a run over many files; not when quiet.
void printSummary(const std::string& text);

// A one-line bar, "label [#####.....]  50%  96/192 rows", redrawn as the
// count moves by a percent, and wiped when finished. Draws nothing unless
// progressWanted() held when it was made.
class Progress {
public:
    Progress(std::string label, int64_t total, const char* unit);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(int64_t done);
    void finish();

private:
    void draw(int64_t done);
    std::string label_;
    int64_t total_;
    const char* unit_;
    bool enabled_;
    int lastPercent_ = -1;
};

}  // namespace zveps
