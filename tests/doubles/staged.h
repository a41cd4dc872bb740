// The staged sets of sibling doubles under bin/doubles/, each with a copy of
// the module, the kernel and an inert ANCHOR.DLL, and the calls tests use to
// load files from them the way a host does.
#pragma once

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zvtest {

// Absolute path of a file in a staged set. Tests run in bin/.
inline std::string stagedPath(const std::string& set, const std::string& file) {
    return std::filesystem::absolute(std::filesystem::path("doubles") / set / file).string();
}

// Loads a library by path; null when it cannot be loaded.
inline void* loadLibrary(const std::string& path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void freeLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

template <typename Routine>
Routine libraryRoutine(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<Routine>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return reinterpret_cast<Routine>(dlsym(library, name));
#endif
}

// Whether the library at path is loaded in this process now.
inline bool libraryLoaded(const std::string& path) {
#if defined(_WIN32)
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
#endif
}

// A loaded ANCHOR.DLL and the module handle that names it: its handle on
// Windows, an address inside it on Linux.
struct Anchor {
    void* library = nullptr;
    void* handle = nullptr;

    explicit Anchor(const std::string& path) : library(loadLibrary(path)) {
        if (library == nullptr) return;
#if defined(_WIN32)
        handle = library;
#else
        handle = dlsym(library, "zvAnchor");
#endif
    }
    ~Anchor() {
        if (library != nullptr) freeLibrary(library);
    }
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;
};

}  // namespace zvtest
