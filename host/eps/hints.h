// The ways forward for a file the module does not read: each a sentence
// and the command it names, as an argument list, so that a program can run
// it and the error line can show it as a shell command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preview_info.h"

namespace zveps {

struct Hint {
    std::string words;              // "render it with Ghostscript at its bounding box (...)"
    std::vector<std::string> argv;  // the command; empty for a hint that names none
};

// The hints as the error line gives them: "words: command; words: command".
std::string hintText(const std::vector<Hint>& hints);

// Ghostscript renders the page cropped to path's bounding box, one pixel
// per point, into output (the load's own; when empty, a name beside path
// that does not exist yet); epstool adds a TIFF preview through which the
// file then loads, offered for EPSF whose box stands among the header
// comments, all that it takes. With sectionShown, read with --postscript, a
// file that has a preview already is pointed to it instead of to epstool.
std::vector<Hint> renderHints(const std::string& path, bool sectionShown,
                              const std::string& output = {});

// For a binary-header file whose PostScript section holds a raster that
// reader ("the module", "the producers' road") reads (road, as roadOf names
// it): the load that reads it into output, or when empty into a name that
// does not exist yet.
Hint sectionLoadHint(const std::string& path, const std::string& reader, const std::string& road,
                     const std::string& output = {});

// A file name as a shell word: quoted when it holds anything but letters,
// digits and the few safe marks.
std::string shellWord(const std::string& text);

// path without its extension.
std::string stemOf(const std::string& path);

}  // namespace zveps
