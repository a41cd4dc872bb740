// What info says of one file, as the facts of a ZvepsInfo and as the text
// block and JSON object zveps prints: both faces read them from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zvfeps/host_records.h>

#include "eps_diagnosis.h"
#include "module_binding.h"
#include "preview_info.h"
#include "producers_road.h"

namespace zveps {

struct InfoFacts {
    std::string file;       // as given
    std::string shownName;  // as an error line names it
    bool readable = false;
    bool moduleAsked = false;
    int32_t status = 0;
    FileInfo info{};
    std::string compression;
    std::string road;  // "module", "preview" or "producers", for a readable file
    std::string form;  // the producers' form

    // A file read through its preview.
    std::optional<BinaryHeader> header;
    Section section{0, 0};
    std::optional<BoundingBox> box;
    std::optional<PreviewScale> scale;
    std::optional<SectionRaster> postScript;
    std::string postScriptReason;
    std::string postScriptRoad;  // "module" or "producers" when the section holds a raster
    std::optional<ProducersLook> postScriptProducers;

    // A file that is not readable.
    std::string error;
    std::optional<Diagnosis> why;

    std::string json;
    std::string text;
};

// Describes operand ("-": standard input, spooled first); module null when
// no module could be bound, with moduleError the reason.
InfoFacts describeFile(const ModuleBinding* module, const std::string& moduleError,
                       const std::string& operand, bool postScript, uint32_t readBuffer);

// The JSON object of a file the module was never asked about.
std::string failureJson(const std::string& file, const std::string& error);

}  // namespace zveps
