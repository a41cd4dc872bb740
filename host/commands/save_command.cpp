// zveps save: a PNG or netpbm image saved as 8-bit grey EPS.
#include <string>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "output_file.h"
#include "save_job.h"
#include "shared_options.h"

namespace zveps {

namespace {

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
    "A save that fails leaves nothing under OUT's name, unless --keep-partial\n"
    "asks for what was written.\n"
    "\n"
    "Options:\n"
    "      --keep-partial   on failure, keep what was written under OUT\n"
    "  -q, --quiet          no progress bar or notes\n"
    "  -v, --verbose        a note for each step\n"
    "  -h, --help           this help\n";

}  // namespace

int runSave(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"keep-partial", 0, false}});
    if (printHelpIfAsked(parsed, kSaveHelp)) return kExitOk;
    applyConsoleOptions(parsed);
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

}  // namespace zveps
