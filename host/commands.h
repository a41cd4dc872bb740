// The subcommands of zveps. Each takes the words after its name and gives
// the exit status: 0 done, 1 a file could not be read or written, 2 usage.
#pragma once

#include <string>
#include <vector>

#include "module_binding.h"

namespace zveps {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

int runSave(const Args& args);
int runLoad(const Args& args);
int runInfo(const Args& args);
int runConvert(const Args& args);
int runShow(const Args& args);

// The help text of a subcommand, or null for an unknown name.
const char* helpOf(const std::string& command);

// The module, bound on first use. Null, after the error line, when it
// cannot be loaded.
const ModuleBinding* boundModule();

// Applies --quiet and --verbose given to a subcommand on top of those given
// before it.
struct ParsedArgs;
void applyConsoleOptions(const ParsedArgs& parsed);

}  // namespace zveps
