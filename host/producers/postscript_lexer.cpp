#include "postscript_lexer.h"

#include <charconv>
#include <cstring>

namespace zveps::producers {

namespace {

bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

bool isDelimiter(int c) { return c >= 0 && std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }

// A number as PostScript writes one (123, -1.5, .5, 1e3, 16#FF), else nothing.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    const auto hash = text.find('#');
    if (hash != std::string::npos) {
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
    if (*from == '+' || *from == '-') ++from;
    if (from == to || !(std::isdigit(static_cast<unsigned char>(*from)) || *from == '.'))
        return false;
    double magnitude = 0;
    auto [end, error] = std::from_chars(from, to, magnitude);
    if (error != std::errc{} || end != to) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

void appendWord(std::string& text, const std::string& word, bool& full) {
    if (full) return;
    if (text.size() + word.size() + 1 > kMaxProcedureText) {
        full = true;
        return;
    }
    if (!text.empty()) text += ' ';
    text += word;
}

}  // namespace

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
        token.kind = TokenKind::Name;
        token.text = word;
    }
    return token;
}

void PostScriptLexer::consumeTerminator() {
    const int c = reader_.peek();
    if (!isWhite(c)) return;
    reader_.get();
    if (c == '\r' && reader_.peek() == '\n') reader_.get();
}

Token PostScriptLexer::regular(int first) {
    Token token;
    bool overlong = false;
    token.text.push_back(static_cast<char>(first));
    for (int c = reader_.peek(); c != ByteReader::kEnd && !isWhite(c) && !isDelimiter(c);
         c = reader_.peek()) {
        reader_.get();
        if (token.text.size() < kMaxNameLength) {
            token.text.push_back(static_cast<char>(c));
        } else {
            overlong = true;
        }
    }
    consumeTerminator();
    if (overlong) {
        token.kind = TokenKind::Other;
    } else if (parseNumber(token.text, token.number)) {
        token.kind = TokenKind::Number;
    } else {
        token.kind = TokenKind::Name;
    }
    return token;
}

void PostScriptLexer::skipString() {
    int depth = 1;
    for (int c = reader_.get(); c != ByteReader::kEnd; c = reader_.get()) {
        if (c == '\\') {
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
        if (c == '~' && reader_.peek() == '>') {
            reader_.get();
            return;
        }
    }
}

Token PostScriptLexer::next() {
    for (;;) {
        const int c = reader_.get();
        Token token;
        switch (c) {
            case ByteReader::kEnd:
                return token;
            case '%':
                for (int d = reader_.peek(); d != ByteReader::kEnd && d != '\r' && d != '\n';
                     d = reader_.peek()) {
                    reader_.get();
                }
                continue;
            case '(':
                skipString();
                token.kind = TokenKind::String;
                return token;
            case '{':
                token.kind = TokenKind::ProcBegin;
                return token;
            case '}':
                token.kind = TokenKind::ProcEnd;
                return token;
            case '[':
                token.kind = TokenKind::ArrayBegin;
                return token;
            case ']':
                token.kind = TokenKind::ArrayEnd;
                return token;
            case '<':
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
                return token;
            case '>':
                token.kind = TokenKind::Other;
                if (reader_.peek() == '>') {
                    reader_.get();
                    token.kind = TokenKind::DictEnd;
                }
                return token;
            case ')':
                token.kind = TokenKind::Other;
                return token;
            case '/': {
                const int d = reader_.peek();
                if (d == ByteReader::kEnd || isWhite(d) || isDelimiter(d)) {
                    token.kind = TokenKind::LiteralName;  // the empty name
                    return token;
                }
                reader_.get();
                token = regular(d);
                if (token.kind != TokenKind::Other) token.kind = TokenKind::LiteralName;
                return token;
            }
            default:
                if (isWhite(c)) continue;
                if (c >= 128 && c <= 159) {
                    token.kind = TokenKind::Other;  // a binary token: no program here writes one
                    return token;
                }
                return regular(c);
        }
    }
}

bool PostScriptLexer::procedureText(std::string& text) {
    text.clear();
    bool full = false;
    int depth = 1;
    for (;;) {
        Token token = next();
        switch (token.kind) {
            case TokenKind::End:
                return false;
            case TokenKind::ProcBegin:
                ++depth;
                appendWord(text, "{", full);
                break;
            case TokenKind::ProcEnd:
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
                appendWord(text, "()", full);
                break;
            case TokenKind::LiteralName:
                appendWord(text, "/" + token.text, full);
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
        if (line.size() == kMaxLine) return false;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

}  // namespace zveps::producers
