// The module bound for a host, and the options of a call made whole.
#include <dlfcn.h>

#include <memory>
#include <string>

#include <zvfeps/zvcore.h>
#include <zvfeps/zveps.h>

#include "guarded.h"
#include "host_state.h"
#include "record_block.h"

namespace zveps {

namespace {

// The directory of libzveps itself, with its trailing separator: the
// install tree keeps the module files beside it.
std::string libraryDirectory() {
    Dl_info where{};
    // The address of a function in this library leads dladdr to the file it was loaded from. A
    // path of /opt/x/lib.so gives /opt/x/, and one without a slash gives an empty string.
    if (dladdr(reinterpret_cast<void*>(&zvepsOpen), &where) == 0 || where.dli_fname == nullptr) {
        return {};
    }
    const std::string path = where.dli_fname;
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

ZvepsOptions effectiveOptions(const ZvepsOptions* given) {
    ZvepsOptions options = given != nullptr ? *given : ZvepsOptions{};
    if (options.readBuffer == 0) options.readBuffer = ZVEPS_DEFAULT_READ_BUFFER;
    // Zero makes no call, so the limit already in force stays.
    if (options.maxPixels != 0) coreSetPixelLimit(options.maxPixels);
    return options;
}

}  // namespace zveps

extern "C" {

ZvepsHost* zvepsOpen(const char* moduleDirectory, char** error) {
    // Cleared first, so a throw further down leaves a null result with a null message, not a stale
    // pointer.
    if (error != nullptr) *error = nullptr;
    return zveps::guarded<ZvepsHost*>(nullptr, [&]() -> ZvepsHost* {
        std::string dir =
            moduleDirectory != nullptr ? std::string(moduleDirectory) : zveps::libraryDirectory();
        // An empty directory stays empty; adding the slash would turn it into the root.
        if (!dir.empty() && dir.back() != '/') dir += '/';
        auto host = std::make_unique<ZvepsHost>();
        std::string why;
        if (!zveps::bindModule(host->module, why, dir)) {
            if (error != nullptr) {
                *error = zveps::copyText(host->module.path + ": cannot load the module: " + why);
            }
            return nullptr;
        }
        // Until here the unique_ptr frees the host on a failed bind or a throw; from here the
        // caller owns it and hands it to zvepsClose.
        return host.release();
    });
}

void zvepsClose(ZvepsHost* host) {
    if (host == nullptr) return;
    // The binding lives inside the host, so it is undone before the delete.
    zveps::unbindModule(host->module);
    delete host;
}

const char* zvepsModulePath(const ZvepsHost* host) {
    // The pointer is into the host's own string and dies with the host.
    return host != nullptr ? host->module.path.c_str() : nullptr;
}

}  // extern "C"
