/*
 * Splits a PostScript byte stream into tokens, working on the reader's buffered bytes in place.
 * The core is scan(): it passes white space, gives delimiters to delimited(), which skips strings
 * and comments, and returns names and numbers as views into the buffer, or into spill_ when a
 * token meets the buffer's end. On top of it next() copies the view into a Token, while
 * procedureText() joins the views of a whole body into one string, whose words tokenFromText() can
 * turn back into tokens. All of them advance the one shared reader, so a view must be used or
 * copied before the next call.
 */
#include "postscript_lexer.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace zveps::producers {

namespace {

// Each byte's class: white space, a delimiter, or neither (a byte of a name
// or number). A table, since the lexer asks it of every byte it reads.
constexpr std::uint8_t kWhite = 1;
constexpr std::uint8_t kDelimiter = 2;

// Filled at compile time. The length 6 is spelled out because NUL is itself one of the white-space
// bytes: a view made from the literal alone would end before it.
constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const unsigned char c : std::string_view(" \t\r\n\f\0", 6)) classes[c] = kWhite;
    for (const unsigned char c : std::string_view("()<>[]{}/%")) classes[c] = kDelimiter;
    return classes;
}();

// Takes an int because peek() can return an end marker instead of a byte; a negative c would index
// far outside the table once cast to size_t.
bool isWhite(int c) { return c >= 0 && kClasses[static_cast<std::size_t>(c)] == kWhite; }
// The scanning loops test no length: they count on a sentinel after the last buffered byte that is
// neither white nor regular, which by this table means a delimiter.
bool isRegular(std::uint8_t c) { return kClasses[c] == 0; }

// One comparison covers both bounds, since a byte below '0' wraps round: '/' is 47, and 47 - 48
// becomes 255.
bool isDigit(std::uint8_t c) { return static_cast<std::uint8_t>(c - '0') <= 9; }

// No number starts otherwise (parseNumber's radix wants a digit or a minus
// sign first): a name is known by its first byte.
bool mayBeNumber(std::uint8_t c) { return isDigit(c) || c == '-' || c == '+' || c == '.'; }

// Digits an integer may have and still be read exactly in a double's 53 bits.
constexpr std::size_t kExactDigits = 15;

// A number as PostScript writes one (123, -1.5, .5, 1e3, 16#FF), else nothing.
bool parseNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    // The radix form: in 16#FF the base 16 is read before the hash and FF after it, giving 255.
    // The digits must fit 32 bits, so 16#FFFFFFFF is a number and 16#100000000 is not.
    const auto hash = text.find('#');
    if (hash != std::string_view::npos) {
        int base = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + hash, base);
        if (error != std::errc{} || end != text.data() + hash || base < 2 || base > 36)
            return false;
        std::uint32_t digits = 0;
        const char* from = text.data() + hash + 1;
        auto [last, fault] = std::from_chars(from, text.data() + text.size(), digits, base);
        if (fault != std::errc{} || last != text.data() + text.size() || from == last) return false;
        value = digits;
        return true;
    }
    const char* from = text.data();
    const char* to = text.data() + text.size();
    const bool negative = *from == '-';
    // The sign is taken off by hand because from_chars accepts no leading plus. The test that
    // follows wants a digit or a point next, which keeps out a second sign and the words "inf" and
    // "nan" that from_chars would read as values.
    if (*from == '+' || *from == '-') ++from;
    if (from == to || !(std::isdigit(static_cast<unsigned char>(*from)) || *from == '.'))
        return false;
    double magnitude = 0;
    auto [end, error] = std::from_chars(from, to, magnitude);
    // The whole text must be used up: 12abc stops at the a and stays a name.
    if (error != std::errc{} || end != to) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

void appendWord(std::string& text, std::string_view word, bool& full) {
    // Once full is set, later and shorter words are dropped too, so that text remains an unbroken
    // beginning of the body and never has a gap.
    if (full) return;
    // The extra 1 is the separating space, counted even for the first word, which has none.
    if (text.size() + word.size() + 1 > kMaxProcedureText) {
        full = true;
        return;
    }
    if (!text.empty()) text += ' ';
    text += word;
}

