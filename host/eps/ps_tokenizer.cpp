#include "ps_tokenizer.h"

#include <algorithm>
#include <array>

namespace zveps {

namespace {

// Tokens before the raster operator in which its data source is looked for.
constexpr std::size_t kSourceWindow = 48;

// The decoding filters of PostScript level 2 and 3 that stand between a
// program's text and its samples.
constexpr std::array<std::string_view, 7> kFilters = {
    "/ASCII85Decode", "/ASCIIHexDecode", "/FlateDecode",   "/RunLengthDecode",
    "/DCTDecode",     "/LZWDecode",      "/CCITTFaxDecode"};

// PostScript's white space and delimiters end a word; every other byte
// belongs to it.
constexpr std::string_view kWordEnds{" \t\r\n\f\0()<>[]{}/%", 16};

bool isRegular(char c) { return kWordEnds.find(c) == std::string_view::npos; }

}  // namespace

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word the module reads as a number: digits, with brackets skipped.
bool isNumber(std::string_view word) {
    bool digit = false;
    for (const char c : word) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '[' && c != ']') {
            return false;
        }
    }
    return digit;
}

Look lookAt(std::string_view text) {
    Look look;
    std::vector<std::string_view> recent;
    auto token = [&](std::string_view word, std::size_t at) {
        if (word.front() == '/') {
            if (word == "/readstring") look.readstringDefined = true;
            for (const std::string_view filter : kFilters) {
                if (word == filter) look.filters.emplace(filter);
            }
        } else if (word == "filter") {
            look.filterUsed = true;
        } else if (!look.found && (word == "image" || word == "colorimage")) {
            look.found = true;
            look.op = std::string(word);
            look.opOffset = at;
            if (!recent.empty()) look.before = std::string(recent.back());
            look.readstringNear =
                std::find(recent.begin(), recent.end(), "readstring") != recent.end();
            for (const std::string_view filter : kFilters) {
                if (std::find(recent.begin(), recent.end(), filter) != recent.end()) {
                    look.filtersNear.emplace(filter);
                }
            }
        }
        if (!look.found) {
            recent.push_back(word);
            if (recent.size() > kSourceWindow) recent.erase(recent.begin());
        }
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\r' && !look.found && (i + 1 >= n || text[i + 1] != '\n')) look.crAlone = true;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
            ++i;
        } else if (c == '%') {
            while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
        } else if (c == '(') {
            int depth = 0;
            for (; i < n; ++i) {
                if (text[i] == '\\') {
                    ++i;
                } else if (text[i] == '(') {
                    ++depth;
                } else if (text[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else if ((c == '<' || c == '>') && i + 1 < n && text[i + 1] == c) {
            // A dictionary's "<<" or ">>".
            token(text.substr(i, 2), i);
            i += 2;
        } else if (c == '<' && i + 1 < n && text[i + 1] == '~') {
            look.ascii85 = true;
            const std::size_t end = text.find("~>", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '<') {
            const std::size_t end = text.find('>', i + 1);
            i = end == std::string_view::npos ? n : end + 1;
        } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ')' || c == '>') {
            token(text.substr(i, 1), i);
            ++i;
        } else {
            std::size_t end = i + 1;
            if (c == '/' && end < n && text[end] == '/') ++end;
            while (end < n && isRegular(text[end])) ++end;
            token(text.substr(i, end - i), i);
            i = end;
        }
    }
    return look;
}

// The words of the statement that holds the operator, as the module's
// statement reader joins lines: a line with no letter runs on into the
// next. Braces are dropped, as the reader drops them.
std::vector<std::string> statementBefore(std::string_view text, std::size_t opOffset) {
    auto lineStart = [&](std::size_t at) {
        while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
        return at;
    };
    std::size_t start = lineStart(opOffset);
    while (start > 0) {
        std::size_t end = start;
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        const std::size_t previous = lineStart(end);
        const std::string_view line = text.substr(previous, end - previous);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            start = previous;
            continue;
        }
        if (line[first] == '%' || std::any_of(line.begin(), line.end(), isLetter)) break;
        start = previous;
    }
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = start; i < opOffset; ++i) {
        const char c = text[i];
        if (c == '{' || c == '}') continue;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace zveps
