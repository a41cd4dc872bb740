// The PostScript road of identification reads a program as a series of
// statements and looks at their words; it never interprets PostScript.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zv {

// The caller's statement buffer: at most 4999 characters and the terminator.
inline constexpr int32_t kStatementBufferSize = 5000;
// A byte that arrives while the statement holds more characters than this
// ends the read, so a program with no line ends cannot run past the buffer.
inline constexpr int32_t kStatementLimit = 4997;

// Answers of locateToken and pickToken.
enum class TokenResult : int8_t {
    Given,
    Missing,
    // pickToken only: the word exists but does not fit the token buffer with
    // its terminator. Nothing is written.
    TooLong,
    // locateToken only: the last word of an empty statement was asked for;
    // there is nothing to give and the caller's token keeps what it held.
    Kept,
};

// Reads the next statement from the kernel file handle into statement, a
// buffer of kStatementBufferSize bytes, as NUL-terminated text: white space
// collapsed to single spaces, braces dropped, a definition read whole from
// its slash to the def (or defAlias, a NUL-terminated name, possibly empty)
// that closes it. Reads one byte per kernel call and steps back one byte
// after a closing read-ahead. True with the file just after the statement's
// last byte; false when the file ended or failed first, or the statement
// filled the buffer.
bool readStatement(int32_t handle, char* statement, const char* defAlias);

// Every separator is stored with a character after it, so separators and
// the one blank after a leading slash fill at most half the buffer.
inline constexpr int32_t kMaxSeparators = kStatementBufferSize / 2;

// What a read that gave a statement knows of its text, so that a caller who
// walks its words needs no pass over the characters: the text's length, up
// to its first NUL, and the positions of the spaces after its first
// character in that text, in order, where its words end. These are the
// separators and, in a statement whose first bytes were a slash and a
// blank, that blank after the slash.
struct StatementShape {
    int32_t length = 0;
    int32_t separatorCount = 0;  // the positions in separators
    std::array<uint16_t, kMaxSeparators> separators;
};

// The same read, which on true also describes the statement in shape.
bool readStatement(int32_t handle, char* statement, std::string_view defAlias,
                   StatementShape* shape);

// Finds word number index (counted from 1) of statement, or its last word for
// index -1, and points word at it inside statement. Given, Missing, or Kept
// for the last word of an empty statement.
TokenResult locateToken(std::string_view statement, int32_t index, std::string_view* word);

// Copies word number index (or the last word, for -1) of statement into
// token with its terminator. Given, Missing when there is no such word, or
// TooLong when the word does not fit in token. token is written only when a
// word is copied; the last word of an empty statement gives Given and leaves
// it as it was.
TokenResult pickToken(std::string_view statement, std::span<char> token, int32_t index);

}  // namespace zv
