#include "statement_reader.h"

#include <cstring>

#include <zvfeps/zvcore.h>

#include "text_slice.h"

namespace zv {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
// A byte read ahead in this range starts the next statement; anything else
// (a line end, a tab, a control or high byte) is read again as part of this
// one.
constexpr uint8_t kPrintableFirst = 0x20;
constexpr uint8_t kPrintableLast = 0x7F;

constexpr std::string_view kDef = "def";

bool isAsciiLetter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool isDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

bool readByte(int32_t handle, uint8_t* byte) { return coreReadFile(handle, byte, 1) == 1; }

}  // namespace

bool readStatement(int32_t handle, char* statement, const char* defAlias) {
    const std::string_view alias(defAlias);

    int32_t length = 0;
    // Slashes and braces are never stored, so a file of nothing else raises
    // these without reaching the length limit; 64 bits keep them exact for
    // any file the kernel can address.
    int64_t openDefinitions = 0;
    int64_t braceDepth = 0;
    int32_t separatorCount = 0;
    bool pendingSeparator = false;
    bool letterSeen = false;
    bool slashPending = false;
    int32_t lastSlashPosition = -1;  // no slash read yet

    auto store = [&](char c) {
        statement[length++] = c;
        statement[length] = '\0';
    };
    auto endsWith = [&](std::string_view tail) {
        return static_cast<size_t>(length) >= tail.size() &&
               std::memcmp(statement + length - static_cast<int32_t>(tail.size()), tail.data(),
                           tail.size()) == 0;
    };

    uint8_t byte = 0;
    for (;;) {
        if (!readByte(handle, &byte)) return false;
        if (length > kStatementLimit) return false;
        if (isAsciiLetter(byte)) letterSeen = true;

        if (byte == '/') {
            ++openDefinitions;
            lastSlashPosition = length;
            slashPending = true;
            continue;
        }
        if (byte == '{') {
            ++braceDepth;
            continue;
        }
        if (byte == '}') {
            --braceDepth;
            continue;
        }
        if ((byte == ' ' || byte == '\t') && length > 0) {
            pendingSeparator = true;
            continue;
        }
        if (byte == kCr) {
            const bool inDefinition = openDefinitions > 0;
            if (inDefinition) pendingSeparator = true;
            if (!readByte(handle, &byte) || byte != kLf) return false;
            if (!inDefinition && length > 0 && letterSeen) return true;
            continue;
        }
        if (byte == kLf) {
            if (openDefinitions > 0) {
                pendingSeparator = true;
            } else if (length > 0 && letterSeen) {
                return true;
            }
            continue;
        }

        const bool storesSeparator = pendingSeparator && length > 0;
        const bool storesSlash = openDefinitions > 0 && slashPending;
        // Only a byte that finds exactly kStatementLimit characters stored can
        // bring a separator, a slash and itself; with the terminator that is
        // one byte past the buffer, so that byte ends the read unstored.
        const int32_t adds = (storesSeparator ? 1 : 0) + (storesSlash ? 1 : 0) + 1;
        if (length + adds >= kStatementBufferSize) return false;

        if (storesSeparator) {
            store(' ');
            pendingSeparator = false;
            ++separatorCount;
        }
        if (storesSlash) {
            store('/');
            // A slash before a digit is taken for part of a number, not the
            // start of a name, so it opens no definition.
            if (isDigit(byte)) --openDefinitions;
        }
        slashPending = false;
        store(static_cast<char>(byte));

        bool closed = false;
        if ((braceDepth == 0 || lastSlashPosition > 0) && endsWith(kDef) && openDefinitions > 0) {
            --openDefinitions;
            closed = true;
        } else if (braceDepth == 0 && !alias.empty() &&
                   static_cast<size_t>(length) > alias.size() && openDefinitions >= 1 &&
                   endsWith(alias)) {
            // Two names and the alias ("/sv /save ld") close together.
            if (separatorCount == 2) {
                openDefinitions = 0;
            } else {
                --openDefinitions;
            }
            closed = true;
        }
        if (!closed || openDefinitions != 0) continue;

        uint8_t ahead = 0;
        if (!readByte(handle, &ahead)) return false;
        coreSeekFile(handle, -1, CORE_SEEK_CUR);
        if (ahead >= kPrintableFirst && ahead <= kPrintableLast) return true;
    }
}

TokenResult locateToken(std::string_view statement, int32_t index, std::string_view* word) {
    if (index == -1) {
        if (statement.empty()) return TokenResult::Kept;
        // The first character is never a separator, so " image" is one word.
        size_t start = 0;
        for (size_t i = statement.size() - 1; i >= 1; --i) {
            if (statement[i] == ' ') {
                start = i + 1;
                break;
            }
        }
        *word = slice(statement, start);
        return TokenResult::Given;
    }
    if (statement.empty()) return TokenResult::Missing;
    int32_t counter = 1;
    for (size_t i = 0; i < statement.size(); ++i) {
        if (counter == index) {
            const size_t end = statement.find(' ', i);
            *word = slice(statement, i,
                          end == std::string_view::npos ? std::string_view::npos : end - i);
            return TokenResult::Given;
        }
        if (statement[i] == ' ') ++counter;
    }
    return TokenResult::Missing;
}

TokenResult pickToken(std::string_view statement, std::span<char> token, int32_t index) {
    std::string_view word;
    const TokenResult found = locateToken(statement, index, &word);
    if (found == TokenResult::Missing) return TokenResult::Missing;
    if (found == TokenResult::Kept) return TokenResult::Given;
    if (word.size() >= token.size()) return TokenResult::TooLong;
    std::memcpy(token.data(), word.data(), word.size());
    token[word.size()] = '\0';
    return TokenResult::Given;
}

}  // namespace zv
