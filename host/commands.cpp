// zveps save, load and info, and what every subcommand shares.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "jobs.h"
#include "output_file.h"
#include "preview_info.h"
#include "status_text.h"

namespace zveps {

namespace {

// The loader's read buffer: at least one byte, and no more than a gigabyte,
// beyond which a buffer only wastes memory.
constexpr int64_t kMaxReadBuffer = int64_t{1} << 30;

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
        // Where char is signed, a byte such as 0xC3 is negative and would pass the test for less
        // than 0x20; the unsigned copy keeps it out of the escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // An escape is six characters, a backslash, u and four hex digits, so eight bytes hold
            // it with its terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

uint32_t readBufferOption(const ParsedArgs& parsed) {
    if (!parsed.has("read-buffer")) return kDefaultReadBuffer;
    // parseCount keeps the number between 1 and 2 to the power 30, so the cast to 32 bits loses
    // nothing.
    return static_cast<uint32_t>(
        parseCount(parsed.value("read-buffer"), "read-buffer", 1, kMaxReadBuffer));
}

// Callers run this right after parseArgs and before they check operands, so that a command given
// only --help prints its text instead of a usage error.
bool printHelpIfAsked(const ParsedArgs& parsed, const char* command) {
    if (!parsed.has("help")) return false;
    std::fputs(helpOf(command), stdout);
    return true;
}

// What info adds for a file read through its preview: the section used and
// how the preview's pixels cover the PostScript's bounding box, as text lines
// and as the JSON members "preview" and "boundingBox". Both are empty for
// any other file.
struct PreviewReport {
    std::string text;
    std::string json;
};

// Builds the text and the JSON side by side, and stops early at the first thing that is absent: no
// preview format or no binary header gives an empty report, no bounding box gives the section
// alone, and a box without a scale gives the box with null scale members. Each early return must
// leave the JSON braces balanced.
PreviewReport describePreview(const std::string& path, const FileInfo& info) {
    const char* kind = previewKind(info.format);
    if (kind == nullptr) return {};
    const std::optional<BinaryHeader> header = readBinaryHeader(path);
    if (!header) return {};
    const Section section = previewSection(*header, info.format);
    const std::string pixels = std::to_string(info.width) + " x " + std::to_string(info.height);
    PreviewReport report;
    report.text = "  preview:         " + std::string(kind) + " section, " +
                  std::to_string(section.length) + " bytes at byte " +
                  std::to_string(section.offset) + ", " + pixels + " pixels\n";
    // The JSON starts with a comma because runInfo places it straight after the compression
    // member. An empty report therefore leaves a valid object too.
    report.json = ", \"preview\": {\"kind\": " + jsonString(kind) +
                  ", \"format\": " + std::to_string(info.format) +
                  ", \"offset\": " + std::to_string(section.offset) +
                  ", \"length\": " + std::to_string(section.length) +
                  ", \"width\": " + std::to_string(info.width) +
                  ", \"height\": " + std::to_string(info.height) + "}";

    const std::optional<BoundingBox> box = findBoundingBox(path, *header);
    // A missing box is not an error: the text says where the PostScript section lies, so the user
    // can look there, and the JSON keeps the member as null so that readers still find the key.
    if (!box) {
        report.text += "  bounding box:    no readable %%BoundingBox in the PostScript section (" +
                       std::to_string(header->postScriptLength) + " bytes at byte " +
                       std::to_string(header->postScriptOffset) + ")\n";
        report.json += ", \"boundingBox\": null";
        return report;
    }
    report.text += "  bounding box:    " + shortNumber(box->llx) + " " + shortNumber(box->lly) +
                   " " + shortNumber(box->urx) + " " + shortNumber(box->ury) + ", " +
                   shortNumber(box->width()) + " x " + shortNumber(box->height()) + " points\n";
    // This object is left open on purpose. The scale members follow inside it, and whichever
    // branch runs next writes the closing brace.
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
    // Only the figure for across decides between singular and plural, because the word stands
    // right after it; the figure for down has no unit of its own.
    const char* unit = scale->pixelsPerPointX == 1 ? " pixel" : " pixels";
    report.text += "  preview scale:   " + shortNumber(scale->pixelsPerPointX) + unit +
                   " per point across and " + shortNumber(scale->pixelsPerPointY) + " down, " +
                   shortNumber(scale->dpiX()) + " x " + shortNumber(scale->dpiY()) + " dpi\n";
    // Of the two braces at the end, the first closes dpi and the second closes the boundingBox
    // object opened above.
    report.json += ", \"pixelsPerPoint\": {\"x\": " + shortNumber(scale->pixelsPerPointX) +
                   ", \"y\": " + shortNumber(scale->pixelsPerPointY) +
                   "}, \"dpi\": {\"x\": " + shortNumber(scale->dpiX()) +
                   ", \"y\": " + shortNumber(scale->dpiY()) + "}}";
    return report;
}

// The file that the module is to open by name: "-" is spooled first.
bool namedInput(const std::string& operand, SpooledInput& spool, std::string& path) {
    // path is set only on success. On failure the error line is already printed, so callers just
    // set or return the exit status. Both callers declare the spool beside path, so it lives as
    // long as the path is in use.
    if (operand != "-") {
        path = operand;
        return true;
    }
    std::string error;
    if (!spool.spool(error)) {
        printError("standard input", error);
        return false;
    }
    path = spool.path();
    return true;
}

}  // namespace

// Changes a copy of the current settings and only switches flags on, so a command without --quiet
// does not undo one given earlier.
void applyConsoleOptions(const ParsedArgs& parsed) {
    ConsoleSettings settings = console();
    if (parsed.has("quiet")) settings.quiet = true;
    if (parsed.has("verbose")) settings.verbose = true;
    setConsole(settings);
}

// Binds at most once in the process, even when several threads ask together. The outcome is
// remembered as well: after a failed binding, later calls give null again without a second attempt
// or a second error line. The pointer is to a static object, so callers must not free it.
const ModuleBinding* boundModule() {
    static ModuleBinding binding;
    static bool bound = false;
    static std::once_flag once;
    // The lambda needs no capture because binding and bound are static. call_once also makes every
    // caller wait until both are written, so the read of bound after it sees the final value.
    std::call_once(once, [] {
        std::string error;
        bound = bindModule(binding, error);
        if (!bound) {
            printError(binding.path, "cannot load the module: " + error);
        } else {
            printNote("module " + binding.path);
        }
    });
    return bound ? &binding : nullptr;
}

// Usage is checked in full before the module is bound, so a wrong command line fails with a usage
// error even where the module cannot be loaded. The same order holds in runInfo and runLoad.
int runSave(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"keep-partial", 0, false}});
    if (printHelpIfAsked(parsed, "save")) return kExitOk;
    applyConsoleOptions(parsed);
    // Set on every run, to false as well as true, and ahead of saveAsEps, which does the writing.
    keepPartialOutput(parsed.has("keep-partial"));
    if (parsed.operands.size() != 2) throw UsageError("wants IN and OUT.eps");
    const ModuleBinding* module = boundModule();
    if (module == nullptr) return kExitFileError;
    const std::string& input = parsed.operands[0];
    const std::string& output = parsed.operands[1];
    Failure failure;
    if (!saveAsEps(*module, input, output, progressWanted(), failure)) {
        printError(failure.file, failure.reason);
        return kExitFileError;
    }
    printNote("saved " + input + " as " + output);
    return kExitOk;
}

