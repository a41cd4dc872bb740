// The output formats by name at the library's boundary.
#include <optional>
#include <string>

#include <zvfeps/zveps.h>

#include "guarded.h"
#include "image_io.h"
#include "output_file.h"

namespace {

// Turns an optional format into the number a C caller sees. No format and a value outside the
// listed cases both end as ZVEPS_FILE_BY_NAME, so the caller can't tell them apart.
int32_t publicFormat(std::optional<zveps::FileFormat> format) {
    if (!format) return ZVEPS_FILE_BY_NAME;
    switch (*format) {
        case zveps::FileFormat::Png:
            return ZVEPS_FILE_PNG;
        case zveps::FileFormat::Pbm:
            return ZVEPS_FILE_PBM;
        case zveps::FileFormat::Pgm:
            return ZVEPS_FILE_PGM;
        case zveps::FileFormat::Ppm:
            return ZVEPS_FILE_PPM;
        case zveps::FileFormat::Pam:
            return ZVEPS_FILE_PAM;
    }
    return ZVEPS_FILE_BY_NAME;
}

}  // namespace

extern "C" {

int32_t zvepsFileFormatOfName(const char* name) {
    if (name == nullptr) return ZVEPS_FILE_BY_NAME;
    return zveps::guarded<int32_t>(ZVEPS_FILE_BY_NAME,
                                   [&] { return publicFormat(zveps::formatOfName(name)); });
}

int32_t zvepsFileFormatOfWord(const char* word) {
    if (word == nullptr) return ZVEPS_FILE_BY_NAME;
    return zveps::guarded<int32_t>(ZVEPS_FILE_BY_NAME, [&] {
        // Tested before the lookup because publicFormat has no case that gives ZVEPS_FILE_EPS. The
        // braces make this return an int32_t like the one below, as the lambda's deduced type
        // requires.
        if (std::string(word) == "eps") return int32_t{ZVEPS_FILE_EPS};
        return publicFormat(zveps::formatOfWord(word));
    });
}

int32_t zvepsWrittenDirectly(const char* path) {
    // A null path and a throw both give 0, the same answer as for a path that is not written
    // directly.
    if (path == nullptr) return 0;
    return zveps::guarded<int32_t>(0, [&] { return zveps::writtenDirectly(path) ? 1 : 0; });
}

}  // extern "C"
