#include "statement_reader.h"

#include <array>
#include <cstring>

#include <zvfeps/zvcore.h>

#include "scope_guard.h"
#include "text_slice.h"

namespace zv {

namespace {

// A byte read ahead in this range starts the next statement; anything else
// (a line end, a tab, a control or high byte) is read again as part of this
// one.
constexpr uint8_t kPrintableFirst = 0x20;
constexpr uint8_t kPrintableLast = 0x7F;

constexpr std::string_view kDef = "def";

// What a byte does to a statement, in the low bits of its class-table
// entry; kLetter marks the ASCII letters, A to Z and a to z, in every class.
enum ByteRole : uint8_t { kStored, kSlash, kOpenBrace, kCloseBrace, kBlank, kCr, kLf };
constexpr uint8_t kRoleMask = 0x0F;
constexpr uint8_t kLetter = 0x80;

constexpr std::array<uint8_t, 256> makeByteClasses() {
    std::array<uint8_t, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = kLetter;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = kLetter;
    table['/'] = kSlash;
    table['{'] = kOpenBrace;
    table['}'] = kCloseBrace;
    table[' '] = kBlank;
    table['\t'] = kBlank;
    table['\r'] = kCr;
    table['\n'] = kLf;
    return table;
}

constexpr std::array<uint8_t, 256> kByteClasses = makeByteClasses();

bool isDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

bool readByte(int32_t handle, uint8_t* byte) { return coreReadFile(handle, byte, 1) == 1; }

}  // namespace

bool readStatement(int32_t handle, char* statement, const char* defAlias) {
    const std::string_view alias(defAlias);
    // A statement can end with def or the alias only at a byte that ends
    // them; every other stored byte skips both comparisons.
    constexpr auto kDefLast = static_cast<uint8_t>(kDef.back());
    const auto aliasLast = static_cast<uint8_t>(alias.empty() ? '\0' : alias.back());

    int32_t length = 0;
    // Slashes and braces are never stored, so a file of nothing else raises
    // these without reaching the length limit; 64 bits keep them exact for
    // any file the kernel can address.
    int64_t openDefinitions = 0;
    int64_t braceDepth = 0;
    int32_t separatorCount = 0;
    bool pendingSeparator = false;
    // Every class entry read so far ORed together: kLetter in it says a
    // letter came, for one OR a byte.
    uint8_t classesSeen = 0;
    bool slashPending = false;
    int32_t lastSlashPosition = -1;  // no slash read yet

    // The terminator goes in once, as the read ends, rather than after every
    // byte; a read that stored nothing leaves the buffer as it found it.
    const ScopeGuard terminate([&] {
        if (length > 0) statement[length] = '\0';
    });
    auto store = [&](char c) { statement[length++] = c; };
    auto endsWith = [&](std::string_view tail) {
        return static_cast<size_t>(length) >= tail.size() &&
               std::memcmp(statement + length - static_cast<int32_t>(tail.size()), tail.data(),
                           tail.size()) == 0;
    };

    uint8_t byte = 0;
    for (;;) {
        if (!readByte(handle, &byte)) return false;
        if (length > kStatementLimit) return false;
        const uint8_t entry = kByteClasses[byte];
        classesSeen |= entry;

        // Most bytes are stored as they come, after no separator or slash.
        if ((entry & kRoleMask) != kStored) [[unlikely]] {
            switch (entry & kRoleMask) {
                case kSlash:
                    ++openDefinitions;
                    lastSlashPosition = length;
                    slashPending = true;
                    continue;
                case kOpenBrace:
                    ++braceDepth;
                    continue;
                case kCloseBrace:
                    --braceDepth;
                    continue;
                case kBlank:
                    if (length == 0) break;
                    pendingSeparator = true;
                    continue;
                case kCr: {
                    const bool inDefinition = openDefinitions > 0;
                    if (inDefinition) pendingSeparator = true;
                    if (!readByte(handle, &byte) || byte != '\n') return false;
                    if (!inDefinition && length > 0 && (classesSeen & kLetter) != 0) return true;
                    continue;
                }
                default:  // kLf
                    if (openDefinitions > 0) {
                        pendingSeparator = true;
                    } else if (length > 0 && (classesSeen & kLetter) != 0) {
                        return true;
                    }
                    continue;
            }
        }

        if (pendingSeparator || slashPending) [[unlikely]] {
            const bool storesSeparator = pendingSeparator && length > 0;
            const bool storesSlash = openDefinitions > 0 && slashPending;
            // Only a byte that finds exactly kStatementLimit characters
            // stored can bring a separator, a slash and itself; with the
            // terminator that is one byte past the buffer, so that byte ends
            // the read unstored.
            const int32_t adds = (storesSeparator ? 1 : 0) + (storesSlash ? 1 : 0) + 1;
            if (length + adds >= kStatementBufferSize) return false;
            if (storesSeparator) {
                store(' ');
                pendingSeparator = false;
                ++separatorCount;
            }
            if (storesSlash) {
                store('/');
                // A slash before a digit is taken for part of a number, not
                // the start of a name, so it opens no definition.
                if (isDigit(byte)) --openDefinitions;
            }
            slashPending = false;
        }
        store(static_cast<char>(byte));

        if (openDefinitions <= 0 || (byte != kDefLast && byte != aliasLast)) continue;
        bool closed = false;
        if ((braceDepth == 0 || lastSlashPosition > 0) && byte == kDefLast && endsWith(kDef)) {
            --openDefinitions;
            closed = true;
        } else if (braceDepth == 0 && !alias.empty() && byte == aliasLast &&
                   static_cast<size_t>(length) > alias.size() && endsWith(alias)) {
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
