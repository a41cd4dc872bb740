// zvepsLoadFile and zvepsLoadRows: a file the module reads, loaded into an
// image file or into the caller's rows.
#include <optional>

#include <zvfeps/zveps.h>

#include "guarded.h"
#include "host_state.h"
#include "image_output.h"
#include "input_file.h"
#include "load_into_file.h"
#include "postscript_section.h"
#include "producers_road.h"
#include "result_record.h"
#include "spooled_input.h"

namespace zveps {

namespace {

ZvepsResult* loadWith(ZvepsHost* host, const std::string& input, const std::string& output,
                      const ZvepsOptions& options, const ZvepsRowSink* sink) {
    ResultFacts result{input, output};
    if (host == nullptr) return result.failed({input, "no module bound: zvepsOpen failed"});
    const std::optional<FileFormat> format = formatOfOption(options.format, output);
    if (sink == nullptr && !format && output != "-" && !writtenDirectly(output)) {
        return result.failed({output, "cannot tell the format of " + output +
                                          " (name it .png, .pbm, .pgm, .ppm or .pam, or give "
                                          "a format)"});
    }
    if (sink == nullptr) {
        const InputFiles inputs({input});
        if (const std::string* same = inputs.inputAt(output)) {
            return result.failed(
                {output, "is the same file as the input " + *same + ", so nothing was written"});
        }
    }
    SpooledInput spool;
    std::string path;
    std::string error;
    if (!prepareInput(input, spool, path, error)) {
        return result.failed({displayName(input, "standard input"), error});
    }
    // Every binary-header file is loaded through its preview; previewOnly
    // says that this is what the caller wants, and so refuses any other file
    // rather than hand back the pixels of a PostScript raster in its place.
    // A file that cannot be opened is left to the load, which says so.
    const HeaderProbe probe = options.previewOnly != 0 ? probeBinaryHeader(path) : HeaderProbe{};
    if (probe.opened && !probe.header) {
        return result.failed({displayName(input, "standard input"),
                              "no binary header, so no TIFF or WMF preview to load"});
    }
    std::optional<PostScriptSection> section;
    const bool shown = options.postScript != 0 && showPostScript(section, path);
    LoadSettings settings = settingsOf(options);
    settings.format = format;
    settings.sectionShown = shown;
    // The caller's rows come from a picture held whole unless asked for as
    // the loader reads them.
    settings.streamRaster = sink == nullptr || options.streamRows != 0;
    const std::unique_ptr<PictureOutput> target =
        sink != nullptr ? rowsOutput(*sink, options.greyRows != 0) : fileOutput(output, settings);
    LoadSummary loaded;
    Failure failure;
    if (!loadInto(Examined{host->module, path, shown, producersSectionRoad,
                           sink != nullptr ? std::string() : output, path != input},
                  settings, *target, loaded, failure)) {
        // A spooled input is named as given, not by its spool file.
        if (failure.file == path && path != input) {
            failure.file = displayName(input, "standard input");
        }
        return result.failed(failure);
    }
    result.loaded = loaded;
    result.fromSection = shown;
    return result.done();
}

}  // namespace

}  // namespace zveps

extern "C" {

ZvepsResult* zvepsLoadFile(ZvepsHost* host, const char* input, const char* output,
                           const ZvepsOptions* options) {
    return zveps::guarded<ZvepsResult*>(nullptr, [&] {
        return zveps::loadWith(host, input != nullptr ? input : "", output != nullptr ? output : "",
                               zveps::effectiveOptions(options), nullptr);
    });
}

ZvepsResult* zvepsLoadRows(ZvepsHost* host, const char* input, const ZvepsOptions* options,
                           const ZvepsRowSink* sink) {
    static constexpr ZvepsRowSink kNoRows{};
    return zveps::guarded<ZvepsResult*>(nullptr, [&] {
        return zveps::loadWith(host, input != nullptr ? input : "", {},
                               zveps::effectiveOptions(options), sink != nullptr ? sink : &kNoRows);
    });
}

}  // extern "C"
