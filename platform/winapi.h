// The Windows calls the module makes. On Windows they are the system's own;
// on Linux this project's small stand-ins in platform/ take their place, with
// the same names and the behaviour the module relies on.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HMODULE = void*;
using HINSTANCE = void*;
using LPVOID = void*;
using FARPROC = void (*)();

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000
#define WINAPI ZVAPI

#include <zvfeps/zv_abi.h>

extern "C" {
// "%u", "%d" and a doubled percent sign are the conversions supported.
// Writes at most 1024 bytes, terminator included, and returns the length.
int wsprintfA(char* out, const char* format, ...);
int lstrlenA(const char* text);
char* lstrcpyA(char* to, const char* from);
// A plain byte comparison.
int lstrcmpA(const char* a, const char* b);

DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size);
UINT SetErrorMode(UINT mode);
HMODULE LoadLibraryA(const char* path);
// A module the process has loaded already, by its file name, without a
// reference of its own; null when none is.
HMODULE GetModuleHandleA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
}
#endif
