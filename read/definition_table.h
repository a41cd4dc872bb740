// The definitions raster discovery has read, and the index from a name to
// its entry. The words of a statement are looked up here as they are
// examined, so a lookup costs the word's length rather than the table's.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "statement_reader.h"

namespace zv {

// DefinitionTable capacity: the names of an ordinary prologue fit many times
// over. Definitions past it are read but not stored (see storeDefinition).
constexpr int32_t kMaxEntries = 500;
// Token buffers hold 99 characters and the terminator; a longer word is
// carried as overlong and matches nothing.
constexpr size_t kTokenSize = 100;
// Slots of the name index: a power of two above twice kMaxEntries keeps
// every probe run short.
constexpr uint32_t kIndexSlots = 1024;

// One stored definition: "/width 100 def" is kept as "width 100".
struct Entry {
    char* text = nullptr;
    uint32_t length = 0;
    uint32_t nameLength = 0;
    // Substituting this entry was seen to use the statement up while the
    // table held usedUpAtCount entries, so a procedure called on every line
    // is scanned once rather than once per call. A later definition may turn
    // one of the body's words into a name, so the finding holds only while
    // the table keeps that size. Any operandShift the scan set was set then
    // and lasts, so nothing else need be remembered.
    int32_t usedUpAtCount = -1;
    // The statement during which the entry was last substituted; meeting it
    // again in the same statement is a cycle.
    uint64_t substitutedIn = 0;

    std::string_view view() const { return {text, length}; }
    std::string_view name() const { return {text, nameLength}; }
    std::string_view value() const {
        if (nameLength >= length) return {};
        return {text + nameLength + 1, length - nameLength - 1};
    }
};

// The word being examined or parsed. A word too long for the 99-character
// buffer is kept as overlong: it equals no name and no operator, and its
// value is -1, so it can never pass for a shorter name or number by its
// first 99 characters.
struct Token {
    std::array<char, kTokenSize> text{};
    size_t length = 0;
    bool overlong = false;

    void assign(std::string_view word) {
        if (word.size() >= kTokenSize) {
            overlong = true;
            length = 0;
            text[0] = '\0';
            return;
        }
        std::memcpy(text.data(), word.data(), word.size());
        text[word.size()] = '\0';
        length = word.size();
        overlong = false;
    }
    // Takes word number index (or the last word, for -1); when there is no
    // such word the token keeps what it held.
    TokenResult take(std::string_view statement, int32_t index) {
        std::string_view word;
        const TokenResult found = locateToken(statement, index, &word);
        if (found == TokenResult::Given) assign(word);
        return found;
    }
    bool is(std::string_view other) const { return !overlong && view() == other; }
    std::string_view view() const { return {text.data(), length}; }
};

// The name filter's key: a name's first character (0 for the empty name,
// since no name holds a NUL) and one of 64 bits for its length, which
// lengths 64 apart share.
constexpr size_t kLengthBits = 64;

inline uint8_t firstOf(std::string_view name) {
    return name.empty() ? 0 : static_cast<uint8_t>(name.front());
}

inline uint64_t lengthBit(std::string_view name) {
    return uint64_t{1} << (name.size() % kLengthBits);
}

class DefinitionTable {
public:
    DefinitionTable();
    ~DefinitionTable();
    DefinitionTable(const DefinitionTable&) = delete;
    DefinitionTable& operator=(const DefinitionTable&) = delete;

    int32_t count() const { return count_; }
    // Takes ownership of block, which holds "name value" in length bytes.
    void add(char* block, size_t length, size_t nameLength);
    // The oldest entry whose name is name; null for none, and for a word
    // too long for a token, which matches nothing.
    Entry* find(std::string_view name);
    Entry* find(const Token& token) { return token.overlong ? nullptr : find(token.view()); }
    // False when no name, and no word given to watch, has the word's first
    // character and length, so that find would give null; true tells
    // nothing.
    bool mayHold(std::string_view word) const {
        return (lengthsByFirst_[firstOf(word)] & lengthBit(word)) != 0;
    }
    // Lets mayHold pass word as it passes the names, with no entry for it:
    // a caller that looks for a few words of its own beside the names then
    // turns every other word away with one test.
    void watch(std::string_view word) { lengthsByFirst_[firstOf(word)] |= lengthBit(word); }

private:
    void addToIndex(int16_t entry);

    std::array<Entry, kMaxEntries> entries_{};
    int32_t count_ = 0;
    // Open addressing from a name's hash to its oldest entry, so a lookup
    // costs the word's length rather than the table's.
    std::array<int16_t, kIndexSlots> index_{};
    // For each first character, the lengths of the names indexed and the
    // words watched (see lengthBit). Most words of a prologue are operators and numbers whose
    // first character and length no name has: they are turned away without
    // a hash.
    std::array<uint64_t, 256> lengthsByFirst_{};
};

}  // namespace zv
