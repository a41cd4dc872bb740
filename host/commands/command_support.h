// What the commands share beyond their options: the host library's module,
// bound once, a progress bar fed by the library's progress reports, and a
// failed call's one error line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <zvfeps/zveps.h>

#include "console.h"

namespace zveps {

// The module, bound on first use. Null, after the error line, when it
// cannot be loaded.
ZvepsHost* boundHost();
// Why the module could not be loaded, after boundHost gave null.
const std::string& moduleError();

// A progress bar labelled label, drawn once the library tells the total;
// hand progress() and this to the call's options.
class ProgressBar {
public:
    ProgressBar(std::string label, const char* unit) : label_(std::move(label)), unit_(unit) {}
    void attach(ZvepsOptions& options);
    void finish();

private:
    static void report(void* context, int64_t done, int64_t total);
    std::string label_;
    const char* unit_;
    std::optional<Progress> bar_;
};

// Frees a result as it goes out of scope.
struct ResultFree {
    void operator()(ZvepsResult* result) const { zvepsFreeResult(result); }
};
using Result = std::unique_ptr<ZvepsResult, ResultFree>;

// Prints result's error line when it failed (one for out of memory when
// there is no result), and says whether it was done.
bool reportResult(const ZvepsResult* result, const std::string& file);

}  // namespace zveps
