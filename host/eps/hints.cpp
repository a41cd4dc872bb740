#include "hints.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image_io.h"
#include "ps_tokenizer.h"

namespace zveps {

namespace {

// Names tried beside the input for a hint's output that must not exist
// yet, before the last one is given as it is.
constexpr int kFreshNameTries = 1000;
// The bytes of a file looked through for its showpage: a program larger
// than this is taken to show its page, as nearly every one does.
constexpr long kShowpageScanBytes = long{64} << 20;
// Bytes read at a time in that search.
constexpr std::size_t kScanBlock = std::size_t{64} * 1024;

constexpr std::string_view kShowpage = "showpage";

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// What the commands need to know of the PostScript section: its box,
// whether it says it is EPSF (epstool refuses any other file, and only for
// EPSF does Ghostscript show the page the program leaves unshown), and
// whether it shows its page.
struct SectionFacts {
    std::optional<BoundingBox> box;
    bool boxInComments = false;  // among the header comments, blank lines ending them
    bool epsf = false;
    bool showsPage = true;
};

SectionFacts sectionFacts(const std::string& path, std::optional<BinaryHeader> header) {
    SectionFacts facts;
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) return facts;
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    if (size <= 0) return facts;
    if (!header) {
        header = BinaryHeader{};
        header->postScriptLength = static_cast<uint32_t>(std::min<long>(size, UINT32_MAX));
    }
    // Blank lines among the header comments are passed over: the box the
    // command gives Ghostscript is the host's, not one it must find.
    facts.box = findBoundingBox(path, *header, false);
    facts.boxInComments = facts.box && findBoundingBox(path, *header).has_value();
    std::fseek(file.get(), static_cast<long>(header->postScriptOffset), SEEK_SET);
    char first[256] = {};
    if (std::fgets(first, sizeof first, file.get()) != nullptr) {
        facts.epsf = std::strstr(first, "EPSF-") != nullptr;
    }
    std::string window;
    std::vector<char> block(kScanBlock);
    long scanned = 0;
    facts.showsPage = false;
    while (scanned < kShowpageScanBytes) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got == 0) return facts;
        scanned += static_cast<long>(got);
        // The last bytes of the window before stay, for a word across blocks.
        window.erase(0, window.size() > kShowpage.size() ? window.size() - kShowpage.size() : 0);
        window.append(block.data(), got);
        if (window.find(kShowpage) != std::string::npos) {
            facts.showsPage = true;
            return facts;
        }
    }
    facts.showsPage = true;
    return facts;
}

