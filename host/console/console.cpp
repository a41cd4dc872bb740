#include "console.h"

#include <unistd.h>

#include <cstdio>

#include <zvfeps/zveps.h>

namespace zveps {

namespace {

ConsoleSettings settings_;
// Characters of the bar itself, and of the label before it.
constexpr int kBarWidth = 30;
constexpr std::size_t kLabelWidth = 28;

void writeLine(const std::string& line) {
    // One stdio call per line: lines from several threads never interleave.
    std::fputs(line.c_str(), stderr);
}

// A text that holds a file name, as the library shows it in a line: a
// name's control bytes neither end the line nor reach the terminal.
std::string shown(const std::string& text) {
    char* escaped = zvepsShownText(text.c_str());
    if (escaped == nullptr) return text;
    std::string result(escaped);
    zvepsFreeText(escaped);
    return result;
}

}  // namespace

void setConsole(const ConsoleSettings& settings) { settings_ = settings; }

const ConsoleSettings& console() { return settings_; }

bool progressWanted() { return !settings_.quiet && isatty(STDERR_FILENO) == 1; }

void printError(const std::string& file, const std::string& reason) {
    writeLine("zveps: " + shown(file) + ": " + shown(reason) + "\n");
}

void printNote(const std::string& text) {
    if (settings_.verbose && !settings_.quiet) writeLine("zveps: " + shown(text) + "\n");
}

void printLine(const std::string& text) { writeLine("zveps: " + shown(text) + "\n"); }

void printSummary(const std::string& text) {
    if (!settings_.quiet) writeLine("zveps: " + text + "\n");
}

Progress::Progress(std::string label, int64_t total, const char* unit)
    : label_(std::move(label)), total_(total), unit_(unit), enabled_(progressWanted()) {
    if (label_.size() > kLabelWidth)
        label_ = "..." + label_.substr(label_.size() - kLabelWidth + 3);
}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
    if (!enabled_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    draw(done);
}

void Progress::draw(int64_t done) {
    const int filled = static_cast<int>(done * kBarWidth / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    char tail[96];
    std::snprintf(tail, sizeof tail, "] %3d%%  %lld/%lld %s", lastPercent_,
                  static_cast<long long>(done), static_cast<long long>(total_), unit_);
    writeLine("\r" + label_ + " [" + bar + tail);
}

void Progress::finish() {
    if (!enabled_) return;
    enabled_ = false;
    if (lastPercent_ >= 0) writeLine("\r\x1b[K");
}

}  // namespace zveps
