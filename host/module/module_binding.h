// Binds ZVFEPS.DLL at run time, as the host imaging library does: the module
// file is looked for beside the running executable and its three entry
// points are taken by name.
#pragma once

#include <zvfeps/host_records.h>

#include <string>

namespace zveps {

struct ModuleBinding {
    void* library = nullptr;
    FltInfoRoutine info = nullptr;
    FltLoadRoutine load = nullptr;
    FltSaveRoutine save = nullptr;
    std::string path;  // the file that was loaded, or looked for
};

// The module's fixed file name.
inline constexpr const char* kModuleFileName = "ZVFEPS.DLL";

// Directory of the running executable, with its trailing separator.
std::string executableDirectory();

// Loads the module from dir (the executable's directory when empty) and
// takes its entry points. On failure gives false and the reason in error.
bool bindModule(ModuleBinding& binding, std::string& error, const std::string& dir = {});

// Unloads what bindModule loaded.
void unbindModule(ModuleBinding& binding);

}  // namespace zveps
