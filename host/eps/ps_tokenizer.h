// A look at PostScript program text: the tokens before and around the
// first raster operator, read as a PostScript scanner splits them (strings,
// comments, hex and ASCII85 strings, dictionaries), and the statement that
// holds the operator as the module's statement reader joins lines.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zveps {

// What the tokenizer finds in the text before and around the first image
// or colorimage operator.
struct Look {
    bool found = false;
    std::string op;
    std::size_t opOffset = 0;
    std::string before;  // the token just before the operator
    std::set<std::string> filters;
    std::set<std::string> filtersNear;  // those among the tokens before the operator
    bool filterUsed = false;
    bool ascii85 = false;
    bool readstringDefined = false;
    bool readstringNear = false;  // readstring among the tokens before the operator
    bool crAlone = false;         // a CR not followed by LF before the operator
};

Look lookAt(std::string_view text);

// The words of the statement that holds the operator at opOffset, as the
// module's statement reader joins lines: a line with no letter runs on into
// the next. Braces are dropped, as the reader drops them.
std::vector<std::string> statementBefore(std::string_view text, std::size_t opOffset);

// A word the module reads as a number: digits, with brackets skipped.
bool isNumber(std::string_view word);

bool isLetter(char c);

}  // namespace zveps