// A name a command takes as a file, never as an option.
std::string asFile(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// stem + suffix, or stem-2 + suffix and on, the first that does not exist:
// a hint's command never writes over a file.
std::string freshName(const std::string& stem, const std::string& suffix) {
    std::string name = stem + suffix;
    for (int n = 2; n <= kFreshNameTries && exists(name); ++n) {
        name = stem;
        name += '-';
        name += std::to_string(n);
        name += suffix;
    }
    return name;
}

// Ghostscript's device for the output's format: netpbm for a name that
// names none (standard output among them), as the load would write.
const char* deviceFor(const std::string& output) {
    switch (formatOfName(output).value_or(FileFormat::Ppm)) {
        case FileFormat::Png:
            return "png16m";
        case FileFormat::Pbm:
            return "pbmraw";
        case FileFormat::Pgm:
            return "pgmraw";
        case FileFormat::Pam:
            return "pam";
        default:
            return "ppmraw";
    }
}

// Ghostscript reads a % in its output's name as a page number's format.
std::string outputFileOption(const std::string& output) {
    std::string option = "-sOutputFile=";
    for (const char c : output == "-" ? output : asFile(output)) {
        option += c;
        if (c == '%') option += '%';
    }
    return option;
}

std::string boxWords(const BoundingBox& box) {
    // At most six significant digits and no trailing zeros, as info prints
    // it; a zero's sign is dropped.
    char text[128];
    std::snprintf(text, sizeof text, "%g %g %g %g", box.llx + 0.0, box.lly + 0.0, box.urx + 0.0,
                  box.ury + 0.0);
    return text;
}

// Ghostscript renders the page, or the box alone: a page of the box's size
// with the program moved onto it, which holds for a box given (atend) or
// after a blank line, where its own cropping finds none.
Hint ghostscriptHint(const std::string& path, const SectionFacts& facts,
                     const std::string& output) {
    const bool boxed = facts.box && facts.box->width() > 0 && facts.box->height() > 0;
    Hint render{
        boxed ? "render it with Ghostscript at its bounding box (" + boxWords(*facts.box) + ")"
              : std::string("render it with Ghostscript"),
        {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r72"}};
    render.argv.push_back(std::string("-sDEVICE=") + deviceFor(output));
    render.argv.push_back(outputFileOption(output));
    if (boxed) {
        const BoundingBox& box = *facts.box;
        render.argv.push_back("-dDEVICEWIDTHPOINTS=" +
                              std::to_string(static_cast<long>(std::ceil(box.width()))));
        render.argv.push_back("-dDEVICEHEIGHTPOINTS=" +
                              std::to_string(static_cast<long>(std::ceil(box.height()))));
        render.argv.emplace_back("-dFIXEDMEDIA");
        if (box.llx != 0 || box.lly != 0) {
            render.argv.emplace_back("-c");
            char shift[96];
            std::snprintf(shift, sizeof shift, "%g %g translate", -box.llx + 0.0, -box.lly + 0.0);
            render.argv.emplace_back(shift);
        }
    }
    render.argv.emplace_back("-f");
    render.argv.push_back(asFile(path));
    // A program that is not EPSF and never shows its page renders nothing.
    if (!facts.epsf && !facts.showsPage) {
        render.argv.emplace_back("-c");
        render.argv.emplace_back("showpage");
    }
    return render;
}

// One argument as a shell word; an option's value after its "=" is quoted
// alone, as a person types it.
std::string shellArgument(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    if (argument.size() > 1 && argument[0] == '-' && equals != std::string::npos) {
        const std::string name = argument.substr(0, equals + 1);
        if (shellWord(name) == name) return name + shellWord(argument.substr(equals + 1));
    }
    return shellWord(argument);
}

}  // namespace

std::string stemOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        return path.substr(0, dot);
    }
    return path;
}

std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isLetter(c) || (c >= '0' && c <= '9') || std::strchr("/._-+,:=@", c) != nullptr;
    });
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string hintText(const std::vector<Hint>& hints) {
    std::string text;
    for (const Hint& hint : hints) {
        if (!text.empty()) text += "; ";
        text += hint.words;
        if (hint.argv.empty()) continue;
        text += ":";
        for (const std::string& argument : hint.argv) {
            text += ' ';
            text += shellArgument(argument);
        }
    }
    return text;
}

std::vector<Hint> renderHints(const std::string& path, bool sectionShown,
                              const std::string& output) {
    const std::optional<BinaryHeader> header = readBinaryHeader(path);
    const SectionFacts facts = sectionFacts(path, header);
    const std::string rendered = output.empty() ? freshName(stemOf(path), ".png") : output;
    std::vector<Hint> hints{ghostscriptHint(path, facts, rendered)};
    // Read with --postscript, a file that has a preview already is read
    // through it without the option.
    if (sectionShown && header && (header->tiffOffset != 0 || header->wmfOffset != 0)) {
        hints.push_back({std::string("or leave out --postscript to read its ") +
                             (header->tiffOffset != 0 ? "TIFF" : "WMF") + " preview",
                         {}});
        return hints;
    }
    // epstool takes EPSF alone, with a box where the conventions put it; the
    // conventions' lesser faults (a comment out of place) it passes over
    // only when told to.
    if (facts.epsf && facts.boxInComments) {
        hints.push_back(
            {"or add a preview, through which zveps then loads it",
             {"epstool", "--ignore-warnings", "--add-tiff-preview", "--device", "tiff24nc", "--dpi",
              "72", asFile(path), asFile(freshName(stemOf(path) + "-preview", ".eps"))}});
    }
    return hints;
}

Hint sectionLoadHint(const std::string& path, const std::string& reader, const std::string& road,
                     const std::string& output) {
    const std::string loaded = output.empty() ? freshName(stemOf(path), ".png") : output;
    return {
        "its PostScript section holds a raster " + reader + " reads (" + road + ")",
        {"zveps", "load", "--postscript", asFile(path), loaded == "-" ? loaded : asFile(loaded)}};
}

}  // namespace zveps
