// Where a loaded picture's rows go, the one place that makes and finishes
// a load's output: an image file written by the output rules
// (output_file.h), or the caller's own rows.
#pragma once

#include <memory>
#include <string>

#include <zvfeps/zveps.h>

#include "failure.h"
#include "image_io.h"
#include "load_settings.h"
#include "output_file.h"

namespace zveps {

class PictureOutput {
public:
    virtual ~PictureOutput() = default;
    // A writer for a picture of shape, loaded at bitsPerPixel through road
    // format. Null, with failure set, when the output cannot be made.
    virtual ImageWriter* open(const ImageShape& shape, int32_t bitsPerPixel, int32_t format,
                              Failure& failure) = 0;
    // Ends the picture and puts it in place. False, with failure set.
    virtual bool finish(Failure& failure) = 0;
    // After a failure: completes what was written as far as its format
    // needs to open, when it is to be kept.
    virtual void abandon() {}
    // The output as an error line names it.
    virtual std::string name() const = 0;
};

// output ("-": standard output) in settings' format, or in the netpbm format
// the samples ask for; written under a temporary name and renamed into place.
std::unique_ptr<PictureOutput> fileOutput(const std::string& output, const LoadSettings& settings);

// The caller's sink: begin with the shape, then every row; with grey, rows
// of any layout are made grey first.
std::unique_ptr<PictureOutput> rowsOutput(const ZvepsRowSink& sink, bool grey);

// The library's sample layouts as zveps.h numbers them.
int32_t publicLayout(Layout layout);
Layout layoutOfPublic(int32_t layout);

}  // namespace zveps
