// zveps info: what the module sees in each file, and for a file with the
// binary header, what its preview covers of the PostScript's bounding box.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <zvfeps/host_records.h>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "eps_diagnosis.h"
#include "exit_status.h"
#include "failure.h"
#include "identify_file.h"
#include "input_file.h"
#include "postscript_section.h"
#include "preview_info.h"
#include "shared_options.h"
#include "spooled_input.h"
#include "status_text.h"

namespace zveps {

namespace {

constexpr const char* kInfoHelp =
    "Usage: zveps info [OPTIONS] FILE...\n"
    "\n"
    "Describes each FILE as ZVFEPS.DLL's fltInfo sees it: format, width,\n"
    "height, bits per pixel, image size and compression. A file the module\n"
    "does not read is reported on standard error, and the exit status is 1.\n"
    "\"-\" reads standard input; a FIFO or device is read whole first.\n"
    "\n"
    "For a file with the binary EPS header, info also names the preview that\n"
    "was read (TIFF, format 63, or WMF, format 64) with its section, finds the\n"
    "%%BoundingBox among the header comments of the PostScript section (or in\n"
    "its trailer, for \"(atend)\"), and gives the preview's pixels per point and\n"
    "dots per inch across and down, and says whether the PostScript section\n"
    "holds a raster the module reads (load it with --postscript), and its size.\n"
    "\n"
    "A file that looks like EPS but is not read gets its reason and the way\n"
    "forward in the error line.\n"
    "\n"
    "Options:\n"
    "      --json       one JSON object per file, one per line, with the keys\n"
    "                   file, format, width, height, bitsPerPixel, imageSize,\n"
    "                   compression; for a binary-header file also preview\n"
    "                   (kind, format, offset, length, width, height),\n"
    "                   boundingBox (llx, lly, urx, ury, width, height,\n"
    "                   pixelsPerPoint and dpi with x and y), or null, and\n"
    "                   postScript (raster true with width, height and\n"
    "                   bitsPerPixel, or raster false with reason); a file\n"
    "                   that fails gives file, error and status (the module's\n"
    "                   status, or null when it was never asked), and for one\n"
    "                   that looks like EPS reason and hint (or null)\n"
    "      --postscript describe a binary-header file's PostScript section\n"
    "  -q, --quiet      no notes\n"
    "  -v, --verbose    a note for each step\n"
    "  -h, --help       this help\n";

const char* formatName(int32_t format) {
    switch (format) {
        case EpsFormatRaster:
            return "PostScript raster";
        case EpsFormatTiffPreview:
            return "TIFF preview";
        case EpsFormatWmfPreview:
            return "WMF preview";
        default:
            return "unknown";
    }
}

std::string compressionOf(const FileInfo& info) {
    // The text may come from a sibling filter: it is read only within its field.
    return std::string(info.compression, strnlen(info.compression, sizeof info.compression));
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A number as the host prints it: at most six significant digits, no
// trailing zeros ("2", "0.5", "143.5").
std::string shortNumber(double value) {
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    if (error != std::errc()) return "?";
    return std::string(text, end);
}

// What info adds for a file read through its preview, as text lines and as
// JSON members.
struct PreviewReport {
    std::string text;
    std::string json;
};

// The section used and how the preview's pixels cover the PostScript's
// bounding box: the members "preview" and "boundingBox".
PreviewReport describePreview(const std::string& path, const FileInfo& info,
                              const BinaryHeader& header) {
    const char* kind = previewKind(info.format);
    const Section section = previewSection(header, info.format);
    const std::string pixels = std::to_string(info.width) + " x " + std::to_string(info.height);
    PreviewReport report;
    report.text = "  preview:         " + std::string(kind) + " section, " +
                  std::to_string(section.length) + " bytes at byte " +
                  std::to_string(section.offset) + ", " + pixels + " pixels\n";
    report.json = ", \"preview\": {\"kind\": " + jsonString(kind) +
                  ", \"format\": " + std::to_string(info.format) +
                  ", \"offset\": " + std::to_string(section.offset) +
                  ", \"length\": " + std::to_string(section.length) +
                  ", \"width\": " + std::to_string(info.width) +
                  ", \"height\": " + std::to_string(info.height) + "}";

    const std::optional<BoundingBox> box = findBoundingBox(path, header);
    if (!box) {
        report.text += "  bounding box:    no readable %%BoundingBox in the PostScript section (" +
                       std::to_string(header.postScriptLength) + " bytes at byte " +
                       std::to_string(header.postScriptOffset) + ")\n";
        report.json += ", \"boundingBox\": null";
        return report;
    }
    report.text += "  bounding box:    " + shortNumber(box->llx) + " " + shortNumber(box->lly) +
                   " " + shortNumber(box->urx) + " " + shortNumber(box->ury) + ", " +
                   shortNumber(box->width()) + " x " + shortNumber(box->height()) + " points\n";
    report.json += ", \"boundingBox\": {\"llx\": " + shortNumber(box->llx) +
                   ", \"lly\": " + shortNumber(box->lly) + ", \"urx\": " + shortNumber(box->urx) +
                   ", \"ury\": " + shortNumber(box->ury) +
                   ", \"width\": " + shortNumber(box->width()) +
                   ", \"height\": " + shortNumber(box->height());
    const std::optional<PreviewScale> scale = previewScale(*box, info.width, info.height);
    if (!scale) {
        report.text += "  preview scale:   none: the bounding box has no area\n";
        report.json += ", \"pixelsPerPoint\": null, \"dpi\": null}";
        return report;
    }
    const char* unit = scale->pixelsPerPointX == 1 ? " pixel" : " pixels";
    report.text += "  preview scale:   " + shortNumber(scale->pixelsPerPointX) + unit +
                   " per point across and " + shortNumber(scale->pixelsPerPointY) + " down, " +
                   shortNumber(scale->dpiX()) + " x " + shortNumber(scale->dpiY()) + " dpi\n";
    report.json += ", \"pixelsPerPoint\": {\"x\": " + shortNumber(scale->pixelsPerPointX) +
                   ", \"y\": " + shortNumber(scale->pixelsPerPointY) +
                   "}, \"dpi\": {\"x\": " + shortNumber(scale->dpiX()) +
                   ", \"y\": " + shortNumber(scale->dpiY()) + "}}";
    return report;
}

// The members ", \"reason\": ..., \"hint\": ..." that say why a file that
// looks like EPS is not read, and what to do (hint null where there is no
// way forward); none for any other file.
std::string diagnosisMembers(const std::optional<Diagnosis>& diagnosis) {
    if (!diagnosis) return {};
    return ", \"reason\": " + jsonString(diagnosis->reason) + ", \"hint\": " +
           (diagnosis->hint.empty() ? std::string("null") : jsonString(diagnosis->hint));
}
// The object of a file that failed: the file, the error line's reason, the
// module's status (null when the module was never asked), then members.
std::string failureJson(const std::string& name, const std::string& error,
                        std::optional<int32_t> status, const std::string& members = {}) {
    return "{\"file\": " + jsonString(name) + ", \"error\": " + jsonString(error) +
           ", \"status\": " + (status ? std::to_string(*status) : std::string("null")) + members +
           "}\n";
}

// Whether the PostScript section holds a raster the module reads, which
// --postscript would load instead: the member "postScript".
PreviewReport describePostScript(const ModuleBinding& module, const std::string& path,
                                 const BinaryHeader& header) {
    const SectionRaster raster = sectionRaster(module, path, header);
    if (raster.status == ZvStatusOk) {
        const FileInfo& found = raster.info;
        return {"  PostScript:      a raster the module reads, " + std::to_string(found.width) +
                    " x " + std::to_string(found.height) + ", " +
                    std::to_string(found.bitsPerPixel) +
                    " bits per pixel (load it with --postscript)\n",
                ", \"postScript\": {\"raster\": true, \"width\": " + std::to_string(found.width) +
                    ", \"height\": " + std::to_string(found.height) +
                    ", \"bitsPerPixel\": " + std::to_string(found.bitsPerPixel) + "}"};
    }
    const std::string why = raster.why ? raster.why->reason : statusReason(raster.status);
    return {"  PostScript:      no raster the module reads: " + why + "\n",
            ", \"postScript\": {\"raster\": false, \"reason\": " + jsonString(why) + "}"};
}

}  // namespace

int runInfo(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"json", 0, false}, {"postscript", 0, false}});
    if (printHelpIfAsked(parsed, kInfoHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    if (parsed.operands.empty()) throw UsageError("wants at least one FILE");
    const bool json = parsed.has("json");
    const ModuleBinding* module = boundModule();
    if (module == nullptr) {
        // Every file failed, and each still gets its line.
        for (const std::string& operand : parsed.operands) {
            if (json) std::fputs(failureJson(operand, moduleError(), std::nullopt).c_str(), stdout);
        }
        return kExitFileError;
    }
    int exitStatus = kExitOk;
    bool firstBlock = true;
    for (const std::string& operand : parsed.operands) {
        const std::string& name = operand;
        const std::string shownName = displayName(operand, "standard input");
        SpooledInput spool;
        std::string path;
        std::string error;
        if (!prepareInput(operand, spool, path, error)) {
            printError(shownName, error);
            if (json) std::fputs(failureJson(name, error, std::nullopt).c_str(), stdout);
            exitStatus = kExitFileError;
            continue;
        }
        std::optional<PostScriptSection> section;
        if (parsed.has("postscript")) showPostScript(section, path);
        FileInfo info{};
        const int32_t status = identifyFile(*module, path, info);
        if (status != ZvStatusOk) {
            const std::optional<Diagnosis> why = diagnoseFile(*module, path, status, nullptr);
            const std::string reason = explainStatus(status, why);
            printError(shownName, reason);
            if (json) {
                std::fputs(failureJson(name, reason, status, diagnosisMembers(why)).c_str(),
                           stdout);
            }
            exitStatus = kExitFileError;
            continue;
        }
        // Empty for any file not read through a preview.
        PreviewReport preview;
        const std::optional<BinaryHeader> header =
            previewKind(info.format) != nullptr ? readBinaryHeader(path) : std::nullopt;
        if (header) {
            preview = describePreview(path, info, *header);
            const PreviewReport postScript = describePostScript(*module, path, *header);
            preview.text += postScript.text;
            preview.json += postScript.json;
        }
        if (json) {
            std::printf(
                "{\"file\": %s, \"format\": %d, \"width\": %d, \"height\": %d, "
                "\"bitsPerPixel\": %d, \"imageSize\": %u, \"compression\": %s%s}\n",
                jsonString(name).c_str(), info.format, info.width, info.height, info.bitsPerPixel,
                info.imageSize, jsonString(compressionOf(info)).c_str(), preview.json.c_str());
        } else {
            std::printf("%s%s\n", firstBlock ? "" : "\n", name.c_str());
            std::printf("  format:          %d (%s)\n", info.format, formatName(info.format));
            std::printf("  width:           %d\n", info.width);
            std::printf("  height:          %d\n", info.height);
            std::printf("  bits per pixel:  %d\n", info.bitsPerPixel);
            std::printf("  image size:      %u\n", info.imageSize);
            std::printf("  compression:     %s\n", compressionOf(info).c_str());
            std::fputs(preview.text.c_str(), stdout);
        }
        firstBlock = false;
    }
    if (std::fflush(stdout) != 0) {
        printError("standard output", std::string("write error: ") + std::strerror(errno));
        return kExitFileError;
    }
    return exitStatus;
}

}  // namespace zveps
