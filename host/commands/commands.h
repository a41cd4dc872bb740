// The commands of zveps. Each takes the words after its name and gives the
// exit status (exit_status.h): 0 done, 1 a file could not be read or
// written, 2 usage.
#pragma once

#include <string>
#include <vector>

namespace zveps {

using Args = std::vector<std::string>;

int runSave(const Args& args);
int runLoad(const Args& args);
int runInfo(const Args& args);
int runConvert(const Args& args);
int runShow(const Args& args);

}  // namespace zveps
