// zveps show: a quick grey preview in the terminal. Each character cell
// shows two pixels, one above the other, with the upper half block: its
// foreground is the upper pixel, its background the lower.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Widest and tallest preview drawn: larger is no longer a quick look.
constexpr int64_t kMaxColumns = 1000;
constexpr int64_t kMaxLines = 1000;
// The size taken when standard output is no terminal.
constexpr int kDefaultColumns = 80;
constexpr int kDefaultLines = 24;

constexpr const char* kUpperHalf = "\xE2\x96\x80";
constexpr const char* kLowerHalf = "\xE2\x96\x84";
constexpr const char* kFullBlock = "\xE2\x96\x88";

constexpr const char* kShowHelp =
    "Usage: zveps show [OPTIONS] FILE\n"
    "\n"
    "Shows a small grey preview of a file that the module reads in the\n"
    "terminal, two pixel rows to a line with Unicode half blocks. The picture\n"
    "keeps its shape and fits both the terminal's width and its height, less\n"
    "the line the prompt comes back on (80 x 24 when standard output is no\n"
    "terminal); it is never enlarged. \"-\" reads standard input.\n"
    "\n"
    "Colour modes: 24bit gives each half block its grey level, 256 the nearest\n"
    "of the 256-colour palette's greys, 16 black, dark grey, light grey or\n"
    "white, and none lights a half where the picture is light. auto takes\n"
    "24bit for COLORTERM=truecolor or 24bit, 256 for a TERM with 256color, 16\n"
    "for any other terminal, and none for NO_COLOR, TERM=dumb or output that\n"
    "is no terminal.\n"
    "\n"
    "Options:\n"
    "  -w, --width N          columns at most (default: the terminal's)\n"
    "  -H, --height N         lines at most (default: the terminal's, less one)\n"
    "      --colors MODE      auto, none, 16, 256 or 24bit (default auto)\n"
    "      --read-buffer N    the loader's read buffer in bytes (default 262144)\n"
    "      --max-pixels N     the most pixels of a preview, of a picture held whole,\n"
    "                         or of the producers' road (default 268435456)\n"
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

// A size from the environment (COLUMNS, LINES), or fallback.
int64_t sizeFromEnvironment(const char* name, int64_t high, int64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= high ? value : fallback;
}

// Columns and lines the preview may fill: the terminal's, less the line
// the prompt comes back on, so that the preview's top stays in sight.
// Standard output that is no terminal is taken as 80 x 24, all of it.
struct Area {
    int64_t columns;
    int64_t lines;
};
Area terminalArea() {
    if (isatty(STDOUT_FILENO) != 1) return {kDefaultColumns, kDefaultLines};
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        return {std::min<int64_t>(size.ws_col, kMaxColumns),
                std::max<int64_t>(1, std::min<int64_t>(size.ws_row, kMaxLines) - 1)};
    }
    return {sizeFromEnvironment("COLUMNS", kMaxColumns, kDefaultColumns),
            std::max<int64_t>(1, sizeFromEnvironment("LINES", kMaxLines, kDefaultLines) - 1)};
}