// Handles the files one by one. A file that fails gets its error line and turns the exit status to
// 1, but the loop goes on, so one bad name among three still leaves two reports.
int runInfo(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"json", 0, false}});
    if (printHelpIfAsked(parsed, "info")) return kExitOk;
    applyConsoleOptions(parsed);
    if (parsed.operands.empty()) throw UsageError("wants at least one FILE");
    const ModuleBinding* module = boundModule();
    if (module == nullptr) return kExitFileError;
    const bool json = parsed.has("json");
    int exitStatus = kExitOk;
    // Cleared only after a report was printed. If the first file fails, the second one still
    // starts without a blank line above it.
    bool firstBlock = true;
    for (const std::string& operand : parsed.operands) {
        // A fresh spool for each operand, since spooled input belongs to that operand alone.
        SpooledInput spool;
        std::string path;
        if (!namedInput(operand, spool, path)) {
            exitStatus = kExitFileError;
            continue;
        }
        const std::string name = operand == "-" ? "-" : operand;
        FileInfo info{};
        const int32_t status = identifyFile(*module, path, info);
        if (status != ZvStatusOk) {
            printError(operand == "-" ? "standard input" : operand, statusReason(status));
            exitStatus = kExitFileError;
            continue;
        }
        // Works on path, not on the operand, so for standard input it reads the spooled copy,
        // which can be opened again by name.
        const PreviewReport preview = describePreview(path, info);
        if (json) {
            // Each file gives one complete JSON object on its own line, not an element of an
            // array, so the output can be read line by line even when some files fail. The last %s
            // is the preview report with its own leading comma.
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
    // stdout is buffered, so a full disk may show up only when the buffer is written out. Without
    // this flush the command could return 0 although its report was lost.
    if (std::fflush(stdout) != 0) {
        printError("standard output", std::string("write error: ") + std::strerror(errno));
        return kExitFileError;
    }
    return exitStatus;
}

// Settles the options and the output format first, then binds the module, then spools standard
// input. A wrong command line is thus refused before any input is consumed.
int runLoad(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"format", 'f', true},
                                               {"keep-partial", 0, false},
                                               {"plain", 0, false},
                                               {"preview", 0, false},
                                               {"read-buffer", 0, true}});
    if (printHelpIfAsked(parsed, "load")) return kExitOk;
    applyConsoleOptions(parsed);
    keepPartialOutput(parsed.has("keep-partial"));
    if (parsed.operands.size() != 2) throw UsageError("wants IN.eps and OUT");
    const uint32_t readBuffer = readBufferOption(parsed);
    const std::string& input = parsed.operands[0];
    const std::string& output = parsed.operands[1];
    // An explicit --format wins over the output's extension. With - as the output and no --format
    // it stays empty, because there is no name to judge by, and loadIntoFile receives it that way.
    std::optional<FileFormat> format;
    if (parsed.has("format")) {
        format = formatOfWord(parsed.value("format"));
        if (!format) throw UsageError("unknown format " + parsed.value("format"));
    } else if (output != "-") {
        format = formatOfName(output);
        if (!format) {
            throw UsageError("cannot tell the format of " + output +
                             " (name it .png, .pbm, .pgm, .ppm or .pam, or give --format)");
        }
    }
    const ModuleBinding* module = boundModule();
    if (module == nullptr) return kExitFileError;

    SpooledInput spool;
    std::string path;
    if (!namedInput(input, spool, path)) return kExitFileError;
    // Every binary-header file is loaded through its preview; --preview says
    // that this is what the user wants, and so refuses any other file rather
    // than hand back the pixels of a PostScript raster in its place.
    // A file that cannot be opened is left to the load, which says so.
    const HeaderProbe probe = parsed.has("preview") ? probeBinaryHeader(path) : HeaderProbe{};
    // Both parts are needed: a file that could not be opened has no header either, and without the
    // first test it would get this message instead of the load's own reason.
    if (probe.opened && !probe.header) {
        printError(input == "-" ? "standard input" : input,
                   "no binary header, so no TIFF or WMF preview to load");
        return kExitFileError;
    }
    LoadSummary loaded;
    Failure failure;
    if (!loadIntoFile(*module, path, readBuffer, format, output, parsed.has("plain"),
                      progressWanted(), loaded, failure)) {
        // For spooled input, path is a name the user never typed, so an error about it is shown as
        // standard input. An error about another file, such as the output, keeps its own name.
        printError(input == "-" && failure.file == path ? "standard input" : failure.file,
                   failure.reason);
        return kExitFileError;
    }
    printNote("loaded " + input + " (" + std::to_string(loaded.width) + " x " +
              std::to_string(loaded.height) + ", " + std::to_string(loaded.bitsPerPixel) +
              " bits per pixel) into " + output);
    return kExitOk;
}

}  // namespace zveps
