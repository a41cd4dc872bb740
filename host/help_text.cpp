// The help of every subcommand, printed by --help.
#include <cstring>

#include "commands.h"

namespace zveps {

namespace {

// The adjacent literals join into one string, so each printed line needs its own line break. By
// the weights given, pure red (255, 0, 0) is 76.245 and becomes grey 76. By the CMYK rule, C = 200
// with K = 100 makes 300, is capped at 255 and leaves R = 0. The promise of one row at a time
// rests on onSaveRow in the jobs code, which reads a row only when the module asks for it.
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

// Several statements here mirror code and have to change with it: naturalFormat picks PGM, PPM or
// PAM when no format is given, and RowExpander expands 1 and 4 bits through the palette. As an
// example of the CMYK rule, C = 100 and K = 50 give R = 105. The default read buffer of 262144
// bytes is 256 KiB, and the same figure stands in the texts for convert and show.
constexpr const char* kLoadHelp =
    "Usage: zveps load [OPTIONS] IN.eps OUT\n"
    "\n"
    "Loads a file that ZVFEPS.DLL reads (a PostScript EPS with a hex raster,\n"
    "or an EPS with a TIFF or WMF preview) and writes its image to OUT. OUT's\n"
    "extension chooses the format: .png, .pbm, .pgm, .ppm or .pam. \"-\" as IN\n"
    "reads standard input; \"-\" as OUT writes standard output, as --format\n"
    "says or else as PGM for grey, PPM for colour and PAM for CMYK.\n"
    "\n"
    "1 and 4 bits per pixel expand through the palette the module made, 8 is\n"
    "grey, 24 is RGB as stored, and 32 is CMYK: kept as CMYK in PAM, and made\n"
    "RGB for PNG and PPM as R = 255 - min(255, C + K), G = 255 - min(255, M +\n"
    "K), B = 255 - min(255, Y + K). PGM takes the BT.601 luma of colour; PBM is\n"
    "black where the grey is below 128.\n"
    "\n"
    "A file with the binary EPS header is always loaded through its preview.\n"
    "--preview asks for that alone: a file without the header is refused, and\n"
    "nothing is written.\n"
    "\n"
    "A load that fails leaves nothing under OUT's name, unless --keep-partial\n"
    "asks for the rows written before the failure (the file's header still\n"
    "gives the whole picture's size).\n"
    "\n"
    "Options:\n"
    "  -f, --format FMT       png, pbm, pgm, ppm or pam, whatever OUT is called\n"
    "      --keep-partial     on failure, keep what was written under OUT\n"
    "      --plain            the text forms of PBM, PGM and PPM\n"
    "      --preview          only the TIFF or WMF preview of a binary-header file\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "  -q, --quiet            no progress bar or notes\n"
    "  -v, --verbose          a note for each step\n"
    "  -h, --help             this help\n";

// The text holds a literal double percent sign in %%BoundingBox, so it has to be printed as plain
// data: used as a printf format it would lose one of the two. The JSON keys listed are what
// scripts will rely on, so they must match the names that info really prints, letter for letter.
constexpr const char* kInfoHelp =
    "Usage: zveps info [OPTIONS] FILE...\n"
    "\n"
    "Describes each FILE as ZVFEPS.DLL's fltInfo sees it: format, width,\n"
    "height, bits per pixel, image size and compression. A file the module\n"
    "does not read is reported on standard error, and the exit status is 1.\n"
    "\"-\" reads standard input.\n"
    "\n"
    "For a file with the binary EPS header, info also names the preview that\n"
    "was read (TIFF, format 63, or WMF, format 64) with its section, finds the\n"
    "%%BoundingBox among the header comments of the PostScript section (or in\n"
    "its trailer, for \"(atend)\"), and gives the preview's pixels per point and\n"
    "dots per inch across and down.\n"
    "\n"
    "Options:\n"
    "      --json      one JSON object per file, one per line, with the keys\n"
    "                  file, format, width, height, bitsPerPixel, imageSize,\n"
    "                  compression; for a binary-header file also preview\n"
    "                  (kind, format, offset, length, width, height) and\n"
    "                  boundingBox (llx, lly, urx, ury, width, height,\n"
    "                  pixelsPerPoint and dpi with x and y), or null\n"
    "  -q, --quiet     no notes\n"
    "  -v, --verbose   a note for each step\n"
    "  -h, --help      this help\n";

// The direction follows from --to alone: eps takes pictures in and saves them, while png and pgm
// take files that the module reads. The notes on --keep-partial and --read-buffer repeat those of
// save and load, so a change to either belongs in both places.
constexpr const char* kConvertHelp =
    "Usage: zveps convert [OPTIONS] --to png|pgm|eps -o DIR IN...\n"
    "\n"
    "Converts many files at once into DIR, each under its own name with the\n"
    "new extension. --to eps saves PNG and netpbm images as EPS; --to png and\n"
    "--to pgm load files that the module reads. Files are converted on\n"
    "several threads, each file by its own calls into the module. A file that\n"
    "fails is reported and the others go on; the exit status is then 1.\n"
    "\n"
    "Options:\n"
    "  -t, --to FMT           png, pgm or eps\n"
    "  -o, --output-dir DIR   where the converted files go (it must exist)\n"
    "  -j, --jobs N           files converted at once (default: the cores)\n"
    "      --keep-partial     keep what a failed file had written\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "  -q, --quiet            no progress bar or notes\n"
    "  -v, --verbose          a note for each file\n"
    "  -h, --help             this help\n";

// Since each terminal line carries two pixel rows, a preview 48 pixels high takes 24 lines. The
// continuation lines of an option are indented by hand to the column of its description, so a
// longer option name means shifting the whole block.
constexpr const char* kShowHelp =
    "Usage: zveps show [OPTIONS] FILE\n"
    "\n"
    "Shows a small grey preview of a file that the module reads in the\n"
    "terminal, two pixel rows to a line with Unicode half blocks. With\n"
    "colours (COLORTERM=truecolor or 24bit, or a TERM with 256color) each half\n"
    "block takes its grey level; without, a half is lit where the picture is\n"
    "light. \"-\" reads standard input.\n"
    "\n"
    "Options:\n"
    "  -w, --width N          columns to fill (default: the terminal's, or 80)\n"
    "      --colors MODE      auto, none, 256 or 24bit (default auto; NO_COLOR\n"
    "                         or output that is no terminal mean none)\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "  -q, --quiet            no notes\n"
    "  -v, --verbose          a note for each step\n"
    "  -h, --help             this help\n";

}  // namespace

// The match is exact and respects case, so "Save" or an empty name gives null, which the caller
// has to check before printing. The result points at a string constant that lasts as long as the
// program and must not be freed. A new subcommand needs a text above and a line here.
const char* helpOf(const std::string& command) {
    if (command == "save") return kSaveHelp;
    if (command == "load") return kLoadHelp;
    if (command == "info") return kInfoHelp;
    if (command == "convert") return kConvertHelp;
    if (command == "show") return kShowHelp;
    return nullptr;
}

}  // namespace zveps