// A literal name's word, its slash and name, without a string made for it.
void appendLiteral(std::string& text, std::string_view name, bool& full) {
    if (full) return;
    // Here 2 stands for the space and the slash.
    if (text.size() + name.size() + 2 > kMaxProcedureText) {
        full = true;
        return;
    }
    if (!text.empty()) text += ' ';
    text += '/';
    text += name;
}

}  // namespace

// Expects one word as procedureText() writes it, split at the spaces. An empty word gives the
// default token, of kind End.
Token tokenFromText(const std::string& word) {
    Token token;
    if (word.empty()) return token;
    if (word[0] == '/') {
        token.kind = TokenKind::LiteralName;
        token.text = word.substr(1);
    } else if (parseNumber(word, token.number)) {
        token.kind = TokenKind::Number;
        token.text = word;
    } else if (word == "[") {
        token.kind = TokenKind::ArrayBegin;
    } else if (word == "]") {
        token.kind = TokenKind::ArrayEnd;
    } else if (word == "<<") {
        token.kind = TokenKind::DictBegin;
    } else if (word == ">>") {
        token.kind = TokenKind::DictEnd;
    } else if (word == "{" || word == "}" || word == "()") {
        // A procedure inside a procedure fed back is not read again.
        token.kind = TokenKind::Other;
    } else {
        // The "?" that procedureText() writes for an Other token also lands here and comes back as
        // a Name.
        token.kind = TokenKind::Name;
        token.text = word;
    }
    return token;
}

// Consumes one white-space character at most, with CR LF counted as one. Binary samples may start
// right after an operator's terminator, so a further white-space byte could already be data. A
// delimiter is left for the next token.
void PostScriptLexer::consumeTerminator() {
    const int c = reader_.peek();
    if (!isWhite(c)) return;
    reader_.get();
    if (c == '\r' && reader_.peek() == '\n') reader_.get();
}

// Gathers a token piece by piece over as many refills as it takes. length counts all its bytes
// while spill_ keeps the first kMaxNameLength: a 200-byte name met as 100 and 100 keeps 100, then
// 27, and is reported overlong with length 200.
std::string_view PostScriptLexer::spilled(bool& overlong) {
    std::size_t length = 0;
    for (std::span<const std::uint8_t> bytes = reader_.buffered(); !bytes.empty();
         bytes = reader_.buffered()) {
        std::size_t n = 0;
        while (isRegular(bytes[n])) ++n;  // the sentinel stops it
        // The comparison comes first because kMaxNameLength - length is unsigned and would wrap
        // for a longer token.
        const std::size_t kept = length < kMaxNameLength ? std::min(n, kMaxNameLength - length) : 0;
        std::memcpy(spill_.data() + length, bytes.data(), kept);
        length += n;
        reader_.advance(n);
        // A piece shorter than the buffer ended at a white space or delimiter; one that fills the
        // buffer may go on after the refill.
        if (n < bytes.size()) break;
    }
    consumeTerminator();
    overlong = length > kMaxNameLength;
    return {spill_.data(), std::min(length, kMaxNameLength)};
}

// The opening parenthesis is already consumed, hence depth 1. In (a(b)c) the inner pair takes
// depth to 2 and back to 1, and the last parenthesis ends the string at 0.
void PostScriptLexer::skipString() {
    int depth = 1;
    for (int c = reader_.get(); c != ByteReader::kEnd; c = reader_.get()) {
        if (c == '\\') {
            // The byte after a backslash is dropped unseen, so \( and \) do not change the depth.
            reader_.get();
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return;
        }
    }
}

void PostScriptLexer::skipHexString() {
    for (int c = reader_.get(); c != ByteReader::kEnd && c != '>'; c = reader_.get()) {
    }
}

void PostScriptLexer::skipBase85String() {
    for (int c = reader_.get(); c != ByteReader::kEnd; c = reader_.get()) {
        // A tilde ends the string only with > right after it; peek() leaves any other byte to be
        // read in its turn.
        if (c == '~' && reader_.peek() == '>') {
            reader_.get();
            return;
        }
    }
}

