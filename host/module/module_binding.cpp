/*
 * Locates the module's file, loads it with the platform's own loader and takes three routines from
 * it by name. The helpers hide the Windows and POSIX calls, so bindModule and unbindModule read
 * alike on both. The routine pointers lead into the loaded library, so none may be called after
 * unbindModule.
 */
#include "module_binding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <array>

namespace zveps {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Longest executable path looked at; a longer one is not found rather than
// cut short.
constexpr std::size_t kMaxPath = 4096;

void* openLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
#else
    // Local binding: the module's names must not stand in for the host's.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // error is written only on failure. dlerror may give null, from which no std::string can be
    // made.
    if (module == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot load";
    }
    return module;
#endif
}

void* entryPoint(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace

std::string executableDirectory() {
    std::array<char, kMaxPath> buffer{};
#if defined(_WIN32)
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), kMaxPath);
    // A path that does not fit comes back with the buffer's size as its length.
    if (length == 0 || length >= kMaxPath) return {};
    std::string path(buffer.data(), length);
#else
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts silently and adds no terminator: a full buffer may hold a cut path, and the
    // string needs the explicit length.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(length));
#endif
    const std::size_t cut = path.find_last_of(kSeparator);
    // "/opt/app/host" is cut at index 8 and gives "/opt/app/".
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool bindModule(ModuleBinding& binding, std::string& error, const std::string& dir) {
    // Nothing is put between directory and name, so dir must end in a separator: "lib" would give
    // "libZVFEPS.DLL".
    const std::string where = dir.empty() ? executableDirectory() : dir;
    binding.path = where + kModuleFileName;
    binding.library = openLibrary(binding.path, error);
    if (binding.library == nullptr) return false;
    binding.info = reinterpret_cast<FltInfoRoutine>(entryPoint(binding.library, "fltInfo"));
    binding.load = reinterpret_cast<FltLoadRoutine>(entryPoint(binding.library, "fltLoad"));
    binding.save = reinterpret_cast<FltSaveRoutine>(entryPoint(binding.library, "fltSave"));
    // A partial set of routines is released at once, so a failed bind leaves no library held.
    if (binding.info == nullptr || binding.load == nullptr || binding.save == nullptr) {
        error = "it lacks fltInfo, fltLoad or fltSave";
        unbindModule(binding);
        return false;
    }
    return true;
}

void unbindModule(ModuleBinding& binding) {
    if (binding.library != nullptr) closeLibrary(binding.library);
    binding.library = nullptr;
    binding.info = nullptr;
    binding.load = nullptr;
    binding.save = nullptr;
}

}  // namespace zveps