// The preview's size in pixels, one column and half a line each: the
// picture's shape kept, within the area, never enlarged.
Area previewPixels(int64_t width, int64_t height, const Area& area) {
    const int64_t maxRows = 2 * area.lines;
    int64_t columns = std::min(area.columns, width);
    // Too tall for the lines: the width shrinks until the height fits.
    if (height * columns > maxRows * width)
        columns = std::max<int64_t>(1, maxRows * width / height);
    const int64_t rows =
        std::clamp<int64_t>((height * columns + width / 2) / width, 1, std::min(maxRows, height));
    return {columns, rows};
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

// The preview drawn as the library hands over the picture's rows, grey and
// top row first: each preview pixel is the mean of the picture's pixels it
// covers, so the picture is read once, a row at a time, and never held.
struct ShowSink {
    Area area;
    Colors colors;
    int64_t width = 0;
    int64_t height = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    int64_t line = 0;  // the preview row the picture's rows are summed into
    std::vector<uint64_t> sums;
    std::vector<uint8_t> upper;
    std::vector<uint8_t> current;
    std::string out;

    int64_t firstRowOf(int64_t py) const { return py * height / rows; }

    static int32_t begin(void* context, const ZvepsShape* shape) {
        auto* self = static_cast<ShowSink*>(context);
        if (shape->width <= 0 || shape->height <= 0) return 1;
        self->width = shape->width;
        self->height = shape->height;
        // Square pixels: a half block is about as wide as it is high.
        const Area pixels = previewPixels(self->width, self->height, self->area);
        self->columns = pixels.columns;
        self->rows = pixels.lines;
        self->sums.assign(static_cast<std::size_t>(self->columns), 0);
        self->current.assign(static_cast<std::size_t>(self->columns), 0);
        return 0;
    }

    static int32_t row(void* context, int32_t y, const uint8_t* grey) {
        auto* self = static_cast<ShowSink*>(context);
        const int64_t columns = self->columns;
        const int64_t width = self->width;
        for (int64_t cx = 0; cx < columns; ++cx) {
            const int64_t x0 = cx * width / columns;
            const int64_t x1 = std::max(x0 + 1, (cx + 1) * width / columns);
            for (int64_t x = x0; x < x1; ++x) self->sums[static_cast<std::size_t>(cx)] += grey[x];
        }
        const int64_t py = self->line;
        const int64_t y0 = self->firstRowOf(py);
        const int64_t y1 = std::max(y0 + 1, self->firstRowOf(py + 1));
        if (y + 1 >= y1) self->endLine(py, y1 - y0);
        return 0;
    }

    void endLine(int64_t py, int64_t covered) {
        for (int64_t cx = 0; cx < columns; ++cx) {
            const int64_t x0 = cx * width / columns;
            const int64_t x1 = std::max(x0 + 1, (cx + 1) * width / columns);
            const auto cells = static_cast<uint64_t>((x1 - x0) * covered);
            const auto at = static_cast<std::size_t>(cx);
            current[at] = static_cast<uint8_t>((sums[at] + cells / 2) / cells);
        }
        std::fill(sums.begin(), sums.end(), 0);
        if (py % 2 == 0) {
            upper = current;
        } else {
            out += cellLine(upper, &current, colors);
        }
        ++line;
    }
};

}  // namespace

int runShow(const Args& args) {
    const ParsedArgs parsed = parseArgs(args, {{"width", 'w', true},
                                               {"height", 'H', true},
                                               {"colors", 0, true},
                                               kReadBufferOption,
                                               kMaxPixelsOption});
    if (printHelpIfAsked(parsed, kShowHelp)) return kExitOk;
    applyConsoleOptions(parsed);
    ZvepsOptions options{};
    options.maxPixels = maxPixelsOption(parsed);
    if (parsed.operands.size() != 1) throw UsageError("wants one FILE");
    ShowSink show;
    show.colors = colorsOf(parsed.value("colors", "auto"));
    show.area = terminalArea();
    if (parsed.has("width"))
        show.area.columns = parseCount(parsed.value("width"), "width", 1, kMaxColumns);
    if (parsed.has("height"))
        show.area.lines = parseCount(parsed.value("height"), "height", 1, kMaxLines);
    options.readBuffer = readBufferOption(parsed);
    options.greyRows = 1;
    ZvepsHost* host = boundHost();
    if (host == nullptr) return kExitFileError;

    const std::string& input = parsed.operands[0];
    const ZvepsRowSink sink{&ShowSink::begin, &ShowSink::row, &show};
    ProgressBar progress(input == "-" ? "standard input" : input, "rows");
    progress.attach(options);
    const Result result(zvepsLoadRows(host, input.c_str(), &options, &sink));
    progress.finish();
    if (result != nullptr && result->ok == 0 && show.width == 0 && result->shape.width >= 0 &&
        std::string(result->file) == "the caller's rows") {
        printError(input, "empty image");
        return kExitFileError;
    }
    if (!reportResult(result.get(), input)) return kExitFileError;
    if (show.rows % 2 == 1) show.out += cellLine(show.upper, nullptr, show.colors);
    const bool written =
        std::fwrite(show.out.data(), 1, show.out.size(), stdout) == show.out.size();
    if (!written || std::fflush(stdout) != 0) {
        printError("standard output", std::string("write error: ") + std::strerror(errno));
        return kExitFileError;
    }
    return kExitOk;
}

}  // namespace zveps