void PostScriptLexer::skipComment() {
    // Up to the end of its line, whose CR or LF is left for the next token.
    for (std::span<const std::uint8_t> bytes = reader_.buffered(); !bytes.empty();
         bytes = reader_.buffered()) {
        const auto* lf =
            static_cast<const std::uint8_t*>(std::memchr(bytes.data(), '\n', bytes.size()));
        const std::size_t before =
            lf == nullptr ? bytes.size() : static_cast<std::size_t>(lf - bytes.data());
        // CR is looked for only in front of the LF found, so the earlier of the two ends the
        // comment. With neither in the buffer, all of it is passed and the loop goes on after a
        // refill.
        const auto* cr = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), '\r', before));
        if (cr != nullptr) {
            reader_.advance(static_cast<std::size_t>(cr - bytes.data()));
            return;
        }
        reader_.advance(before);
        if (lf != nullptr) return;
    }
}

Token PostScriptLexer::next() {
    const TokenView view = scan(true);
    Token token;
    token.kind = view.kind;
    // The copy frees the token from the reader's buffer, which the next read may overwrite.
    token.text = view.text;
    token.number = view.number;
    return token;
}

TokenView PostScriptLexer::scan(bool values) {
    for (;;) {
        const std::span<const std::uint8_t> bytes = reader_.buffered();
        TokenView token;
        if (bytes.empty()) return token;
        std::size_t at = 0;
        while (isWhite(bytes[at])) ++at;  // the sentinel stops it
        // Nothing but white space was buffered: it is consumed so that buffered() can bring new
        // bytes.
        if (at == bytes.size()) {
            reader_.advance(at);
            continue;
        }
        const std::uint8_t c = bytes[at];
        const bool literal = c == '/';
        if (!isRegular(c) && !literal) {
            reader_.advance(at + 1);
            if (delimited(c, token)) return token;
            continue;  // a comment
        }
        if (c >= 128 && c <= 159) {
            reader_.advance(at + 1);
            token.kind = TokenKind::Other;  // a binary token: no program here writes one
            return token;
        }
        const std::size_t from = at + (literal ? 1 : 0);
        std::size_t end = from;
        // A short integer, the most common number, is read as it is scanned:
        // exactly the value parseNumber would give it.
        std::uint64_t magnitude = 0;
        std::size_t digits = 0;
        if (values && !literal) {
            if (c == '-' || c == '+') ++end;
            const std::size_t first = end;
            while (isDigit(bytes[end])) {  // the sentinel stops it
                magnitude = magnitude * 10 + static_cast<std::uint8_t>(bytes[end] - '0');
                ++end;
            }
            digits = end - first;
        }
        const std::size_t numeral = end;
        while (isRegular(bytes[end])) ++end;  // the sentinel stops it
        // Only digits after the sign qualify: 12.5 stops numeral at the point while end runs on,
        // so parseNumber() reads it. A run of digits long enough to wrap magnitude is over
        // kExactDigits and goes there too.
        const bool integer = digits > 0 && digits <= kExactDigits && end == numeral;
        if (literal && end == from && end < bytes.size()) {
            reader_.advance(end);
            token.kind = TokenKind::LiteralName;  // the empty name
            return token;
        }
        bool overlong = false;
        // Most tokens end inside the buffer with their terminator, and are
        // read where they lie. One that meets the buffer's end, or whose
        // terminator CR does (the LF that may follow is read by a refill over
        // the text), is copied out first.
        if (end < bytes.size() && !(bytes[end] == '\r' && end + 1 == bytes.size())) {
            std::size_t used = end;
            // The same rule as consumeTerminator(), applied in place. Looking at bytes[end + 1]
            // stays within the buffer because a CR in its last byte was sent to the other branch.
            if (isWhite(bytes[end])) used += bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1;
            reader_.advance(used);
            overlong = end - from > kMaxNameLength;
            token.text = {reinterpret_cast<const char*>(bytes.data() + from), end - from};
            if (integer) {
                const auto exact = static_cast<double>(magnitude);
                token.kind = TokenKind::Number;
                token.number = c == '-' ? -exact : exact;
                return token;
            }
        } else {
            reader_.advance(from);
            // This peek may refill the buffer, so bytes must not be used from here on. It also
            // settles a slash that was the last byte buffered: only now is it known whether a name
            // follows.
            const int next = reader_.peek();
            if (literal &&
                (next == ByteReader::kEnd || !isRegular(static_cast<std::uint8_t>(next)))) {
                token.kind = TokenKind::LiteralName;  // the empty name, after a refill
                return token;
            }
            token.text = spilled(overlong);
        }
        if (overlong) {
            token.kind = TokenKind::Other;
            token.text = {};
        } else if (literal) {
            // Tested before numbers, so that /12 is a name and not the value 12.
            token.kind = TokenKind::LiteralName;
        } else if (values && mayBeNumber(c) && parseNumber(token.text, token.number)) {
            token.kind = TokenKind::Number;
        } else {
            token.kind = TokenKind::Name;
        }
        return token;
    }
}

