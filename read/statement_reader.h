// The PostScript road of identification reads a program as a series of
// statements and looks at their words; it never interprets PostScript.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zv {

// The caller's statement buffer: at most 4999 characters and the terminator.
inline constexpr int32_t kStatementBufferSize = 5000;
// A byte that arrives while the statement holds more characters than this
// ends the read, so a program with no line ends cannot run past the buffer.
inline constexpr int32_t kStatementLimit = 4997;

// Results of locateToken and pickToken.
inline constexpr int32_t kTokenGiven = 1;
inline constexpr int32_t kTokenMissing = -1;
// pickToken only: the word exists but does not fit the token buffer with its
// terminator. Nothing is written.
inline constexpr int32_t kTokenTooLong = 2;
// locateToken only: the last word of an empty statement was asked for; there
// is nothing to give and the caller's token keeps what it held.
inline constexpr int32_t kTokenKept = 0;

// Reads the next statement from the kernel file handle into statement, a
// buffer of kStatementBufferSize bytes, as NUL-terminated text: white space
// collapsed to single spaces, braces dropped, a definition read whole from
// its slash to the def (or defAlias, a NUL-terminated name, possibly empty)
// that closes it. Reads one byte per kernel call and steps back one byte
// after a closing read-ahead. Returns 1 with the file just after the
// statement's last byte, or -1.
int32_t readStatement(int32_t handle, char* statement, const char* defAlias);

// Finds word number index (counted from 1) of statement, or its last word for
// index -1, and points word at it inside statement. Returns kTokenGiven,
// kTokenMissing, or kTokenKept for the last word of an empty statement.
int32_t locateToken(std::string_view statement, int32_t index, std::string_view* word);

// Copies word number index (or the last word, for -1) of statement into
// token with its terminator. Returns 1, -1 when there is no such word, or
// kTokenTooLong when the word does not fit in token. token is written only
// when a word is copied; the last word of an empty statement gives 1 and
// leaves it as it was.
int32_t pickToken(std::string_view statement, std::span<char> token, int32_t index);

}  // namespace zv
