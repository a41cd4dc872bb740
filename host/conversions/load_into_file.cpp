#include "load_into_file.h"

#include <vector>

#include "file_examination.h"
#include "input_file.h"
#include "loaded_image.h"
#include "producers_road.h"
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

// The producers' road, where the module has no raster to give: a load
// done or failed there, or NotRecognised for the module's reason to stand.
ProducersLoad byProducers(const Examined& file, const LoadSettings& settings, PictureOutput& output,
                          LoadSummary& summary, Failure& failure) {
    if (!producersMayRead(file)) return ProducersLoad::NotRecognised;
    ProducersLook look;
    const ProducersLoad done = loadWithProducers(file, settings, output, look, failure);
    if (done == ProducersLoad::Loaded) {
        summary = {look.width,      look.height, look.bitsPerPixel,    EpsFormatRaster,
                   Road::Producers, look.form,   producersRoadOf(look)};
    }
    return done;
}

bool loadStamped(const Examined& file, const LoadSettings& settings, PictureOutput& output,
                 LoadSummary& summary, Failure& failure) {
    const Examination seen = examineFile(file, settings.readBuffer, Readings::OneAtATime);
    const FileInfo& info = seen.info;
    const int32_t status = seen.status;
    if (status != ZvStatusOk) {
        if (status == ZvStatusNotRecognised) {
            const ProducersLoad done = byProducers(file, settings, output, summary, failure);
            if (done != ProducersLoad::NotRecognised) return done == ProducersLoad::Loaded;
        }
        failure = {file.path, explainStatus(status, file.path, diagnoseFile(file, status, nullptr)),
                   status};
        return false;
    }
    // The statement reader may take a raster's statement where the program
    // has none (a filter's hex digits read as operands): such a raster is
    // the producers' road's when that road reads it.
    if (info.format == EpsFormatRaster && seen.producers &&
        producersTakeOver(*seen.producers, seen.probe.status)) {
        const ProducersLoad done = byProducers(file, settings, output, summary, failure);
        if (done != ProducersLoad::NotRecognised) return done == ProducersLoad::Loaded;
    }
    const Road road = info.format == EpsFormatRaster ? Road::Module : Road::Preview;
    summary = {info.width, info.height, info.bitsPerPixel, info.format, road, {}, roadOf(info)};
    if (info.format == EpsFormatRaster && settings.streamRaster) {
        return streamInto(file, info, settings, output, failure);
    }
    LoadedImage image;
    if (!image.load(file, info, settings, failure)) return false;
    const ImageShape& shape = image.shape();
    summary.width = shape.width;
    summary.height = shape.height;
    summary.bitsPerPixel = image.info().bitsPerPixel;
    summary.words = roadOf(info.format, shape.width, shape.height, summary.bitsPerPixel);
    return writeImage(image, output, failure);
}

}  // namespace

const char* roadName(Road road) {
    switch (road) {
        case Road::Module:
            return "module";
        case Road::Preview:
            return "preview";
        case Road::Producers:
            return "producers";
    }
    return "module";
}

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
