/* Calling convention and export markers shared by the module, the kernel,
 * the sibling filters and every host that calls them. Plain C so that a host
 * written in C can include it. */
#ifndef ZV_ABI_H
#define ZV_ABI_H

/* Every export, host callback, kernel service and exchangeable file routine
 * uses the standard calling convention, in which the called function removes
 * its arguments. x86_64 has a single convention, so the marker is empty there. */
#if defined(__i386__) || defined(_M_IX86)
#if defined(_WIN32)
#define ZVAPI __stdcall
#else
#define ZVAPI __attribute__((stdcall))
#endif
#else
#define ZVAPI
#endif

#if defined(_WIN32)
#define ZV_EXPORT __declspec(dllexport)
#define ZV_IMPORT __declspec(dllimport)
#else
#define ZV_EXPORT __attribute__((visibility("default")))
#define ZV_IMPORT
#endif

#ifdef __cplusplus
#define ZV_EXTERN_C extern "C"
#define ZV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZV_EXTERN_C
#define ZV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
