// Why the module does not read a file, each reason with its code
// (ZVEPS_REASON_... of zveps.h) and its words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module_binding.h"
#include "preview_info.h"
#include "ps_tokenizer.h"

namespace zveps {

struct Reason {
    int32_t code = 0;
    std::string words;
};

// The reason's name for a program: "filtered-samples"; null for none.
const char* reasonName(int32_t code);

// Why the module finds no raster in the PostScript program text; empty when
// the text does not look like PostScript, or nothing is seen.
std::optional<Reason> postScriptReason(std::string_view text);

// Where the samples come from, when that is not hexadecimal text after the
// operator's statement. With nearOnly, for a raster the module found, only
// a dictionary or the filters named just before the operator.
std::optional<Reason> sourceReason(const Look& look, bool nearOnly);

// Why neither preview of a binary-header file of size bytes is read.
Reason headerReason(const std::string& path, const BinaryHeader& header, int64_t size);

// After a raster load that ended early: the first byte of the sample text
// that is no hexadecimal digit, if binary samples are the cause.
std::optional<Reason> samplesReason(const ModuleBinding& module, const std::string& path);

// A raster depth the loader does not read.
std::optional<Reason> depthReason(int32_t bitsPerPixel);

}  // namespace zveps
