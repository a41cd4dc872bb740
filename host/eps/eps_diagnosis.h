// Why a file that looks like EPS is not read, and what to do about it, from
// the host's own look at the file. The module's answer is only a status: 0
// from fltInfo for every file it does not read, a PNG and a drawing alike.
// The host reads the file itself to say which of the things the module does
// not read stands in it (reasons.h), and names the way forward (hints.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>

#include "hints.h"
#include "module_binding.h"
#include "preview_info.h"

namespace zveps {

struct Diagnosis {
    int32_t code = 0;         // ZVEPS_REASON_...
    std::string reason;       // what in the file keeps the module from reading it
    std::vector<Hint> hints;  // the ways forward; none when there is none
    std::string hint() const { return hintText(hints); }
};

struct Examined;

// A road of the host's own for PostScript that the module does not read:
// given a binary-header file's PostScript section shown as the file, the
// words of the raster it reads there ("12 x 8, 8 bits; image, ..."), or
// none.
using SectionReader = std::optional<std::string> (*)(const Examined& shown);

// The file looked at: the module, the name it opens, whether its
// PostScript section is what the kernel shows under that name, and the
// host's own road for a section the module gives no raster of.
struct Examined {
    const ModuleBinding& module;
    const std::string& path;
    bool sectionShown = false;
    SectionReader sectionReader = nullptr;
    // The output a load writes, which a hint's command writes too; empty
    // for info, whose hints name outputs that do not exist yet.
    std::string output = {};
    // Read from standard input or a FIFO through a spool file: no command
    // can name what it read, so no hint names one.
    bool spooled = false;
};

// Why fltInfo answered 0 (identified null), or fltLoad answered status after
// fltInfo described the file as identified. Empty when the file does not
// look like EPS, or when the host sees nothing to add to the status.
std::optional<Diagnosis> diagnoseFile(const Examined& file, int32_t status,
                                      const FileInfo* identified);

// The ways forward of a file that is not read, as commands that work as
// printed: none for a spooled input, which no command can name.
std::vector<Hint> hintsFor(const Examined& file);

// The reason part of the one error line: the status in words with, for a
// diagnosed file, why and what to do ("... (status 0); render it ...").
std::string explainStatus(int32_t status, const std::string& path,
                          const std::optional<Diagnosis>& diagnosis);

// The reason of a failed fltLoad of a file which fltInfo described as
// identified: the diagnosis where there is one, else the status with the
// size or depth the loader refused, or the read buffer that memory ran out for.
std::string explainLoadFailure(const Examined& file, int32_t status, const FileInfo& identified,
                               uint32_t readBufferSize);

// What the PostScript section of a binary-header file holds, as the module
// sees it when the section is shown as a file of its own.
struct SectionRaster {
    int32_t status = 0;            // fltInfo's answer on the section
    FileInfo info{};               // its description when status is 1
    std::optional<Diagnosis> why;  // why not, when status is not 1
};
SectionRaster sectionRaster(const Examined& file, const BinaryHeader& header);

// "TIFF preview 120 x 75, 1 bit", "PostScript raster 100 x 50, 8 bits": the
// road a load of a file of that format takes, for a note.
std::string roadOf(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel);
inline std::string roadOf(const FileInfo& info) {
    return roadOf(info.format, info.width, info.height, info.bitsPerPixel);
}

}  // namespace zveps
