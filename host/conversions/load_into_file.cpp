#include "load_into_file.h"

#include <memory>
#include <vector>

#include "console.h"
#include "eps_diagnosis.h"
#include "identify_file.h"
#include "image_output.h"
#include "input_file.h"
#include "loaded_image.h"
#include "output_file.h"
#include "status_text.h"
#include "streamed_load.h"

namespace zveps {

namespace {

// Writes a held image to output in format, as a streamed load writes one.
bool writeImage(const LoadedImage& image, FileFormat format, const std::string& output, bool plain,
                Failure& failure) {
    const std::string outputName = displayName(output, "standard output");
    const ImageShape& shape = image.shape();
    OutputFile out;
    const std::unique_ptr<ImageWriter> writer =
        openOutput(out, output, format, shape, plain, failure);
    if (writer == nullptr) return false;
    std::vector<uint8_t> row(static_cast<std::size_t>(shape.width) *
                             static_cast<std::size_t>(samplesPerPixel(shape.layout)));
    for (int32_t y = 0; y < shape.height; ++y) {
        image.rowSamples(y, row.data());
        if (!writer->writeRow(row.data())) {
            failure = {outputName, writer->error()};
            return false;
        }
    }
    return finishOutput(*writer, out, output, failure);
}

bool loadStamped(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                 std::optional<FileFormat> format, const std::string& output, bool plain,
                 bool showProgress, LoadSummary& summary, Failure& failure) {
    FileInfo info{};
    const int32_t status = identifyFile(module, path, info);
    if (status != ZvStatusOk) {
        failure = {path, explainStatus(module, path, status, nullptr)};
        return false;
    }
    summary = {info.width, info.height, info.bitsPerPixel, info.format};
    if (info.format == EpsFormatRaster) {
        Progress progress(path, info.height, "rows");
        const bool done = streamIntoFile(module, path, readBufferSize, info, format, output, plain,
                                         showProgress ? &progress : nullptr, failure);
        progress.finish();
        return done;
    }
    LoadedImage image;
    if (!image.load(module, path, info, readBufferSize, showProgress, failure)) return false;
    const ImageShape& shape = image.shape();
    summary = {shape.width, shape.height, image.info().bitsPerPixel, info.format};
    return writeImage(image, format.value_or(naturalFormat(shape.layout)), output, plain, failure);
}

}  // namespace

bool loadIntoFile(const ModuleBinding& module, const std::string& path, uint32_t readBufferSize,
                  std::optional<FileFormat> format, const std::string& output, bool plain,
                  bool showProgress, LoadSummary& summary, Failure& failure) {
    const FileStamp stamp = stampOf(path);
    const bool done = loadStamped(module, path, readBufferSize, format, output, plain, showProgress,
                                  summary, failure);
    // A file rewritten while it was read fails in ways that say nothing of
    // it: rows out of order, data that ends early.
    if (!done && failure.file == path && changedSince(stamp, path)) {
        failure.reason = "changed while it was read (" + failure.reason + ")";
    }
    return done;
}

}  // namespace zveps
