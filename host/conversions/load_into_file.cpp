#include "load_into_file.h"

#include <vector>

#include "identify_file.h"
#include "input_file.h"
#include "loaded_image.h"
#include "streamed_load.h"

namespace zveps {

namespace {

// Writes a held image to output, as a streamed load writes one.
bool writeImage(const LoadedImage& image, PictureOutput& output, Failure& failure) {
    const ImageShape& shape = image.shape();
    ImageWriter* writer =
        output.open(shape, image.info().bitsPerPixel, image.info().format, failure);
    if (writer == nullptr) return false;
    std::vector<uint8_t> row(static_cast<std::size_t>(shape.width) *
                             static_cast<std::size_t>(samplesPerPixel(shape.layout)));
    for (int32_t y = 0; y < shape.height; ++y) {
        image.rowSamples(y, row.data());
        if (!writer->writeRow(row.data())) {
            failure = {output.name(), writer->error()};
            return false;
        }
    }
    return output.finish(failure);
}

bool loadStamped(const Examined& file, const LoadSettings& settings, PictureOutput& output,
                 LoadSummary& summary, Failure& failure) {
    FileInfo info{};
    const int32_t status = identifyFile(file.module, file.path, info);
    if (status != ZvStatusOk) {
        failure = {file.path, explainStatus(status, file.path, diagnoseFile(file, status, nullptr)),
                   status};
        return false;
    }
    summary = {info.width, info.height, info.bitsPerPixel, info.format};
    if (info.format == EpsFormatRaster && settings.streamRaster) {
        return streamInto(file, info, settings, output, failure);
    }
    LoadedImage image;
    if (!image.load(file, info, settings, failure)) return false;
    const ImageShape& shape = image.shape();
    summary = {shape.width, shape.height, image.info().bitsPerPixel, info.format};
    return writeImage(image, output, failure);
}

}  // namespace

bool loadInto(const Examined& file, const LoadSettings& settings, PictureOutput& output,
              LoadSummary& summary, Failure& failure) {
    const FileStamp stamp = stampOf(file.path);
    const bool done = loadStamped(file, settings, output, summary, failure);
    // A file rewritten while it was read fails in ways that say nothing of
    // it: rows out of order, data that ends early.
    if (!done && failure.file == file.path && changedSince(stamp, file.path)) {
        failure.reason = "changed while it was read (" + failure.reason + ")";
    }
    return done;
}

}  // namespace zveps
