/*
 * Loads the shared libpng on demand and fills a table of pointers to its routines. pngLibrary
 * opens the library, bindAll looks up each routine by name, and the table is handed out only when
 * all of them were found. Until then each call tries again; afterwards each call returns the same
 * table. A mutex covers the check and the load together, so two threads cannot fill the table at
 * once.
 */
#include "png_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zveps {

namespace {

// The shared libpng of the headers compiled against.
static_assert(PNG_LIBPNG_VER_SONUM == 16 && PNG_LIBPNG_VER_DLLNUM == 16,
              "kLibraryName names the libpng of these headers");
constexpr const char* kLibraryName = "libpng16.so.16";

template <typename Routine>
bool bind(void* library, const char* name, Routine& routine) {
    // dlsym returns an untyped address and the cast accepts whatever the field's type is, so a
    // name paired with the wrong field in bindAll would still compile.
    routine = reinterpret_cast<Routine>(dlsym(library, name));
    return routine != nullptr;
}

bool bindAll(void* library, PngLibrary& png) {
    return bind(library, "png_create_read_struct", png.createReadStruct) &&
           bind(library, "png_create_write_struct", png.createWriteStruct) &&
           bind(library, "png_create_info_struct", png.createInfoStruct) &&
           bind(library, "png_destroy_read_struct", png.destroyReadStruct) &&
           bind(library, "png_destroy_write_struct", png.destroyWriteStruct) &&
           bind(library, "png_get_error_ptr", png.getErrorPtr) &&
           bind(library, "png_longjmp", png.longjmp) &&
           bind(library, "png_set_longjmp_fn", png.setLongjmpFn) &&
           bind(library, "png_init_io", png.initIo) &&
           bind(library, "png_set_sig_bytes", png.setSigBytes) &&
           bind(library, "png_set_user_limits", png.setUserLimits) &&
           bind(library, "png_read_info", png.readInfo) &&
           bind(library, "png_set_expand", png.setExpand) &&
           bind(library, "png_set_scale_16", png.setScale16) &&
           bind(library, "png_set_interlace_handling", png.setInterlaceHandling) &&
           bind(library, "png_read_update_info", png.readUpdateInfo) &&
           bind(library, "png_read_image", png.readImage) &&
           bind(library, "png_read_row", png.readRow) &&
           bind(library, "png_get_image_width", png.getImageWidth) &&
           bind(library, "png_get_image_height", png.getImageHeight) &&
           bind(library, "png_get_channels", png.getChannels) &&
           bind(library, "png_get_rowbytes", png.getRowbytes) &&
           bind(library, "png_set_IHDR", png.setIhdr) &&
           bind(library, "png_write_info", png.writeInfo) &&
           bind(library, "png_write_row", png.writeRow) &&
           bind(library, "png_write_end", png.writeEnd);
}

// The words of a library that cannot be loaded: the loader's own, and when
// it found no room to map the library, that memory ran out.
std::string loadFailure(const char* loader) {
    std::string words = loader != nullptr ? loader : "not found";
    // These are words of the glibc loader; a message that lacks them is passed on as it stands.
    if (words.find("failed to map segment") != std::string::npos) {
        return "no memory to map it (" + words + ")";
    }
    return words;
}

}  // namespace

const PngLibrary* pngLibrary(std::string* why) {
    static std::mutex lock;
    // Loaded for good: the routines stay in use until the process ends.
    static PngLibrary png{};
    static const PngLibrary* loaded = nullptr;
    const std::lock_guard<std::mutex> hold(lock);
    if (loaded != nullptr) return loaded;
    // RTLD_NOW resolves the library's own symbols here, so a broken one fails now and not in the
    // middle of a picture. RTLD_LOCAL keeps its names out of the global scope.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (why != nullptr) *why = loadFailure(dlerror());
        return nullptr;
    }
    if (!bindAll(library, png)) {
        if (why != nullptr) *why = std::string("a routine is missing from ") + kLibraryName;
        // Pointers bound before the missing one now lead nowhere, but loaded is still null, so no
        // caller sees them and the next attempt starts over.
        dlclose(library);
        return nullptr;
    }
    loaded = &png;
    return loaded;
}

}  // namespace zveps
