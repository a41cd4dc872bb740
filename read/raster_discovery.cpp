// Raster discovery: a scanner, not an interpreter. It reads the program
// statement by statement, keeps a table of the names it defines, puts stored
// procedure bodies in place of their names, and stops at the first image or
// colorimage operator, whose operands it takes from fixed word positions.
#include "raster_discovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include <zvfeps/host_rows.h>
#include <zvfeps/zvcore.h>

#include "definition_table.h"
#include "identify.h"
#include "module_heap.h"
#include "scope_guard.h"
#include "statement_reader.h"
#include "text_slice.h"

namespace zv {

namespace {

// The identification routine's work buffer is discovery's statement buffer.
static_assert(kWorkBufferSize == kStatementBufferSize);

// defAlias holds 11 characters and the terminator; a longer shorthand name
// makes no shorthand.
constexpr size_t kAliasSize = 12;
// A definition statement ends with a space and "def"; those four are cut.
constexpr size_t kDefinitionTail = 4;
// A shorthand pattern must leave two characters after it (the word bind
// after the closing brace), so a bare "/ld {load def} def" makes none.
constexpr size_t kShorthandTrail = 2;
constexpr std::string_view kBindDef = "bind def";
constexpr std::string_view kLoadDef = "load def";
constexpr std::string_view kShorthandBody = " def";
// colorimage's component count ends this many characters from the end of
// its statement: "3 colorimage".
constexpr size_t kComponentFromEnd = 12;
// image paints one component per pixel.
constexpr int32_t kImageComponents = 1;
// The word before a colorimage count of 3 or 4 that says each component
// comes from a source of its own, which the loader cannot interleave. With
// one component there is one source either way.
constexpr std::string_view kMultipleSources = "true";
constexpr std::string_view kImage = "image";
constexpr std::string_view kColorImage = "colorimage";
constexpr std::string_view kGsave = "gsave";
constexpr char kNone[] = "None";
// Operand words after operandShift: width, height and bits per sample, and
// the matrix elements [width 0 0 -height 0 height] that stand in for a zero.
constexpr int32_t kWidthWord = 1;
constexpr int32_t kHeightWord = 2;
constexpr int32_t kBitsWord = 3;
constexpr int32_t kMatrixWidthWord = 4;
constexpr int32_t kMatrixHeightWord = 9;
constexpr int32_t kNoFallback = 0;
constexpr int32_t kBitsPerSample = 8;

// A word's value: digits make a decimal number that wraps in 32 bits,
// brackets are skipped, anything else makes -1.
int32_t wordValue(const Token& token) {
    if (token.overlong) return -1;
    uint32_t value = 0;
    for (const char c : token.view()) {
        if (c >= '0' && c <= '9') {
            value = value * 10u + static_cast<uint32_t>(c - '0');
        } else if (c != '[' && c != ']') {
            return -1;
        }
    }
    return static_cast<int32_t>(value);
}

bool startsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && slice(text, 0, head.size()) == head;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && slice(text, text.size() - tail.size()) == tail;
}

enum class Outcome {
    Substituted,  // a new statement stands in the buffer: examine it
    UsedUp,       // read the next statement
    Operator,     // the raster operator ends the statement: parse it
    Failed        // a cycle, or no raster this module reads: discovery answers 0
};

class Discovery {
public:
    Discovery(InfoRequest* request, char* buffer, DiscoveryWork* work)
        : handle_(request->handle), fileInfo_(request->fileInfo), buffer_(buffer), work_(work) {
        table_.watch(kImage);
        table_.watch(kColorImage);
    }
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    int32_t run();

private:
    std::string_view statement() const { return {buffer_, length_}; }
    void setStatement(std::string_view text) {
        // text may lie inside the buffer itself, or be an empty value with
        // no storage at all; a head of the statement (a word cut from its
        // end) is already in place.
        if (!text.empty() && text.data() != buffer_) {
            std::memmove(buffer_, text.data(), text.size());
        }
        length_ = text.size();
        buffer_[length_] = '\0';
    }

