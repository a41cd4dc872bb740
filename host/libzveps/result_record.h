// A ZvepsResult as the calls build it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <zvfeps/zveps.h>

#include "failure.h"
#include "image_io.h"
#include "load_into_file.h"
#include "load_settings.h"

namespace zveps {

struct ResultFacts {
    ResultFacts(std::string in, std::string out) : input(std::move(in)), output(std::move(out)) {}
    std::string input;
    std::string output;
    std::optional<LoadSummary> loaded;
    bool fromSection = false;

    // The record of a call that ended with failure, or that was done.
    ZvepsResult* failed(const Failure& failure) const;
    ZvepsResult* done() const;
};

// The settings a call's options give.
LoadSettings settingsOf(const ZvepsOptions& options);

// The format options.format names; none for ZVEPS_FILE_BY_NAME, where the
// output's name chooses (none for "-" and devices either).
std::optional<FileFormat> formatOfOption(int32_t format, const std::string& output);

}  // namespace zveps
