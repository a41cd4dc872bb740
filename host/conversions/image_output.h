// The one opening and the one finishing of a loaded picture's output file,
// shared by the held and the streamed load.
#pragma once

#include <memory>
#include <string>

#include "failure.h"
#include "image_io.h"
#include "output_file.h"

namespace zveps {

// Creates output ("-": standard output) under its temporary name and a
// writer of format on it. Null, with failure set, when either cannot be made.
std::unique_ptr<ImageWriter> openOutput(OutputFile& out, const std::string& output,
                                        FileFormat format, const ImageShape& shape, bool plain,
                                        Failure& failure);

// Ends the picture and moves the finished file into place. False, with
// failure set, when either fails.
bool finishOutput(ImageWriter& writer, OutputFile& out, const std::string& output,
                  Failure& failure);

}  // namespace zveps