    std::string_view alias() const { return {alias_.data(), aliasLength_}; }
    bool storeDefinition();
    Outcome examine();
    Outcome substitute(Entry& entry);
    std::optional<int32_t> colorimageComponents() const;
    void recordUsedUp();
    int32_t parseOperands();
    std::optional<int32_t> operand(int32_t word, int32_t fallbackWord, bool zeroIsName);

    int32_t handle_;
    FileInfo* fileInfo_;
    char* buffer_;
    DiscoveryWork* work_;
    size_t length_ = 0;

    DefinitionTable table_;

    std::array<char, kAliasSize> alias_{};
    size_t aliasLength_ = 0;
    // The last statement read: its length and where its separators stand.
    StatementShape shape_;
    Token token_;
    int32_t operandShift_ = 0;
    int32_t componentCount_ = kImageComponents;

    // The entries substituted for the statement being examined; each comes
    // at most once, or the statement ends as a cycle.
    std::array<Entry*, kMaxEntries> walk_{};
    int32_t walkLength_ = 0;
    uint64_t statementSerial_ = 0;
};

int32_t Discovery::run() {
    coreSeekFile(handle_, 0, CORE_SEEK_SET);
    // The header line.
    readStatement(handle_, buffer_, std::string_view(), &shape_);
    for (;;) {
        // A program whose statements run out before a raster operator draws
        // no raster this module can load, whatever numbers are left over.
        if (!readStatement(handle_, buffer_, alias(), &shape_)) return ZvStatusNotRecognised;
        length_ = static_cast<size_t>(shape_.length);
        if (buffer_[0] == '%') continue;
        if (buffer_[0] == '/' && endsWith(statement(), "def")) {
            if (!storeDefinition()) return ZvStatusNoMemory;
            continue;
        }
        switch (examine()) {
            case Outcome::Operator:
                return parseOperands();
            case Outcome::Failed:
                return ZvStatusNotRecognised;
            case Outcome::UsedUp:
            case Outcome::Substituted:
                break;
        }
    }
}

// Stores "/name value def" as "name value". A definition whose body holds
// "bind def" or "load def" makes its name the shorthand that closes later
// definitions. Returns false only when memory ran out.
bool Discovery::storeDefinition() {
    const std::string_view cut = slice(statement(), 0, length_ - kDefinitionTail);
    const std::string_view text = cut.empty() ? cut : slice(cut, 1);

    // The first place of either pattern after the slash: when it leaves too
    // few characters after it, so does every later one.
    static_assert(kBindDef.size() == kLoadDef.size());
    const size_t first = std::min(cut.find(kBindDef, 1), cut.find(kLoadDef, 1));
    const bool shorthand =
        first != std::string_view::npos && first + kBindDef.size() + kShorthandTrail <= cut.size();
    const size_t space = text.find(' ');
    const size_t nameLength = space == std::string_view::npos ? text.size() : space;
    // A name too long for defAlias makes no shorthand: the entry is stored
    // as written and the alias in force stays.
    const bool makesShorthand = shorthand && nameLength < kAliasSize;
    auto takeAlias = [&] {
        std::memcpy(alias_.data(), text.data(), nameLength);
        alias_[nameLength] = '\0';
        aliasLength_ = nameLength;
    };

    // A full table still lets a shorthand take effect, so that the
    // definitions after it keep closing where they end; only the entry is
    // lost, and every name defined before it still resolves.
    if (table_.count() == kMaxEntries) {
        if (makesShorthand) takeAlias();
        return true;
    }

    auto* block = static_cast<char*>(moduleAlloc(text.size() + 1));
    if (block == nullptr) return false;
    std::memcpy(block, text.data(), text.size());
    size_t length = text.size();
    if (makesShorthand) {
        // "bd bind def bind" becomes "bd def"; it is never longer than the
        // text it replaces, which holds the name, a space and the pattern.
        std::memcpy(block + nameLength, kShorthandBody.data(), kShorthandBody.size());
        length = nameLength + kShorthandBody.size();
        takeAlias();
    }
    block[length] = '\0';

    table_.add(block, length, nameLength);
    return true;
}

// Examines the statement from its last word backwards until it meets the
// raster operator, a defined name (whose body then takes the statement's
// place) or its first word. The words of a statement as read are found
// from its separators; a body put in its place is searched for spaces.
// The token is written only where it is needed again: at an operator, at a
// name, and with the last word looked at, which the next statement keeps
// if it is empty.
Outcome Discovery::examine() {
    ++statementSerial_;
    walkLength_ = 0;
    size_t separators = static_cast<size_t>(shape_.separatorCount);
    bool fromShape = true;
    for (;;) {
        if (fromShape) {
            // Most words of a statement as read are neither an operator nor
            // a name: they are cut here, turned away by their first
            // character and length alone (the table watches the operators
            // too), and only the others, and the first word, go on below.
            size_t length = length_;
            uint64_t cut = 0;
            while (separators > 0) {
                const size_t end = shape_.separators[separators - 1];
                if (table_.mayHold({buffer_ + end + 1, length - end - 1})) break;
                length = end;
                --separators;
                ++cut;
            }
            length_ = length;
            if (work_ != nullptr) work_->wordsExamined += cut;
        }
        if (work_ != nullptr) ++work_->wordsExamined;
        std::string_view word;
        bool given = false;
        if (fromShape) {
            given = length_ > 0;
            const size_t start = separators > 0 ? shape_.separators[separators - 1] + 1u : 0;
            word = slice(statement(), start);
        } else {
            given = locateToken(statement(), -1, &word) == TokenResult::Given;
        }
        // An empty statement has no last word: the token keeps the one before.
        if (!given) word = token_.view();
        const bool matches = given ? word.size() < kTokenSize : !token_.overlong;
        auto keep = [&] {
            if (given) token_.assign(word);
        };

        if (matches && word == kImage) {
            keep();
            componentCount_ = kImageComponents;
            return Outcome::Operator;
        }
        if (matches && word == kColorImage) {
            keep();
            const std::optional<int32_t> components = colorimageComponents();
            if (!components) return Outcome::Failed;
            componentCount_ = *components;
            return Outcome::Operator;
        }
        if (Entry* entry = matches && table_.mayHold(word) ? table_.find(word) : nullptr) {
            keep();
            const Outcome outcome = substitute(*entry);
            if (outcome != Outcome::Substituted) return outcome;
            fromShape = false;
            continue;
        }
        // The word is the whole statement (or the statement is empty): it is
        // used up. Otherwise cut the word and the space before it; the first
        // character is never a separator, so something is always left.
        if (!given || word.data() == buffer_) {
            keep();
            recordUsedUp();
            return Outcome::UsedUp;
        }
        setStatement(slice(statement(), 0, static_cast<size_t>(word.data() - buffer_) - 1));
        if (separators > 0) --separators;
    }
}

Outcome Discovery::substitute(Entry& entry) {
    // A body that leads back to a name already put in place for this
    // statement would be substituted for ever.
    if (entry.substitutedIn == statementSerial_) return Outcome::Failed;
    entry.substitutedIn = statementSerial_;
    if (entry.usedUpAtCount == table_.count()) {
        recordUsedUp();
        return Outcome::UsedUp;
    }

    // The words before the name are lost.
    const std::string_view value = entry.value();
    setStatement(value);
    if (work_ != nullptr) work_->bytesSubstituted += value.size();

    std::string_view word;
    if (token_.take(statement(), 3) != TokenResult::Given &&
        locateToken(statement(), 2, &word) == TokenResult::Given) {
        token_.assign(word);
        setStatement(word);
    }
    // With neither a third nor a second word the token keeps the name.
    if (token_.is(kImage)) operandShift_ = 1;
    walk_[static_cast<size_t>(walkLength_++)] = &entry;
    return Outcome::Substituted;
}

// The component count of the colorimage that ends the statement: the
// character kComponentFromEnd from the end, which must be 1, 3 or 4. Any
// other byte there, or a statement too short to hold a count, would give a
// depth and an image size no raster has. With "true" before a count of 3
// or 4 the components come one per source, not interleaved as the loader
// reads them; the word is taken as it stands, never resolved as a name.
// Empty for all of these: no raster this module reads.
std::optional<int32_t> Discovery::colorimageComponents() const {
    if (length_ < kComponentFromEnd) return std::nullopt;
    const int32_t count = static_cast<uint8_t>(buffer_[length_ - kComponentFromEnd]) - '0';
    if (count != 1 && count != 3 && count != 4) return std::nullopt;
    if (count == 1) return count;
    // The statement ends with a space and the operator; the word before them
    // holds the count, and the word before that may say how many sources.
    const std::string_view head = slice(statement(), 0, length_ - kColorImage.size() - 1);
    std::string_view countWord;
    if (locateToken(head, -1, &countWord) != TokenResult::Given || countWord.data() == buffer_) {
        return count;
    }
    std::string_view sources;
    const std::string_view before =
        slice(head, 0, static_cast<size_t>(countWord.data() - buffer_) - 1);
    if (locateToken(before, -1, &sources) == TokenResult::Given && sources == kMultipleSources) {
        return std::nullopt;
    }
    return count;
}

// Every entry substituted for this statement leads to a used-up statement
// while the table keeps its size; the next call of any of them skips the scan.
void Discovery::recordUsedUp() {
    for (int32_t i = 0; i < walkLength_; ++i)
        walk_[static_cast<size_t>(i)]->usedUpAtCount = table_.count();
    walkLength_ = 0;
}

int32_t Discovery::parseOperands() {
    if (startsWith(statement(), kGsave)) ++operandShift_;

    const std::optional<int32_t> width =
        operand(operandShift_ + kWidthWord, operandShift_ + kMatrixWidthWord, false);
    if (!width) return ZvStatusNotRecognised;
    fileInfo_->width = *width;

    const std::optional<int32_t> height =
        operand(operandShift_ + kHeightWord, operandShift_ + kMatrixHeightWord, false);
    if (!height) return ZvStatusNotRecognised;
    fileInfo_->height = *height;

    const std::optional<int32_t> bits = operand(operandShift_ + kBitsWord, kNoFallback, true);
    if (!bits) return ZvStatusNotRecognised;
    const int32_t bitsPerPixel = *bits == kBitsPerSample ? *bits * componentCount_ : *bits;

    fileInfo_->bitsPerPixel = bitsPerPixel;
    fileInfo_->format = EpsFormatRaster;
    // The host's stride times the rows, in 32-bit unsigned arithmetic as the
    // host computes it.
    fileInfo_->imageSize =
        zvHostStride32(static_cast<uint32_t>(*width), static_cast<uint32_t>(bitsPerPixel)) *
        static_cast<uint32_t>(*height);
    std::memcpy(fileInfo_->compression, kNone, sizeof kNone);
    return ZvStatusOk;
}

// The value of one operand: a number above 0, after at most one fall back to
// the image matrix for a zero and after resolving names through the table.
// Empty when it has none.
std::optional<int32_t> Discovery::operand(int32_t word, int32_t fallbackWord, bool zeroIsName) {
    token_.take(statement(), word);
    int32_t value = wordValue(token_);
    bool fellBack = false;
    // A chain of names longer than the table must visit an entry twice: it
    // is a cycle, and no honest file has one.
    int32_t resolutions = 0;
    for (;;) {
        if (value > 0) return value;
        if (value == 0 && !zeroIsName) {
            // A zero at the fallback too would fall back for ever.
            if (fallbackWord == kNoFallback || fellBack) return std::nullopt;
            fellBack = true;
            resolutions = 0;
            token_.take(statement(), fallbackWord);
            value = wordValue(token_);
            continue;
        }
        // Below -1 only a number that wrapped: neither a size nor a name.
        if (value < -1) return std::nullopt;
        if (++resolutions > table_.count()) return std::nullopt;
        const Entry* entry = table_.find(token_);
        if (entry == nullptr) return std::nullopt;
        std::string_view first;
        // An entry with no value would resolve to its own name for ever.
        if (locateToken(entry->view(), 2, &first) != TokenResult::Given) return std::nullopt;
        token_.assign(first);
        value = wordValue(token_);
    }
}

}  // namespace

int32_t discoverRaster(InfoRequest* request, char* buffer) {
    return discoverRaster(request, buffer, nullptr);
}

int32_t discoverRaster(InfoRequest* request, char* buffer, DiscoveryWork* work) {
    ScopeGuard freeBuffer([buffer] { moduleFree(buffer); });
    Discovery discovery(request, buffer, work);
    return discovery.run();
}

}  // namespace zv