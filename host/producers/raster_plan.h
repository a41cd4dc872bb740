// What a recogniser found: the raster's geometry and the road its samples
// take out of the file, from where the lexer stopped.
#pragma once

#include <string>
#include <vector>

#include "postscript_lexer.h"
#include "sample_stages.h"

namespace zveps::producers {

// At most this many filters stand between the file and the samples; no
// producer chains more than two.
inline constexpr std::size_t kMaxDecoders = 4;

struct RasterPlan {
    Geometry geometry;
    std::vector<Decoder> decoders;  // from the file's bytes outwards; none: the bytes themselves
    // More than one: colorimage with a source per component, each read in
    // turn for one row of its own component.
    std::uint32_t sources = 1;
    // The DisplayImage program's level-1 colour packets, after the decoders.
    bool packets = false;
    bool packetRuns = false;
};

struct Recognition {
    Status status = Status::NotRecognised;
    std::string message;
    RasterPlan plan;
};

inline Recognition unsupported(std::string words) {
    Recognition r;
    r.status = Status::Unsupported;
    r.message = std::move(words);
    return r;
}

// The program read up to its first raster: the operand form, and from it
// the DisplayImage and inline image forms.
Recognition recogniseProgram(PostScriptLexer& lexer);

struct Definitions;
// After the name DisplayImage, whose definition the scan kept.
Recognition recogniseDisplayImage(PostScriptLexer& lexer, const Definitions& definitions);
// After the name BI of a page description.
Recognition recogniseInlineImage(PostScriptLexer& lexer);

// A Decode array's pairs: [0 1] as stored, [1 0] inverted; anything else
// is no Decode this reader carries.
bool decodeInversions(const std::vector<double>& decode, std::uint32_t components,
                      Geometry& geometry);
// A number that is a count of rows, columns, bits or components.
bool asCount(double value, std::uint32_t& count);

}  // namespace zveps::producers
