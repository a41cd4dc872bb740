// fltInfo on a file named by path, opened through the kernel as the host
// library opens it.
#pragma once

#include <cstdint>
#include <string>

#include <zvfeps/host_records.h>

#include "module_binding.h"

namespace zveps {

// Opens path through the kernel and asks fltInfo to describe it. Gives
// fltInfo's status, or ZvStatusNotOpened when the kernel cannot open it.
// samplesAt, when given, receives where fltInfo left the file after it
// found a PostScript raster (the first byte of its sample text), else -1:
// asking again would read the whole prologue once more.
int32_t identifyFile(const ModuleBinding& module, const std::string& path, FileInfo& info,
                     int64_t* samplesAt = nullptr);

}  // namespace zveps
