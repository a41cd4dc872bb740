// What the host reads of a file through the kernel, so that a file shown
// through PostScriptSection is looked at exactly as the module reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "module_binding.h"

namespace zveps {

// Bytes of PostScript looked at: prologues of the programs that write EPS
// take tens of kilobytes, and an image statement after four megabytes of
// program is not worth the wait of a failure message.
inline constexpr std::size_t kLookLimit = std::size_t{4} << 20;

// Up to limit bytes from offset of path; fewer where the file ends, none
// when it cannot be opened.
std::string kernelBytes(const std::string& path, int64_t offset, std::size_t limit);

// The file's size as the kernel sees it, or -1 when it cannot be opened.
int64_t kernelSize(const std::string& path);

// Where fltInfo leaves the file: the first byte of a raster's samples, or
// -1 when the module does not identify a PostScript raster in it.
int64_t samplesStart(const ModuleBinding& module, const std::string& path);

}  // namespace zveps
