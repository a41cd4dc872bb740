// zveps show: a quick grey preview in the terminal. Each character cell
// shows two pixels, one above the other, with the upper half block: its
// foreground is the upper pixel, its background the lower.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "exit_status.h"
#include "image_io.h"
#include "loaded_image.h"
#include "shared_options.h"
#include "spooled_input.h"

namespace zveps {

namespace {

// Widest preview drawn: wider is no longer a quick look.
constexpr int64_t kMaxColumns = 1000;
constexpr int kDefaultColumns = 80;

constexpr const char* kUpperHalf = "\xE2\x96\x80";
constexpr const char* kLowerHalf = "\xE2\x96\x84";
constexpr const char* kFullBlock = "\xE2\x96\x88";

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

enum class Colors { None, Sixteen, Palette256, TrueColor };

Colors colorsOf(const std::string& mode) {
    if (mode == "none") return Colors::None;
    if (mode == "16") return Colors::Sixteen;
    if (mode == "256") return Colors::Palette256;
    if (mode == "24bit") return Colors::TrueColor;
    if (mode != "auto") throw UsageError("--colors wants auto, none, 16, 256 or 24bit");
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    if ((noColor != nullptr && *noColor != '\0') || isatty(STDOUT_FILENO) != 1 || term == nullptr ||
        std::strcmp(term, "dumb") == 0) {
        return Colors::None;
    }
    const char* colorTerm = std::getenv("COLORTERM");
    if (colorTerm != nullptr &&
        (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0)) {
        return Colors::TrueColor;
    }
    if (std::strstr(term, "256color") != nullptr) return Colors::Palette256;
    return Colors::Sixteen;
}

int terminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    if (columns != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value <= kMaxColumns) {
            return static_cast<int>(value);
        }
    }
    return kDefaultColumns;
}

// The escape that sets the foreground (or background) to a grey level.
std::string greyEscape(Colors colors, uint8_t level, bool background) {
    char text[32];
    switch (colors) {
        case Colors::TrueColor:
            std::snprintf(text, sizeof text, "\x1b[%d;2;%u;%u;%um", background ? 48 : 38, level,
                          level, level);
            return text;
        case Colors::Palette256: {
            // Black, the 24-step grey ramp from 8 to 238, and white.
            // Ramp entry k is level 8 + 10 k; the nearest one is taken.
            const int step = std::clamp((level - 3) / 10, 0, 23);
            const int index = level < 4 ? 16 : level > 243 ? 231 : 232 + step;
            std::snprintf(text, sizeof text, "\x1b[%d;5;%dm", background ? 48 : 38, index);
            return text;
        }
        default: {
            // Black, dark grey, light grey and white of the basic colours.
            static constexpr int kForeground[4] = {30, 90, 37, 97};
            const int code = kForeground[level / 64] + (background ? 10 : 0);
            std::snprintf(text, sizeof text, "\x1b[%dm", code);
            return text;
        }
    }
}

// One line of cells from two rows of grey levels; bottom is null when the
// picture's last line has only an upper pixel.
std::string cellLine(const std::vector<uint8_t>& top, const std::vector<uint8_t>* bottom,
                     Colors colors) {
    std::string line;
    for (std::size_t x = 0; x < top.size(); ++x) {
        if (colors == Colors::None) {
            // Without colours the glyph is lit where the picture is light.
            const bool upper = top[x] >= 128;
            const bool lower = bottom != nullptr && (*bottom)[x] >= 128;
            line += upper && lower ? kFullBlock : upper ? kUpperHalf : lower ? kLowerHalf : " ";
            continue;
        }
        line += greyEscape(colors, top[x], false);
        line += bottom != nullptr ? greyEscape(colors, (*bottom)[x], true) : "\x1b[49m";
        line += kUpperHalf;
    }
    if (colors != Colors::None) line += "\x1b[0m";
    return line + "\n";
}

}  // namespace

int runShow(const Args& args) {
    const ParsedArgs parsed =
        parseArgs(args, {{"width", 'w', true}, {"colors", 0, true}, kReadBufferOption});
    if (printHelpIfAsked(parsed, kShowHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    if (parsed.operands.size() != 1) throw UsageError("wants one FILE");
    const Colors colors = colorsOf(parsed.value("colors", "auto"));
    const int columnsWanted =
        parsed.has("width")
            ? static_cast<int>(parseCount(parsed.value("width"), "width", 1, kMaxColumns))
            : terminalColumns();
    const uint32_t readBuffer = readBufferOption(parsed);
    const ModuleBinding* module = boundModule();
    if (module == nullptr) return kExitFileError;

    SpooledInput spool;
    std::string path;
    if (!namedInput(parsed.operands[0], spool, path)) return kExitFileError;
    LoadedImage image;
    Failure failure;
    if (!image.load(*module, path, readBuffer, progressWanted(), failure)) {
        printError(parsed.operands[0] == "-" ? "standard input" : failure.file, failure.reason);
        return kExitFileError;
    }
    const ImageShape& shape = image.shape();
    if (shape.width <= 0 || shape.height <= 0) {
        printError(parsed.operands[0], "empty image");
        return kExitFileError;
    }
    // Square pixels: a half block is about as wide as it is high.
    const int64_t width = shape.width;
    const int64_t height = shape.height;
    const int64_t columns = std::min<int64_t>(columnsWanted, width);
    const int64_t rows = std::max<int64_t>(1, (height * columns + width / 2) / width);

    // Each preview pixel is the mean of the picture's pixels it covers; the
    // picture is read once, a row at a time.
    std::vector<uint8_t> samples(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(samplesPerPixel(shape.layout)));
    std::vector<uint8_t> grey(static_cast<std::size_t>(width));
    std::vector<uint64_t> sums(static_cast<std::size_t>(columns));
    std::vector<uint8_t> upper;
    std::vector<uint8_t> current(static_cast<std::size_t>(columns));
    std::string out;
    for (int64_t py = 0; py < rows; ++py) {
        const int64_t y0 = py * height / rows;
        const int64_t y1 = std::max(y0 + 1, (py + 1) * height / rows);
        std::fill(sums.begin(), sums.end(), 0);
        for (int64_t y = y0; y < y1; ++y) {
            image.rowSamples(static_cast<int32_t>(y), samples.data());
            convertRow(samples.data(), shape.layout, grey.data(), Layout::Grey, grey.size());
            for (int64_t cx = 0; cx < columns; ++cx) {
                const int64_t x0 = cx * width / columns;
                const int64_t x1 = std::max(x0 + 1, (cx + 1) * width / columns);
                for (int64_t x = x0; x < x1; ++x) sums[cx] += grey[x];
            }
        }
        for (int64_t cx = 0; cx < columns; ++cx) {
            const int64_t x0 = cx * width / columns;
            const int64_t x1 = std::max(x0 + 1, (cx + 1) * width / columns);
            const auto covered = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
            current[cx] = static_cast<uint8_t>((sums[cx] + covered / 2) / covered);
        }
        if (py % 2 == 0) {
            upper = current;
        } else {
            out += cellLine(upper, &current, colors);
        }
    }
    if (rows % 2 == 1) out += cellLine(upper, nullptr, colors);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFileError;
}

}  // namespace zveps
