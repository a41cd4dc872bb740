#include "command_support.h"

#include <mutex>

#include "console.h"

namespace zveps {

const ModuleBinding* boundModule() {
    static ModuleBinding binding;
    static bool bound = false;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string error;
        bound = bindModule(binding, error);
        if (!bound) {
            printError(binding.path, "cannot load the module: " + error);
        } else {
            printNote("module " + binding.path);
        }
    });
    return bound ? &binding : nullptr;
}

bool namedInput(const std::string& operand, SpooledInput& spool, std::string& path) {
    if (operand != "-") {
        path = operand;
        return true;
    }
    std::string error;
    if (!spool.spool(error)) {
        printError("standard input", error);
        return false;
    }
    path = spool.path();
    return true;
}

}  // namespace zveps
