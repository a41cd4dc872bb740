// zveps save: a PNG or netpbm image saved as 8-bit grey EPS.
#include <cctype>
#include <string>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "shared_options.h"

namespace zveps {

namespace {

// Implements the save command: it checks that OUT may take EPS, then has zvepsSaveFile read the
// image and write it through the host. namesEps guards that call, so an unsuitable name is a usage
// error raised before the host is asked for and before OUT is written. The library's result then
// decides the exit status.
constexpr const char* kSaveHelp =
    "Usage: zveps save [OPTIONS] IN OUT.eps\n"
    "\n"
    "Saves a PNG or netpbm image (PBM, PGM, PPM in raw or plain form, or PAM)\n"
    "as an 8-bit grey EPS file through ZVFEPS.DLL. \"-\" as IN reads standard\n"
    "input; \"-\" as OUT writes standard output.\n"
    "\n"
    "Colour becomes grey by the BT.601 luma weights, 0.299 R + 0.587 G +\n"
    "0.114 B, rounded to nearest; CMYK first becomes RGB as R = 255 - min(255,\n"
    "C + K) and so on; transparent pixels show the white of the page. Samples\n"
    "deeper than 8 bits are scaled to 0..255, rounded. The image is read and\n"
    "converted one row at a time, as the module asks for each row.\n"
    "\n"
    "OUT is named .eps, .epsf, .epsi or .ps (any case), or is \"-\", a device\n"
    "or a FIFO; an OUT that is the same file as IN is refused before anything\n"
    "is written. A save that fails leaves nothing under OUT's name, unless\n"
    "--keep-partial asks for what was written. An existing OUT keeps its\n"
    "permissions (and, for root, its owner and group); see zveps(1) for links,\n"
    "devices and files with several names.\n"
    "\n"
    "Options:\n"
    "      --keep-partial   on failure, keep what was written under OUT\n"
    "  -q, --quiet          no progress bar or notes\n"
    "  -v, --verbose        a note for each step\n"
    "  -h, --help           this help\n";

// Whether output may take EPS: "-", a name ending in an EPS extension (case
// ignored), or a device or FIFO, whose name says nothing of what it takes.
bool namesEps(const std::string& output) {
    if (output == "-" || zvepsWrittenDirectly(output.c_str()) != 0) return true;
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    // The last dot counts only behind the last slash: in "out.d/picture" the dot is at 3 and the
    // slash at 5, so there is no extension. "picture.tar.EPS" goes on with "EPS", and "picture."
    // with an empty extension, which matches nothing below.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = output.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, and a plain char may be negative
    // for bytes above 127, hence the cast to unsigned char first.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "eps" || extension == "epsf" || extension == "epsi" || extension == "ps";
}

}  // namespace

int runSave(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"keep-partial", 0, false}});
    if (printHelpIfAsked(parsed, kSaveHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    // The help has already returned, so --help needs no operands. From here on both must exist,
    // because they are indexed next.
    if (parsed.operands.size() != 2) throw UsageError("wants IN and OUT.eps");
    const std::string& input = parsed.operands[0];
    const std::string& output = parsed.operands[1];
    if (!namesEps(output)) {
        throw UsageError(output +
                         " is not named as EPS: save writes EPS, so OUT wants the "
                         "extension .eps (or .epsf, .epsi, .ps), or \"-\"");
    }
    ZvepsHost* host = boundHost();
    if (host == nullptr) return kExitFileError;
    ZvepsOptions options{};
    options.keepPartial = parsed.has("keep-partial") ? 1 : 0;
    ProgressBar progress(input == "-" ? "standard input" : input, "rows");
    progress.attach(options);
    const Result result(zvepsSaveFile(host, input.c_str(), output.c_str(), &options));
    // Ends the bar before the error line or the note is written, so that neither lands on it.
    progress.finish();
    if (!reportResult(result.get(), input)) return kExitFileError;
    // Reached only once reportResult has accepted the result, and shown only with -v and without
    // -q.
    printNote("saved " + input + " as " + output);
    return kExitOk;
}

}  // namespace zveps
