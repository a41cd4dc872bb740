/*
 * Links the commands to the host library. boundHost opens the module once and keeps the reason for
 * a failure, ProgressBar passes the library's progress reports to a console bar, and reportResult
 * turns a failed result into one error line.
 */
#include "command_support.h"

#include <mutex>

namespace zveps {

namespace {

// Written only inside boundHost's call_once; empty until an open has failed.
std::string bindError;

}  // namespace

ZvepsHost* boundHost() {
    static ZvepsHost* host = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        char* error = nullptr;
        host = zvepsOpen(nullptr, &error);
        if (host == nullptr) {
            bindError = error != nullptr ? error : "cannot load the module: out of memory";
            // Splits the message into file and reason: "m.so: cannot load it" prints m.so and
            // "cannot load it". The out of memory text has no such mark and goes out under zveps.
            const std::size_t cut = bindError.find(": cannot load");
            if (cut != std::string::npos) {
                printError(bindError.substr(0, cut), bindError.substr(cut + 2));
            } else {
                printError("zveps", bindError);
            }
            zvepsFreeText(error);
        } else {
            printNote(std::string("module ") + zvepsModulePath(host));
        }
    });
    return host;
}

const std::string& moduleError() { return bindError; }

void ProgressBar::attach(ZvepsOptions& options) {
    options.progress = &ProgressBar::report;
    // The options keep a pointer to this bar, so it must neither move nor end before the call that
    // uses them.
    options.progressContext = this;
}

void ProgressBar::report(void* context, int64_t done, int64_t total) {
    auto* self = static_cast<ProgressBar*>(context);
    // Only the first report's total counts; later ones just update the bar.
    if (!self->bar_) self->bar_.emplace(self->label_, total, self->unit_);
    self->bar_->update(done);
}

void ProgressBar::finish() {
    if (bar_) bar_->finish();
}

bool reportResult(const ZvepsResult* result, const std::string& file) {
    if (result == nullptr) {
        printError(file, "out of memory");
        return false;
    }
    if (result->ok != 0) return true;
    printError(result->file != nullptr ? result->file : file,
               result->reason != nullptr ? result->reason : "failed");
    return false;
}

}  // namespace zveps
