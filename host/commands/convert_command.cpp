// zveps convert: many files at once, on several threads, by the library's
// batch conversion; this command parses, reports each file and sums up.
#include <cstdio>
#include <string>
#include <vector>

#include <zvfeps/zveps.h>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "shared_options.h"

namespace zveps {

namespace {

// More threads than this only queue on the machine's cores.
constexpr int64_t kMaxJobs = 256;

// The options listed here have to match the rules in runConvert. The read buffer default is tied
// to the library's value by the static_assert in shared_options.h; the other figures have no such
// check.
constexpr const char* kConvertHelp =
    "Usage: zveps convert [OPTIONS] --to FMT -o DIR IN...\n"
    "\n"
    "Converts many files at once into DIR, each under its own name with the\n"
    "new extension. --to eps saves PNG and netpbm images as EPS; --to png,\n"
    "pgm, ppm, pbm or pam loads files that the module reads, as load writes\n"
    "them. Files are converted on several threads, each file by its own calls\n"
    "into the module. A file that fails is reported and the others go on; the\n"
    "exit status is then 1. An output that is the same file as an input is\n"
    "refused, and so is a folder among the inputs (name its files: DIR/*.eps).\n"
    "The run ends with one line on standard error, \"12 converted, 1 failed\",\n"
    "unless --quiet. An interrupted run (SIGINT, SIGTERM, SIGHUP) leaves the\n"
    "files it finished and no temporary file.\n"
    "\n"
    "Options:\n"
    "  -t, --to FMT           png, pgm, ppm, pbm, pam or eps\n"
    "  -o, --output-dir DIR   where the converted files go (made when missing)\n"
    "  -j, --jobs N           files converted at once (default: the cores)\n"
    "      --keep-partial     keep what a failed file had written\n"
    "      --postscript       load binary-header files from their PostScript section\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "      --max-pixels N     the most pixels of a preview, of a picture held whole,\n"
    "                         or of the producers' road (default 268435456)\n"
    "  -q, --quiet            no progress bar or notes\n"
    "  -v, --verbose          a note for each file\n"
    "  -h, --help             this help\n";

// Each file's line as it ends: a note when converted, the error when not.
void fileDone(void* /*context*/, const ZvepsResult* result) {
    // Reads result without a null test. Files left without a result are reported by the loop at
    // the end of runConvert instead.
    if (result->ok != 0) {
        printNote(std::string("converted ") + result->input + " into " + result->output);
    } else {
        printError(result->file, result->reason);
    }
}

}  // namespace

// Checks the whole command line first, then binds the module, then hands all files to zvepsConvert
// in a single call. While that runs, fileDone prints a line for a file and the progress bar
// counts; afterwards the batch is read, freed and summed up.
int runConvert(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"to", 't', true},
                                               {"output-dir", 'o', true},
                                               {"jobs", 'j', true},
                                               {"keep-partial", 0, false},
                                               {"postscript", 0, false},
                                               kReadBufferOption,
                                               kMaxPixelsOption});
    if (printHelpIfAsked(parsed, kConvertHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    // Zeroed, so a setting that is not given below, such as jobs, reaches the library as 0.
    ZvepsOptions options{};
    options.maxPixels = maxPixelsOption(parsed);
    if (!parsed.has("to")) throw UsageError("wants --to png, pgm, ppm, pbm, pam or eps");
    if (!parsed.has("output-dir")) throw UsageError("wants -o DIR");
    if (parsed.operands.empty()) throw UsageError("wants at least one IN");
    const std::string to = parsed.value("to");
    options.format = zvepsFileFormatOfWord(to.c_str());
    // The by-name value is what a word that names no format comes back as. It has to be refused
    // here, as a batch has no output names to take a format from.
    if (options.format == ZVEPS_FILE_BY_NAME) {
        throw UsageError("--to wants png, pgm, ppm, pbm, pam or eps, not " + to);
    }
    if (parsed.has("jobs")) {
        // The range 1 to 256 is enforced before the cast, so -j 0 and -j 257 are both usage
        // errors.
        options.jobs = static_cast<int32_t>(parseCount(parsed.value("jobs"), "jobs", 1, kMaxJobs));
    }
    options.readBuffer = readBufferOption(parsed);
    options.keepPartial = parsed.has("keep-partial") ? 1 : 0;
    options.postScript = parsed.has("postscript") ? 1 : 0;
    for (const std::string& input : parsed.operands) {
        // Outputs are named after their inputs, and standard input has no name. The check comes
        // before the module is bound, so nothing has been converted when it fails.
        if (input == "-") throw UsageError("takes no \"-\": every file needs a name");
    }
    ZvepsHost* host = boundHost();
    if (host == nullptr) return kExitFileError;
    // Holds borrowed pointers into parsed.operands, which is const and outlives the call; the
    // strings are not copied here.
    std::vector<const char*> inputs;
    inputs.reserve(parsed.operands.size());
    for (const std::string& input : parsed.operands) inputs.push_back(input.c_str());
    ProgressBar progress("convert", "files");
    progress.attach(options);
    ZvepsBatch* batch =
        zvepsConvert(host, inputs.data(), inputs.size(), parsed.value("output-dir").c_str(),
                     &options, fileDone, nullptr);
    // Ends the bar before any of the lines below are printed, so that errors and the summary do
    // not run into it.
    progress.finish();
    if (batch == nullptr) {
        printError(parsed.value("output-dir"), "out of memory");
        return kExitFileError;
    }
    // A batch error concerns the run as a whole, not one file, so no summary follows it.
    if (batch->error != nullptr) {
        // The text is copied because it belongs to the batch, and the batch is freed before the
        // throw, which would otherwise skip the free and leak it.
        const std::string error = batch->error;
        const bool usage = batch->usage != 0;
        zvepsFreeBatch(batch);
        if (usage) throw UsageError(error);
        printLine(error);
        return kExitFileError;
    }
    // A file whose record found no memory has no line of its own yet.
    for (std::size_t i = 0; i < batch->count; ++i) {
        // Results stand in the order of the inputs, so the index finds the name of a file that has
        // no result to carry it.
        if (batch->results[i] == nullptr) printError(parsed.operands[i], "out of memory");
    }
    // Both counts are read out before the batch that holds them is freed.
    const int64_t failures = batch->failed;
    const int64_t converted = batch->converted;
    zvepsFreeBatch(batch);
    printSummary(std::to_string(converted) + " converted, " + std::to_string(failures) + " failed");
    // One failure is enough for status 1: 12 converted and 1 failed gives 1, and 0 needs every
    // file to have gone through.
    return failures > 0 ? kExitFileError : kExitOk;
}

}  // namespace zveps
