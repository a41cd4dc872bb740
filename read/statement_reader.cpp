#include "statement_reader.h"

#include <array>
#include <cstring>

#include <zvfeps/zvcore.h>

#include "kernel_binding.h"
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

// What a byte does to a statement. A NUL is stored like any other byte but
// takes the general road, since it ends the statement's text where it
// stands.
enum ByteRole : uint8_t { kStored, kSlash, kOpenBrace, kCloseBrace, kBlank, kCr, kLf, kNul };

constexpr std::array<uint8_t, 256> makeByteClasses() {
    std::array<uint8_t, 256> table{};
    table['\0'] = kNul;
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

// The ASCII letters, A to Z and a to z, in a table apart: the short road
// holds the class table's place in a register of its own, which a search of
// the text for a letter would otherwise keep a copy of.
constexpr std::array<bool, 256> makeLetters() {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    return table;
}

constexpr std::array<bool, 256> kLetters = makeLetters();

bool isDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

bool readByte(int32_t handle, uint8_t* byte) { return coreReadFile(handle, byte, 1) == 1; }

// The bytes of one statement, as one-byte reads of the kernel give them.
// Where the kernel shows the handle's read buffer, the bytes are taken from
// it in place and the position moved on by their count when the statement
// ends: a call for each byte costs more than the byte. The kernel shows none
// while any routine of its own is in force, so a routine that a host
// exchanged still gets every byte's call; and where it shows none (a host's
// kernel without the view, an empty buffer), each byte is read by a call.
class StatementBytes {
public:
    explicit StatementBytes(int32_t handle) : handle_(handle), view_(kernelReadView()) { see(); }
    ~StatementBytes() { settle(); }
    StatementBytes(const StatementBytes&) = delete;
    StatementBytes& operator=(const StatementBytes&) = delete;

    bool read(uint8_t* byte) {
        if (next_ != end_) {
            *byte = *next_++;
            return true;
        }
        settle();
        if (!readByte(handle_, byte)) return false;
        // The read refilled the buffer, or the kernel shows none.
        see();
        return true;
    }

    // The byte after a closing def or alias, left for the next statement.
    bool peek(uint8_t* byte) {
        if (next_ != end_) {
            *byte = *next_;
            return true;
        }
        settle();
        if (!readByte(handle_, byte)) return false;
        coreSeekFile(handle_, -1, CORE_SEEK_CUR);
        see();
        return true;
    }

private:
    void see() {
        if (view_ == nullptr) return;
        const uint8_t* bytes = nullptr;
        const int32_t count = view_->view(handle_, &bytes);
        if (count <= 0 || bytes == nullptr) return;
        start_ = bytes;
        next_ = bytes;
        end_ = bytes + count;
    }

    // Every call of the kernel on the handle, and the statement's end, find
    // the position past the bytes taken.
    void settle() {
        if (next_ != start_) view_->skip(handle_, static_cast<int32_t>(next_ - start_));
        start_ = next_ = end_ = nullptr;
    }

    int32_t handle_;
    const KernelReadView* view_;
    const uint8_t* start_ = nullptr;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
};

}  // namespace

bool readStatement(int32_t handle, char* statement, const char* defAlias) {
    StatementShape shape;
    return readStatement(handle, statement, std::string_view(defAlias), &shape);
}

