// The producers' road: the rasters that pnmtops, Pillow, ImageMagick and
// Ghostscript's eps2write write, which the module does not read, read by
// the producers' reader (zveps_producers) from the PostScript the kernel
// shows under the file's name, and streamed into the same outputs as a
// load through the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "eps_diagnosis.h"
#include "failure.h"
#include "image_output.h"
#include "load_settings.h"

namespace zveps {

// What the producers' reader makes of a file's PostScript.
struct ProducersLook {
    enum class Answer {
        NotRecognised,  // no raster of a form it knows: the module's reasons stand
        Readable,       // recognised, and the start of its samples decodes
        Refused,        // recognised, but not loaded: failure says why
    };
    Answer answer = Answer::NotRecognised;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;  // bits a sample times the components
    uint32_t imageSize = 0;    // the rows' bytes as stored, up to 2^32 - 1
    int32_t layout = 0;        // ZVEPS_LAYOUT_GREY, _RGB or _CMYK
    std::string form;          // "image, operands in earlier statements, samples by ..."
    std::string samplesBy;     // the form's last part: "readhexstring", "currentfile through ..."
    bool hexText = false;      // its samples are hex text that a readhexstring procedure reads
    std::optional<Diagnosis> why;  // for Refused: what stops it, and the way forward
    Failure failure;               // for Refused: the error line's file, reason and status
};

// True when the producers' road may be tried on file: its PostScript is
// what the kernel shows under its name, a file without the binary header or
// a section shown with --postscript.
bool producersMayRead(const Examined& file);

// How far the producers' reader may read a program while it looks for its
// raster. Where the module identified a raster, the one this road would
// take instead (the same statement read through a filter, or the real one
// the module misread) stands before the module's samples; past them, and
// the lines a procedure's call reads after it, the reader would only read
// samples as tokens, to the end of what may be a very large file. It may be
// set while a look runs on another thread.
class LookBound {
public:
    // Room past the module's samples for the parameter lines and
    // procedures that a program reads or defines after the statement the
    // module took for its raster.
    static constexpr int64_t kRoomPastSamples = int64_t{64} * 1024;

    void endAfterSamplesAt(int64_t samplesAt) {
        end_.store(samplesAt + kRoomPastSamples, std::memory_order_relaxed);
    }
    int64_t end() const { return end_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> end_{std::numeric_limits<int64_t>::max()};
};

// Recognises file's raster and decodes its first rows, as info does before
// it calls a file readable. Under the kernel's pixel limit; a program that
// bound cuts before its raster is NotRecognised.
ProducersLook lookWithProducers(const Examined& file, const LookBound* bound = nullptr);

// Whether a raster the module identified is the producers' road's: that
// road reads its start, and either the program's samples are not the plain
// hex text the module reads (a decoding filter, binary samples), so that
// what the module took for them is other text, or they are, and the
// module's start on them (moduleStart, its probe's status) fails for
// another reason than text that ends early (a depth it lacks). Where both
// read the same text and it is short, the module's reason stands. look is
// what lookWithProducers gave.
bool producersTakeOver(const ProducersLook& look, int32_t moduleStart);

// The outcome of a load by the producers' road.
enum class ProducersLoad { NotRecognised, Loaded, Failed };

// Loads file's raster into output: rows top first, each sample at 8 bits,
// its Decode applied. look is filled as for lookWithProducers.
ProducersLoad loadWithProducers(const Examined& file, const LoadSettings& settings,
                                PictureOutput& output, ProducersLook& look, Failure& failure);

// The SectionReader of eps_diagnosis.h: "12 x 8, 8 bits; image, ..." for
// a section the producers' road reads.
std::optional<std::string> producersSectionRoad(const Examined& shown);

// "PostScript raster 12 x 8, 8 bits by the producers' road (image, ...)".
std::string producersRoadOf(const ProducersLook& look);

}  // namespace zveps
