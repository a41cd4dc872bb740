// PostScript's tokens as the recogniser needs them: numbers, names, the
// brackets of procedures, arrays and dictionaries; strings and comments
// passed over. A procedure is read whole into a canonical text of its
// tokens, one space apart, so that a known body is known by comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_reader.h"

namespace zveps::producers {

enum class TokenKind {
    End,  // the end of the section, or a read error
    Number,
    Name,
    LiteralName,
    String,
    ProcBegin,
    ProcEnd,
    ArrayBegin,
    ArrayEnd,
    DictBegin,
    DictEnd,
    Other,  // a binary token, an over-long name, a stray delimiter
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // a name without its slash, or a number as written
    double number = 0;
};

// A token whose text is read where it lies, in the reader's buffer or in
// the lexer's own for one that crosses a refill: valid until the next read.
struct TokenView {
    TokenKind kind = TokenKind::End;
    std::string_view text;
    double number = 0;
};

// The longest name kept: no operator or producer's name comes near it.
inline constexpr std::size_t kMaxNameLength = 127;
// The longest procedure text kept; the programs recognised here define none
// longer, and a longer one is kept as opaque.
inline constexpr std::size_t kMaxProcedureText = 8192;

class PostScriptLexer {
public:
    explicit PostScriptLexer(ByteReader& reader) : reader_(reader) {}

    Token next();
    // The same token without a copy of its text: what a scan that keeps few
    // of the tokens it reads calls.
    TokenView nextView() { return scan(true); }
    // After a ProcBegin token: the rest of the procedure up to its closing
    // brace, as canonical text; false when the text was over-long (the body
    // is still consumed) or the section ended inside it.
    bool procedureText(std::string& text);
    // One line as currentfile readline reads it: up to a CR, LF or CR LF,
    // which is consumed; false at the end of the section or for a line over
    // kMaxLine bytes.
    bool readLine(std::string& line);

    ByteReader& reader() { return reader_; }

    // The longest parameter line kept; the DisplayImage program's own
    // buffer is 512 bytes.
    static constexpr std::size_t kMaxLine = 512;

private:
    // values: a number's value is wanted; without it, a procedure's words
    // are only its text, and a number comes back as a Name.
    TokenView scan(bool values);
    void skipComment();
    void skipString();
    void skipHexString();
    void skipBase85String();
    // A delimiter's token after its first byte; false for a comment, which
    // is passed over.
    bool delimited(std::uint8_t c, TokenView& token);
    // The name or number starting at the next byte, copied out of the buffer
    // across its refills, with its terminator; overlong past kMaxNameLength
    // bytes.
    std::string_view spilled(bool& overlong);
    void consumeTerminator();

    ByteReader& reader_;
    // A token's text that crosses a refill of the reader's buffer.
    std::array<char, kMaxNameLength> spill_{};
};

// The tokens of a canonical procedure text, for feeding a procedure body
// back through the recogniser: numbers, names and /literals only.
Token tokenFromText(const std::string& word);

}  // namespace zveps::producers