bool PostScriptLexer::delimited(std::uint8_t c, TokenView& token) {
    switch (c) {
        case '%':
            skipComment();
            return false;
        case '(':
            skipString();
            token.kind = TokenKind::String;
            return true;
        case '{':
            token.kind = TokenKind::ProcBegin;
            return true;
        case '}':
            token.kind = TokenKind::ProcEnd;
            return true;
        case '[':
            token.kind = TokenKind::ArrayBegin;
            return true;
        case ']':
            token.kind = TokenKind::ArrayEnd;
            return true;
        case '<':
            // One byte of lookahead tells << from <~ and from a hex string, whose first byte is
            // left for skipHexString().
            if (reader_.peek() == '<') {
                reader_.get();
                token.kind = TokenKind::DictBegin;
            } else if (reader_.peek() == '~') {
                reader_.get();
                skipBase85String();
                token.kind = TokenKind::String;
            } else {
                skipHexString();
                token.kind = TokenKind::String;
            }
            return true;
        case '>':
            token.kind = TokenKind::Other;
            if (reader_.peek() == '>') {
                reader_.get();
                token.kind = TokenKind::DictEnd;
            }
            return true;
        default:  // ')'
            token.kind = TokenKind::Other;
            return true;
    }
}

// Starts at depth 1, the opening brace being read already. The body /a 12 {b} if } becomes "/a 12
// { b } if", the last brace ending it without being written.
bool PostScriptLexer::procedureText(std::string& text) {
    text.clear();
    bool full = false;
    int depth = 1;
    for (;;) {
        const TokenView token = scan(false);
        switch (token.kind) {
            case TokenKind::End:
                return false;
            case TokenKind::ProcBegin:
                ++depth;
                appendWord(text, "{", full);
                break;
            case TokenKind::ProcEnd:
                // An over-long body is still read up to this brace, so that the caller goes on
                // with the token after the procedure.
                if (--depth == 0) return !full;
                appendWord(text, "}", full);
                break;
            case TokenKind::ArrayBegin:
                appendWord(text, "[", full);
                break;
            case TokenKind::ArrayEnd:
                appendWord(text, "]", full);
                break;
            case TokenKind::DictBegin:
                appendWord(text, "<<", full);
                break;
            case TokenKind::DictEnd:
                appendWord(text, ">>", full);
                break;
            case TokenKind::String:
                // A string's content is lost, so bodies that differ only in their strings give the
                // same text.
                appendWord(text, "()", full);
                break;
            case TokenKind::LiteralName:
                appendLiteral(text, token.text, full);
                break;
            case TokenKind::Other:
                appendWord(text, "?", full);
                break;
            default:
                appendWord(text, token.text, full);
                break;
        }
    }
}

bool PostScriptLexer::readLine(std::string& line) {
    line.clear();
    for (int c = reader_.get(); c != ByteReader::kEnd; c = reader_.get()) {
        if (c == '\n') return true;
        if (c == '\r') {
            if (reader_.peek() == '\n') reader_.get();
            return true;
        }
        // Checked before the byte is added: a line of exactly kMaxLine bytes passes if its end
        // comes next. On failure the byte just read is consumed and the rest of the line is still
        // unread.
        if (line.size() == kMaxLine) return false;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a terminator still counts; an empty line that has one was returned as
    // true above.
    return !line.empty();
}

}  // namespace zveps::producers
