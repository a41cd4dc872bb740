// zveps info: what the module sees in each file, and for a file with the
// binary header, what its preview covers of the PostScript's bounding box.
// The library describes each file; info prints its text block or its JSON
// object.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <zvfeps/zveps.h>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "shared_options.h"

namespace zveps {

namespace {

// Implements the info command: it parses the arguments, obtains the host, then asks the library to
// describe one operand after another and prints what comes back. Each description is a ZvepsInfo
// that carries both the text block and the JSON object, so the loop only chooses between them. An
// unreadable file does not stop the loop; it sets the exit status, which later successes leave
// alone. Standard output is flushed last, so that a failed write also reaches the exit status.
constexpr const char* kInfoHelp =
    "Usage: zveps info [OPTIONS] FILE...\n"
    "\n"
    "Describes each FILE as ZVFEPS.DLL's fltInfo sees it: format, width,\n"
    "height, bits per pixel, image size, compression and the road a load\n"
    "takes: module, preview, or producers and the program's form, for\n"
    "PostScript from other writers that the producers' road reads in the\n"
    "module's place. A file that none reads is reported on standard error,\n"
    "and the exit status is 1.\n"
    "\"-\" reads standard input; a FIFO or device is read whole first.\n"
    "\n"
    "For a file with the binary EPS header, info also names the preview that\n"
    "was read (TIFF, format 63, or WMF, format 64) with its section, finds the\n"
    "%%BoundingBox among the header comments of the PostScript section (or in\n"
    "its trailer, for \"(atend)\"), and gives the preview's pixels per point and\n"
    "dots per inch across and down, and says whether the PostScript section\n"
    "holds a raster the module or the producers' road reads (load it with\n"
    "--postscript), and its size.\n"
    "\n"
    "A file that looks like EPS but is not read gets its reason and the way\n"
    "forward in the error line. A PostScript raster counts as read only when\n"
    "its first rows load: otherwise info gives the load's reason.\n"
    "\n"
    "Options:\n"
    "      --json       one JSON object per file, one per line, with the keys\n"
    "                   file, format, width, height, bitsPerPixel, imageSize,\n"
    "                   compression, road (module, preview or producers, the\n"
    "                   last with form); for a binary-header file also preview\n"
    "                   (kind, format, offset, length, width, height),\n"
    "                   boundingBox (llx, lly, urx, ury, width, height,\n"
    "                   pixelsPerPoint and dpi with x and y), or null, and\n"
    "                   postScript (raster true with width, height,\n"
    "                   bitsPerPixel and road, or raster false with reason);\n"
    "                   a file that fails gives file, error and status (the module's\n"
    "                   status, or null when it was never asked), and for one\n"
    "                   that looks like EPS reason, hint (or null) and\n"
    "                   hintCommands (each hint's command as a list of\n"
    "                   arguments)\n"
    "      --postscript describe a binary-header file's PostScript section\n"
    "  -q, --quiet      no notes\n"
    "  -v, --verbose    a note for each step\n"
    "  -h, --help       this help\n";

// Lets a unique_ptr hand each description back to the library on every way out of the loop body,
// the early continue included. The strings inside it must not be used after that.
struct InfoFree {
    void operator()(ZvepsInfo* info) const { zvepsFreeInfo(info); }
};

// Takes over json and frees it once printed, so it is only for text the caller owns, such as
// zvepsFailureJson's. The json inside a ZvepsInfo must not come through here, because InfoFree
// releases that object.
void printJson(char* json) {
    if (json != nullptr) std::printf("%s\n", json);
    zvepsFreeText(json);
}

}  // namespace

int runInfo(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"json", 0, false}, {"postscript", 0, false}});
    if (printHelpIfAsked(parsed, kInfoHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    // Tested after the help, so that --help works with no FILE, and before the host is asked for.
    if (parsed.operands.empty()) throw UsageError("wants at least one FILE");
    const bool json = parsed.has("json");
    ZvepsHost* host = boundHost();
    if (host == nullptr) {
        // Every file failed, and each still gets its line.
        for (const std::string& operand : parsed.operands) {
            // The string from moduleError lasts until this whole statement ends, so its c_str
            // stays valid while the JSON is built.
            if (json) printJson(zvepsFailureJson(operand.c_str(), moduleError().c_str()));
        }
        return kExitFileError;
    }
    ZvepsOptions options{};
    options.postScript = parsed.has("postscript") ? 1 : 0;
    int exitStatus = kExitOk;
    bool firstBlock = true;
    for (const std::string& operand : parsed.operands) {
        const std::unique_ptr<ZvepsInfo, InfoFree> info(zvepsInfo(host, operand.c_str(), &options));
        if (info == nullptr) {
            printError(operand, "out of memory");
            exitStatus = kExitFileError;
            continue;
        }
        if (info->readable == 0) {
            // The JSON object carries the error: a second copy of it on
            // standard error would only interleave with the lines.
            if (!json) printError(info->shownName, info->error);
            // Never set back to kExitOk: with three files of which only the second is unreadable,
            // the first and third are still described and the command ends with kExitFileError.
            exitStatus = kExitFileError;
        } else if (!json) {
            // The blank line goes before a block, not after it, so none trails the last. Only a
            // printed block clears firstBlock: if the first file fails, the second file's block
            // still starts without one.
            std::printf("%s%s", firstBlock ? "" : "\n", info->text);
            firstBlock = false;
        }
        if (json) std::printf("%s\n", info->json);
    }
    // Output may sit in stdio's buffer until now, so a full disk may first show here. The write
    // error overrides whatever status the files gave.
    if (std::fflush(stdout) != 0) {
        printError("standard output", std::string("write error: ") + std::strerror(errno));
        return kExitFileError;
    }
    return exitStatus;
}

}  // namespace zveps
