// Linux stand-ins for the Windows text and module calls.
#include "winapi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Output limit of one formatted line, terminator included, as the system's
// own formatter has.
constexpr int kFormatLimit = 1024;

}  // namespace

extern "C" {

int wsprintfA(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = 0;
    auto put = [&](char c) {
        if (length < kFormatLimit - 1) out[length++] = c;
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        ++p;
        char digits[16];
        if (*p == '%') {
            put('%');
        } else if (*p == 'u') {
            std::snprintf(digits, sizeof digits, "%u", va_arg(args, unsigned int));
            for (const char* d = digits; *d != '\0'; ++d) put(*d);
        } else if (*p == 'd') {
            std::snprintf(digits, sizeof digits, "%d", va_arg(args, int));
            for (const char* d = digits; *d != '\0'; ++d) put(*d);
        } else if (*p == '\0') {
            break;
        } else {
            // Conversions the module never uses are copied as they stand.
            put('%');
            put(*p);
        }
    }
    out[length] = '\0';
    va_end(args);
    return length;
}

int lstrlenA(const char* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

char* lstrcpyA(char* to, const char* from) { return std::strcpy(to, from); }

int lstrcmpA(const char* a, const char* b) { return std::strcmp(a, b); }

namespace {

// Copies a module path as the system does: a path that does not fit is cut
// short and terminated, and the caller then sees the full size as the length.
DWORD copyModulePath(const char* from, std::size_t length, char* path, DWORD size) {
    if (length >= size) {
        std::memcpy(path, from, size - 1);
        path[size - 1] = '\0';
        return size;
    }
    std::memcpy(path, from, length);
    path[length] = '\0';
    return static_cast<DWORD>(length);
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size) {
    if (size == 0) return 0;
    if (module == nullptr) {
        // The null handle names the program itself.
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) {
            path[0] = '\0';
            return 0;
        }
        return copyModulePath(self, static_cast<std::size_t>(length), path, size);
    }
    Dl_info info{};
    // A module handle on Linux is any address inside the module.
    if (dladdr(module, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        path[0] = '\0';
        return 0;
    }
    return copyModulePath(info.dli_fname, std::strlen(info.dli_fname), path, size);
}

UINT SetErrorMode(UINT mode) {
    // Linux shows no error boxes; the mode is kept only so it can be given back.
    static thread_local UINT current = 0;
    const UINT previous = current;
    current = mode;
    return previous;
}

HMODULE LoadLibraryA(const char* path) {
    // The dynamic loader takes null or an empty name as the program itself,
    // which is no library.
    if (path == nullptr || path[0] == '\0') return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

HMODULE GetModuleHandleA(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    // The loader finds a library loaded already by the name it was asked
    // for, or its file name; the reference that finding took is given back
    // at once, as the system takes none.
    void* module = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (module != nullptr) dlclose(module);
    return module;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    // A null handle would make the dynamic loader search every module.
    if (module == nullptr || name == nullptr) return nullptr;
    void* symbol = dlsym(module, name);
    FARPROC routine = nullptr;
    static_assert(sizeof routine == sizeof symbol);
    std::memcpy(&routine, &symbol, sizeof routine);
    return routine;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr) return 0;
    return dlclose(module) == 0 ? 1 : 0;
}

}  // extern "C"
