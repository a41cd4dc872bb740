#include "tiff_binding.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace zv::tiff {

namespace {

#if defined(_WIN32)
constexpr Libtiff linkedTable() {
    Libtiff table;
#define ZV_LIBTIFF_LINKED(name) table.name = &::TIFF##name;
    ZV_LIBTIFF_ENTRIES(ZV_LIBTIFF_LINKED)
#undef ZV_LIBTIFF_LINKED
    return table;
}

const Libtiff kLinked = linkedTable();
#else
// Set once by bindOnce and never changed after; a library without every
// entry point is not used at all.
Libtiff bound;
void* library = nullptr;
const Libtiff* table = nullptr;
pthread_once_t bindingOnce = PTHREAD_ONCE_INIT;

template <typename Entry>
bool take(Entry& entry, const char* name) {
    void* address = dlsym(library, name);
    entry = reinterpret_cast<Entry>(address);
    return address != nullptr;
}

void bindOnce() {
    // The soname the build linked against, so that the same major version
    // of the library, with the same records, is loaded.
    library = dlopen(ZV_LIBTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    bool complete = true;
#define ZV_LIBTIFF_TAKE(name) complete = take(bound.name, "TIFF" #name) && complete;
    ZV_LIBTIFF_ENTRIES(ZV_LIBTIFF_TAKE)
#undef ZV_LIBTIFF_TAKE
    if (!complete) {
        dlclose(library);
        library = nullptr;
        return;
    }
    table = &bound;
}

// The filter is unloaded only when no call into it runs, so no reader can
// hold the table while the library goes.
__attribute__((destructor)) void unbind() {
    if (library != nullptr) dlclose(library);
    library = nullptr;
    table = nullptr;
}
#endif

}  // namespace

const Libtiff* libtiff() {
#if defined(_WIN32)
    return &kLinked;
#else
    // pthread_once, not a guarded static, which would tie the filter to the
    // C++ library's exception support; a failed first binding stays failed.
    pthread_once(&bindingOnce, bindOnce);
    return table;
#endif
}

}  // namespace zv::tiff
