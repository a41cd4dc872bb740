// zveps load: a file that the module reads written as PNG or netpbm.
#include <optional>
#include <string>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "shared_options.h"

namespace zveps {

namespace {

// Implements the load command: it turns the command line into a ZvepsOptions, hands that to
// zvepsLoadFile with both names, and reports the outcome. The checks on operands, switches and
// format come first and throw UsageError, so a wrong command line ends before the host is asked
// for and before OUT is written. The output format is settled here when --format or OUT's name can
// tell it; otherwise the choice is left to the library. Reading, converting and writing all happen
// inside that one library call.
constexpr const char* kLoadHelp =
    "Usage: zveps load [OPTIONS] IN.eps OUT\n"
    "\n"
    "Loads a file that ZVFEPS.DLL reads (a PostScript EPS with a hex raster,\n"
    "or an EPS with a TIFF or WMF preview) and writes its image to OUT. OUT's\n"
    "extension chooses the format: .png, .pbm, .pgm, .ppm or .pam. \"-\" as IN\n"
    "reads standard input, and a FIFO or device as IN is read whole first;\n"
    "\"-\" as OUT writes standard output, as --format says or else as PGM for\n"
    "grey, PPM for colour and PAM for CMYK, and so does a device or FIFO.\n"
    "\n"
    "1 and 4 bits per pixel expand through the palette the module made, 8 is\n"
    "grey, 24 is RGB as stored, and 32 is CMYK: kept as CMYK in PAM, and made\n"
    "RGB for PNG and PPM as R = 255 - min(255, C + K), G = 255 - min(255, M +\n"
    "K), B = 255 - min(255, Y + K). PGM takes the BT.601 luma of colour; PBM is\n"
    "black where the grey is below 128.\n"
    "\n"
    "A file with the binary EPS header is loaded through its preview.\n"
    "--preview asks for that alone: a file without the header is refused, and\n"
    "nothing is written. --postscript reads its PostScript section instead, as\n"
    "a file of its own, for the full-resolution raster the section may hold.\n"
    "PostScript the module does not read goes on to the producers' road, the\n"
    "reader of the rasters pnmtops, Pillow, ImageMagick and Ghostscript write\n"
    "(1, 2, 4 and 8 bits, grey, RGB, CMYK, Decode applied, under --max-pixels).\n"
    "-v names the road taken (\"TIFF preview 120 x 75, 1 bit\").\n"
    "\n"
    "A file that looks like EPS but is not read gets its reason in the error\n"
    "line (operands in statements before the image operator, binary or\n"
    "filtered samples, no raster at all, a damaged binary header, ...) and the\n"
    "way forward: the Ghostscript command that renders it at its bounding box,\n"
    "or the epstool command that adds a preview through which it loads.\n"
    "\n"
    "An OUT that is the same file as IN is refused before anything is written.\n"
    "A load that fails leaves nothing under OUT's name, unless --keep-partial\n"
    "asks for the rows written before the failure: a netpbm file keeps them\n"
    "(its header still gives the whole picture's size), a PNG is finished with\n"
    "white rows so that it opens. An existing OUT keeps its permissions (and,\n"
    "for root, its owner and group); see zveps(1) for links, devices and files\n"
    "with several names.\n"
    "\n"
    "Options:\n"
    "  -f, --format FMT       png, pbm, pgm, ppm or pam, whatever OUT is called\n"
    "      --keep-partial     on failure, keep what was written under OUT\n"
    "      --plain            the text forms of PBM, PGM and PPM\n"
    "      --postscript       a binary-header file's PostScript section, not its preview\n"
    "      --preview          only the TIFF or WMF preview of a binary-header file\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "      --max-pixels N     the most pixels of a preview, of a picture held whole,\n"
    "                         or of the producers' road (default 268435456)\n"
    "  -q, --quiet            no progress bar or notes\n"
    "  -v, --verbose          a note for each step\n"
    "  -h, --help             this help\n";

}  // namespace

// Returns kExitOk for a finished load or for the help, and kExitFileError when there is no host or
// the load fails. A wrong command line leaves as a UsageError instead.
int runLoad(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"format", 'f', true},
                                               {"keep-partial", 0, false},
                                               {"plain", 0, false},
                                               {"postscript", 0, false},
                                               {"preview", 0, false},
                                               kReadBufferOption,
                                               kMaxPixelsOption});
    if (printHelpIfAsked(parsed, kLoadHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    // Starts all zero, so a field that nothing below sets stays 0. The format relies on this when
    // OUT is "-", a device or a FIFO and --format is absent.
    ZvepsOptions options{};
    options.maxPixels = maxPixelsOption(parsed);
    if (parsed.operands.size() != 2) throw UsageError("wants IN.eps and OUT");
    // The two contradict each other: one wants the preview alone, the other the PostScript section
    // in its place.
    if (parsed.has("preview") && parsed.has("postscript")) {
        throw UsageError("takes --preview or --postscript, not both");
    }
    options.readBuffer = readBufferOption(parsed);
    const std::string& input = parsed.operands[0];
    const std::string& output = parsed.operands[1];
    if (parsed.has("format")) {
        // --format wins over OUT's name, which is then not looked at: --format png with an OUT
        // called picture.dat passes.
        options.format = zvepsFileFormatOfWord(parsed.value("format").c_str());
        // ZVEPS_FILE_BY_NAME here means that the word named no format. EPS is a format the library
        // knows but load does not write, so it is refused with the same message.
        if (options.format == ZVEPS_FILE_BY_NAME || options.format == ZVEPS_FILE_EPS) {
            throw UsageError("unknown format " + parsed.value("format"));
        }
    } else if (output != "-" && zvepsWrittenDirectly(output.c_str()) == 0) {
        // Reached only without --format and for an OUT that is an ordinary file name. A name that
        // stands for EPS is refused like one that tells no format, which also catches swapped
        // operands: "load picture.png picture.eps" stops here.
        options.format = zvepsFileFormatOfName(output.c_str());
        if (options.format == ZVEPS_FILE_BY_NAME || options.format == ZVEPS_FILE_EPS) {
            throw UsageError("cannot tell the format of " + output +
                             " (name it .png, .pbm, .pgm, .ppm or .pam, or give --format)");
        }
    }
    options.keepPartial = parsed.has("keep-partial") ? 1 : 0;
    options.plain = parsed.has("plain") ? 1 : 0;
    options.postScript = parsed.has("postscript") ? 1 : 0;
    options.previewOnly = parsed.has("preview") ? 1 : 0;
    ZvepsHost* host = boundHost();
    if (host == nullptr) return kExitFileError;
    ProgressBar progress(input == "-" ? "standard input" : input, "rows");
    // attach works on options, so it has to come before the call that is given them.
    progress.attach(options);
    const Result result(zvepsLoadFile(host, input.c_str(), output.c_str(), &options));
    // The bar is ended before reportResult or printNote writes, so that their lines do not land on
    // it.
    progress.finish();
    if (!reportResult(result.get(), input)) return kExitFileError;
    // Shown only with -v and without -q, and on standard error, apart from an image written to
    // "-". With the road "TIFF preview 120 x 75, 1 bit" and fromSection 0 it reads "loaded in.eps
    // through its TIFF preview 120 x 75, 1 bit into out.png".
    printNote("loaded " + input + " through its " + result->road +
              (result->fromSection != 0 ? " in the PostScript section" : "") + " into " + output);
    return kExitOk;
}

}  // namespace zveps
