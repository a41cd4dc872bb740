// The names the operand form knows: the operators it takes, the filters it
// reads through and the colour spaces it counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raster_plan.h"

namespace zveps::producers {

// The operators the scan knows; any other clears the window.
enum class Operator {
    Unknown,
    True,
    False,
    CurrentFile,
    Filter,
    String,
    Def,
    Bind,
    Exec,
    Image,
    ColorImage,
    ImageMask,
    SetColorSpace,
    BeginInline,
    DisplayImage,
};

// name's operator, or Unknown.
Operator operatorOf(std::string_view name);

// True, with decoder set, for a filter these producers write.
bool knownFilter(const std::string& name, Decoder& decoder);

// The components of a device colour space, or 0 for any other.
std::uint32_t spaceComponents(const std::string& name);

}  // namespace zveps::producers
