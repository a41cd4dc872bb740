// A file the module reads, loaded by fltLoad into a picture output: an
// image file, or the caller's rows. The one place where a load picks its
// road.
#pragma once

#include <cstdint>
#include <string>

#include "eps_diagnosis.h"
#include "failure.h"
#include "image_output.h"
#include "load_settings.h"

namespace zveps {

// Which reader a load's rows came from.
enum class Road {
    Module,     // the module's loader, of a PostScript raster
    Preview,    // a sibling filter, of a binary-header file's preview
    Producers,  // the producers' reader (producers_road.h)
};

// "module", "preview" or "producers": info's and a result's word for it.
const char* roadName(Road road);

// What a load loaded.
struct LoadSummary {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t format = 0;  // 16 a PostScript raster, 63 and 64 a preview
    Road road = Road::Module;
    std::string form;   // the producers' form; empty for the other roads
    std::string words;  // "TIFF preview 120 x 75, 1 bit", for a note
};

// Identifies and loads file into output. A PostScript raster is streamed
// (streamed_load.h). A preview, whose sibling may deliver its rows in any
// order, is loaded into a kernel bitmap first. PostScript that the module
// does not read, or whose samples it cannot start on, goes to the
// producers' road; one that road does not recognise keeps the module's
// reason. A failure names the file when the load failed and the output
// when the writing did.
bool loadInto(const Examined& file, const LoadSettings& settings, PictureOutput& output,
              LoadSummary& summary, Failure& failure);

}  // namespace zveps
