// Linux stand-ins for the Windows text and module calls.
#include "winapi.h"

#include <dlfcn.h>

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

int lstrlenA(const char* text) {
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

char* lstrcpyA(char* to, const char* from) { return std::strcpy(to, from); }

int lstrcmpA(const char* a, const char* b) { return std::strcmp(a, b); }

DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size) {
    if (size == 0) return 0;
    Dl_info info{};
    // A module handle on Linux is any address inside the module.
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fname == nullptr) {
        path[0] = '\0';
        return 0;
    }
    const std::size_t length = std::strlen(info.dli_fname);
    if (length >= size) {
        // The system truncates and terminates; the caller sees the full size.
        std::memcpy(path, info.dli_fname, size - 1);
        path[size - 1] = '\0';
        return size;
    }
    std::memcpy(path, info.dli_fname, length + 1);
    return static_cast<DWORD>(length);
}

UINT SetErrorMode(UINT mode) {
    // Linux shows no error boxes; the mode is kept only so it can be given back.
    static thread_local UINT current = 0;
    const UINT previous = current;
    current = mode;
    return previous;
}

HMODULE LoadLibraryA(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

FARPROC GetProcAddress(HMODULE module, const char* name) {
    void* symbol = dlsym(module, name);
    FARPROC routine = nullptr;
    static_assert(sizeof routine == sizeof symbol);
    std::memcpy(&routine, &symbol, sizeof routine);
    return routine;
}

BOOL FreeLibrary(HMODULE module) { return dlclose(module) == 0 ? 1 : 0; }

}  // extern "C"
