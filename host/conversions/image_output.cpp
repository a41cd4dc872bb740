#include "image_output.h"

#include <cerrno>
#include <cstring>

namespace zveps {

// Creates output ("-": standard output) under its temporary name and a
// writer of format on it. Null, with failure set, when either cannot be made.
std::unique_ptr<ImageWriter> openOutput(OutputFile& out, const std::string& output,
                                        FileFormat format, const ImageShape& shape, bool plain,
                                        Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    std::string error;
    if (!out.create(output, error)) {
        failure = {outputName, error};
        return nullptr;
    }
    if (out.stream() == nullptr) {
        failure = {outputName, std::string("cannot create: ") + std::strerror(errno)};
        return nullptr;
    }
    std::unique_ptr<ImageWriter> writer =
        createImageWriter(format, out.stream(), shape, plain, error);
    if (writer == nullptr) failure = {outputName, error};
    return writer;
}

// Ends the picture and moves the finished file into place. False, with
// failure set, when either fails.
bool finishOutput(ImageWriter& writer, OutputFile& out, const std::string& output,
                  Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    std::string error;
    if (!writer.finish()) {
        failure = {outputName, writer.error()};
        return false;
    }
    if (!out.commit(error)) {
        failure = {outputName, error};
        return false;
    }
    return true;
}

}  // namespace zveps
