// A record the library hands out, with every text and list it points to,
// in one block of memory that the caller frees with one call: no record
// keeps a C++ object alive behind its C face.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zvfeps/zveps.h>

namespace zveps {

// One way forward as the library builds it, before it is laid out.
struct HintText {
    std::string words;
    std::vector<std::string> argv;
};

template <typename Record>
class RecordBlock {
public:
    Record record{};

    // Sets field to a copy of value when the block is made.
    void text(const char* Record::*field, std::string value) {
        texts_.push_back({field, std::move(value)});
    }
    void hints(const ZvepsHint* Record::*field, size_t Record::*count, std::vector<HintText> list) {
        hintField_ = field;
        hintCount_ = count;
        hints_ = std::move(list);
    }

    // The block, which std::free releases; null when memory runs out.
    Record* make() const {
        std::size_t size = align(sizeof(Record));
        const std::size_t hintsAt = size;
        size += align(hints_.size() * sizeof(ZvepsHint));
        const std::size_t argvAt = size;
        for (const HintText& hint : hints_) size += (hint.argv.size() + 1) * sizeof(char*);
        const std::size_t charsAt = size;
        for (const auto& piece : texts_) size += piece.value.size() + 1;
        for (const HintText& hint : hints_) {
            size += hint.words.size() + 1;
            for (const std::string& word : hint.argv) size += word.size() + 1;
        }
        auto* base = static_cast<char*>(std::malloc(size));
        if (base == nullptr) return nullptr;
        auto* out = new (base) Record(record);
        char* chars = base + charsAt;
        auto copy = [&chars](const std::string& value) {
            char* at = chars;
            std::memcpy(at, value.c_str(), value.size() + 1);
            chars += value.size() + 1;
            return at;
        };
        for (const auto& piece : texts_) out->*(piece.field) = copy(piece.value);
        if (hintField_ != nullptr) {
            auto* list = reinterpret_cast<ZvepsHint*>(base + hintsAt);
            auto** argv = reinterpret_cast<const char**>(base + argvAt);
            for (std::size_t i = 0; i < hints_.size(); ++i) {
                list[i].words = copy(hints_[i].words);
                list[i].argc = hints_[i].argv.size();
                list[i].argv = argv;
                for (const std::string& word : hints_[i].argv) *argv++ = copy(word);
                *argv++ = nullptr;
            }
            out->*hintField_ = hints_.empty() ? nullptr : list;
            out->*hintCount_ = hints_.size();
        }
        return out;
    }

private:
    static std::size_t align(std::size_t size) {
        constexpr std::size_t kAlign = alignof(std::max_align_t);
        return (size + kAlign - 1) / kAlign * kAlign;
    }
    struct Piece {
        const char* Record::*field;
        std::string value;
    };
    std::vector<Piece> texts_;
    const ZvepsHint* Record::*hintField_ = nullptr;
    size_t Record::*hintCount_ = nullptr;
    std::vector<HintText> hints_;
};

// A text the caller frees with zvepsFreeText; null when memory runs out.
inline char* copyText(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace zveps
