#include "command_support.h"

#include <mutex>

#include "console.h"
#include "failure.h"
#include "input_file.h"

namespace zveps {

namespace {

std::string bindError;

}  // namespace

const ModuleBinding* boundModule() {
    static ModuleBinding binding;
    static bool bound = false;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string error;
        bound = bindModule(binding, error);
        if (!bound) {
            bindError = binding.path + ": cannot load the module: " + error;
            printError(binding.path, "cannot load the module: " + error);
        } else {
            printNote("module " + binding.path);
        }
    });
    return bound ? &binding : nullptr;
}

const std::string& moduleError() { return bindError; }

bool namedInput(const std::string& operand, SpooledInput& spool, std::string& path) {
    std::string error;
    if (!prepareInput(operand, spool, path, error)) {
        printError(displayName(operand, "standard input"), error);
        return false;
    }
    return true;
}

bool outputIsAnInput(const InputFiles& inputs, const std::string& output) {
    const std::string* input = inputs.inputAt(output);
    if (input == nullptr) return false;
    printError(output, "is the same file as the input " + *input + ", so nothing was written");
    return true;
}

}  // namespace zveps
