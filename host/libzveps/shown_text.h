// File names in the texts the library hands out. A name on this system is
// any bytes but NUL and '/', so the rules here hold for every byte.
#pragma once

#include <cstddef>
#include <string>

namespace zveps {

// The length of the well-formed UTF-8 sequence that starts text at `at`
// (1 to 4), or 0 for a byte that starts none: a stray continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF, or a sequence cut
// short.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at);

// text as an error line shows it: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 as \xNN escapes, one a byte, so that a name
// can move no cursor and start no terminal sequence; the rest as it is.
std::string shownText(const std::string& text);

}  // namespace zveps
