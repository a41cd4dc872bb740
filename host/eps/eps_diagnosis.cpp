/*
 * Turns the bare status of a failed fltInfo or fltLoad into a reason and commands to go on with.
 * diagnoseFile is the centre: a PostScript raster already identified goes to rasterFailure, while
 * for status 0 it reads the start of the file and tells a binary-header file from plain
 * PostScript. explainLoadFailure and explainStatus then word the result for the error line. An
 * empty diagnosis means there is nothing to add, and the status is worded without one.
 */
#include "eps_diagnosis.h"

#include <string_view>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/zveps.h>

#include "identify_file.h"
#include "kernel_peek.h"
#include "postscript_section.h"
#include "ps_tokenizer.h"
#include "reasons.h"
#include "status_text.h"

namespace zveps {

namespace {

// What every reason for a PostScript file the module answers 0 for begins
// with, in the error line.
constexpr std::string_view kNotRead = "an EPS file the module does not read: ";

std::vector<Hint> sectionHints(const Examined& file, const std::string& reader,
                               const std::string& road) {
    if (file.spooled) return {};
    return {sectionLoadHint(file.path, reader, road, file.output)};
}

Diagnosis withHints(const Reason& reason, std::vector<Hint> hints) {
    return Diagnosis{reason.code, reason.words, std::move(hints)};
}

// A raster the module identified whose load answered status.
std::optional<Diagnosis> rasterFailure(const Examined& file, int32_t status,
                                       const FileInfo& identified) {
    // A depth that depthReason has no words for falls through to the next test, which gives no
    // diagnosis for this status.
    if (status == ZvStatusUnsupported) {
        if (std::optional<Reason> why = depthReason(identified.bitsPerPixel)) {
            return withHints(*why, hintsFor(file));
        }
    }
    if (status != ZvStatusTruncated) return std::nullopt;
    // What stands in the program's text is asked first; the samples are looked at only when that
    // explains nothing.
    const Look look = lookAt(kernelBytes(file.path, 0, kLookLimit));
    std::optional<Reason> why;
    if (look.found) why = sourceReason(look, true);
    if (!why) why = samplesReason(file.module, file.path);
    if (!why) return std::nullopt;
    return withHints(*why, hintsFor(file));
}

}  // namespace

std::vector<Hint> hintsFor(const Examined& file) {
    if (file.spooled) return {};
    return renderHints(file.path, file.sectionShown, file.output);
}

std::string roadOf(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel) {
    const char* kind = previewKind(format);
    const std::string road = kind != nullptr ? std::string(kind) + " preview" : "PostScript raster";
    return road + " " + std::to_string(width) + " x " + std::to_string(height) + ", " +
           std::to_string(bitsPerPixel) + (bitsPerPixel == 1 ? " bit" : " bits");
}

SectionRaster sectionRaster(const Examined& file, const BinaryHeader& header) {
    SectionRaster raster;
    // A section that is itself a binary-header file, read with --postscript:
    // its own sections are not looked into.
    if (file.sectionShown) return raster;
    // While this object lives, file.path shows the section alone, so identifyFile and kernelBytes
    // below read the section and not the whole file.
    const PostScriptSection section(file.path, header.postScriptOffset, header.postScriptLength);
    raster.status = identifyFile(file.module, file.path, raster.info);
    if (raster.status == ZvStatusNotRecognised) {
        if (std::optional<Reason> why = postScriptReason(kernelBytes(file.path, 0, kLookLimit))) {
            raster.why = withHints(*why, {});
        }
    }
    return raster;
}

std::optional<Diagnosis> diagnoseFile(const Examined& file, int32_t status,
                                      const FileInfo* identified) {
    if (identified != nullptr && identified->format == EpsFormatRaster) {
        return rasterFailure(file, status, *identified);
    }
    if (status != ZvStatusNotRecognised) return std::nullopt;

    // A file shorter than the header gives fewer bytes, is not parsed as one, and is looked at as
    // plain PostScript below.
    const std::string start = kernelBytes(file.path, 0, EPS_BINARY_HEADER_SIZE);
    const std::optional<BinaryHeader> header =
        start.size() == EPS_BINARY_HEADER_SIZE
            ? parseBinaryHeader(reinterpret_cast<const unsigned char*>(start.data()))
            : std::nullopt;
    if (header) {
        // Taken before any section is shown, so that the size is that of the file under its name
        // as the caller sees it.
        const Reason why = headerReason(file.path, *header, kernelSize(file.path));
        const SectionRaster raster = sectionRaster(file, *header);
        if (raster.status == ZvStatusOk) {
            return withHints(why, sectionHints(file, "the module", roadOf(raster.info)));
        }
        // sectionRaster also leaves status 0 when the section is already shown, so sectionShown is
        // tested again to keep the reader from going a level deeper.
        if (raster.status == ZvStatusNotRecognised && file.sectionReader != nullptr &&
            !file.sectionShown) {
            // The section that sectionRaster showed ended with its return; the host's own reader
            // needs it shown anew.
            const PostScriptSection section(file.path, header->postScriptOffset,
                                            header->postScriptLength);
            if (const std::optional<std::string> road =
                    file.sectionReader(Examined{file.module, file.path, true})) {
                return withHints(why, sectionHints(file, "the producers' road", *road));
            }
        }
        return withHints(why, hintsFor(file));
    }
    const std::optional<Reason> why = postScriptReason(kernelBytes(file.path, 0, kLookLimit));
    if (!why) return std::nullopt;
    return Diagnosis{why->code, std::string(kNotRead) + why->words, hintsFor(file)};
}

std::string explainLoadFailure(const Examined& file, int32_t status, const FileInfo& identified,
                               uint32_t readBufferSize) {
    const std::optional<Diagnosis> diagnosis = diagnoseFile(file, status, &identified);
    if (!diagnosis) return loadFailureReason(status, file.path, identified, readBufferSize);
    return explainStatus(status, file.path, diagnosis);
}

std::string explainStatus(int32_t status, const std::string& path,
                          const std::optional<Diagnosis>& diagnosis) {
    if (!diagnosis) return statusReason(status, path);
    // Status 0 follows the reason in brackets; any other status comes first in words, then a colon
    // and the reason.
    std::string line = status == ZvStatusNotRecognised
                           ? diagnosis->reason + " (status 0)"
                           : statusReason(status) + ": " + diagnosis->reason;
    if (!diagnosis->hints.empty()) line += "; " + diagnosis->hint();
    return line;
}

}  // namespace zveps
