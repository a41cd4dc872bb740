#include "hints.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ps_tokenizer.h"

namespace zveps {

namespace {

// The bounding box of path as the hint gives it; header is path's binary
// header, if it has one.
std::string boxText(const std::string& path, std::optional<BinaryHeader> header) {
    if (!header) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return {};
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fclose(file);
        if (size <= 0) return {};
        header = BinaryHeader{};
        header->postScriptLength = static_cast<uint32_t>(size);
    }
    const std::optional<BoundingBox> box = findBoundingBox(path, *header);
    if (!box) return {};
    // At most six significant digits and no trailing zeros, as info prints it.
    char text[128];
    std::snprintf(text, sizeof text, "%g %g %g %g", box->llx, box->lly, box->urx, box->ury);
    return text;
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

std::vector<Hint> renderHints(const std::string& path, bool sectionShown) {
    const std::optional<BinaryHeader> header = readBinaryHeader(path);
    // Without a %%BoundingBox Ghostscript has no box to crop to: it renders
    // the page.
    const std::string box = boxText(path, header);
    Hint render{box.empty() ? "render it with Ghostscript"
                            : "render it with Ghostscript at its bounding box (" + box + ")",
                {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"}};
    if (!box.empty()) render.argv.emplace_back("-dEPSCrop");
    for (const char* argument : {"-r72", "-sDEVICE=png16m"}) render.argv.emplace_back(argument);
    render.argv.push_back("-sOutputFile=" + stemOf(path) + ".png");
    render.argv.push_back(path);
    // Read with --postscript, a file that has a preview already is read
    // through it without the option.
    if (sectionShown && header && (header->tiffOffset != 0 || header->wmfOffset != 0)) {
        return {render,
                {std::string("or leave out --postscript to read its ") +
                     (header->tiffOffset != 0 ? "TIFF" : "WMF") + " preview",
                 {}}};
    }
    return {render,
            {"or add a preview, through which zveps then loads it",
             {"epstool", "--add-tiff-preview", "--device", "tiff24nc", "--dpi", "72", path,
              stemOf(path) + "-preview.eps"}}};
}

Hint sectionLoadHint(const std::string& path, const std::string& reader, const std::string& road) {
    return {"its PostScript section holds a raster " + reader + " reads (" + road + ")",
            {"zveps", "load", "--postscript", path, stemOf(path) + ".png"}};
}

}  // namespace zveps