bool readStatement(int32_t handle, char* statement, std::string_view alias, StatementShape* shape) {
    // A statement can end with def or the alias only at a byte that ends
    // them; every other stored byte skips both comparisons. No byte is the
    // last of an empty alias.
    constexpr int32_t kDefLast = static_cast<uint8_t>(kDef.back());
    const int32_t aliasLast = alias.empty() ? -1 : static_cast<uint8_t>(alias.back());

    // Lengths and counts index the buffer as they are, with no widening on
    // every byte.
    intptr_t length = 0;
    // Slashes and braces are never stored, so a file of nothing else raises
    // these without reaching the length limit; 64 bits keep them exact for
    // any file the kernel can address.
    int64_t openDefinitions = 0;
    int64_t braceDepth = 0;
    bool pendingSeparator = false;
    // Every letter read is stored, or the read ends, so whether one came is
    // read off the text where it is asked, at a line end, from where the
    // last look stopped: the short roads mark nothing for each byte.
    bool letterSeen = false;
    intptr_t lookedAt = 0;
    bool nulStored = false;
    bool slashPending = false;
    int32_t lastSlashPosition = -1;  // no slash read yet
    // Where the words end: each separator, and a blank stored after a
    // leading slash (below), which is no separator but stands past the
    // first character. The separators stored so far, which the alias's
    // closing counts, lie from separatorsStart to separatorsEnd.
    uint16_t* separatorsStart = shape->separators.data();
    uint16_t* separatorsEnd = separatorsStart;

    // Its destructor settles the file's position on every return.
    StatementBytes bytes(handle);
    // The terminator goes in once, as the read ends, rather than after every
    // byte; a read that stored nothing leaves the buffer as it found it.
    const ScopeGuard terminate([&] {
        if (length > 0) statement[length] = '\0';
    });
    auto store = [&](uint8_t c) { statement[length++] = static_cast<char>(c); };
    auto storeSeparator = [&] {
        *separatorsEnd++ = static_cast<uint16_t>(length);
        statement[length++] = ' ';
    };
    auto endsWith = [&](std::string_view tail) {
        return static_cast<size_t>(length) >= tail.size() &&
               std::memcmp(statement + length - static_cast<intptr_t>(tail.size()), tail.data(),
                           tail.size()) == 0;
    };
    // The statement is whole. A NUL stored in it ends its text early, and
    // the spaces after that are no part of the text.
    auto complete = [&] {
        intptr_t textLength = length;
        const uint16_t* const spaces = shape->separators.data();
        intptr_t textSeparators = separatorsEnd - spaces;
        if (nulStored) {
            statement[length] = '\0';
            textLength = static_cast<intptr_t>(std::strlen(statement));
            while (textSeparators > 0 && spaces[textSeparators - 1] >= textLength) {
                --textSeparators;
            }
        }
        shape->length = static_cast<int32_t>(textLength);
        shape->separatorCount = static_cast<int32_t>(textSeparators);
        return true;
    };

    uint8_t byte = 0;
    uint8_t entry = 0;
    // The next byte and its class entry. False ends the read: the file gave
    // no byte, or the statement was already full when it came.
    auto next = [&] {
        if (!bytes.read(&byte)) return false;
        if (length > kStatementLimit) return false;
        entry = kByteClasses[byte];
        return true;
    };
    auto role = [&] { return entry; };
    auto holdsLetter = [&] {
        for (; !letterSeen && lookedAt < length; ++lookedAt) {
            letterSeen = kLetters[static_cast<uint8_t>(statement[lookedAt])];
        }
        return letterSeen;
    };
    auto mayClose = [&] { return byte == kDefLast || byte == aliasLast; };

    for (;;) {
        // Most bytes are stored as they come, and most blanks stand alone
        // between two of them. While no separator or slash waits, those take
        // one of the two short roads below; any other byte leaves them with
        // the byte in hand for the general road after them.
        if (pendingSeparator || slashPending) {
            if (!next()) return false;
        } else if (openDefinitions <= 0) {
            // No definition is open, so a stored byte closes nothing, and a
            // line end ends the statement if it holds a letter or is dropped.
            for (;;) {
                if (!next()) return false;
                if (role() == kStored) {
                    store(byte);
                    continue;
                }
                if (role() == kCr || role() == kLf) {
                    if (role() == kCr && (!bytes.read(&byte) || byte != '\n')) return false;
                    if (length > 0 && holdsLetter()) return complete();
                    continue;
                }
                if (role() != kBlank || length == 0) break;
                do {
                    if (!next()) return false;
                } while (role() == kBlank);
                if (role() != kStored) {
                    pendingSeparator = true;
                    break;
                }
                // The length test let this byte in with at most
                // kStatementLimit characters stored: the separator, the byte
                // and the terminator still fit.
                storeSeparator();
                store(byte);
            }
        } else {
            // A definition is open: only the last byte of def or of the
            // alias can close it.
            for (;;) {
                if (!next()) return false;
                if (role() == kStored && !mayClose()) {
                    store(byte);
                    continue;
                }
                if (role() != kBlank || length == 0) break;
                do {
                    if (!next()) return false;
                } while (role() == kBlank);
                if (role() != kStored || mayClose()) {
                    pendingSeparator = true;
                    break;
                }
                storeSeparator();
                store(byte);
            }
        }

        switch (role()) {
            case kSlash:
                ++openDefinitions;
                lastSlashPosition = static_cast<int32_t>(length);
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
                if (!bytes.read(&byte) || byte != '\n') return false;
                if (!inDefinition && length > 0 && holdsLetter()) return complete();
                continue;
            }
            case kLf:
                if (openDefinitions > 0) {
                    pendingSeparator = true;
                } else if (length > 0 && holdsLetter()) {
                    return complete();
                }
                continue;
            case kNul:
                nulStored = true;
                break;
            default:  // kStored
                break;
        }

        const bool storesSeparator = pendingSeparator && length > 0;
        const bool storesSlash = openDefinitions > 0 && slashPending;
        // Only a byte that finds exactly kStatementLimit characters stored
        // can bring a separator, a slash and itself; with the terminator that
        // is one byte past the buffer, so that byte ends the read unstored.
        const intptr_t adds = (storesSeparator ? 1 : 0) + (storesSlash ? 1 : 0) + 1;
        if (length + adds >= kStatementBufferSize) return false;
        if (storesSeparator) {
            storeSeparator();
            pendingSeparator = false;
        }
        if (storesSlash) {
            store('/');
            // A slash before a digit is taken for part of a number, not the
            // start of a name, so it opens no definition.
            if (isDigit(byte)) --openDefinitions;
        }
        slashPending = false;
        // A blank that finds nothing stored is stored as it came, at the
        // start, or after the slash that came before it: the one space past
        // the first character that is no separator. It comes before any.
        if (byte == ' ' && length > 0) {
            *separatorsEnd++ = static_cast<uint16_t>(length);
            separatorsStart = separatorsEnd;
        }
        store(byte);

        if (openDefinitions <= 0 || !mayClose()) continue;
        bool closed = false;
        if ((braceDepth == 0 || lastSlashPosition > 0) && byte == kDefLast && endsWith(kDef)) {
            --openDefinitions;
            closed = true;
        } else if (braceDepth == 0 && byte == aliasLast &&
                   static_cast<size_t>(length) > alias.size() && endsWith(alias)) {
            // Two names and the alias ("/sv /save ld") close together.
            if (separatorsEnd - separatorsStart == 2) {
                openDefinitions = 0;
            } else {
                --openDefinitions;
            }
            closed = true;
        }
        if (!closed || openDefinitions != 0) continue;

        uint8_t ahead = 0;
        if (!bytes.peek(&ahead)) return false;
        if (ahead >= kPrintableFirst && ahead <= kPrintableLast) return complete();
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
