#include "definition_table.h"

#include "module_heap.h"

namespace zv {

namespace {

constexpr int16_t kNoEntry = -1;

uint32_t hashName(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

DefinitionTable::DefinitionTable() { index_.fill(kNoEntry); }

DefinitionTable::~DefinitionTable() {
    for (int32_t i = 0; i < count_; ++i) moduleFree(entries_[i].text);
}

void DefinitionTable::add(char* block, size_t length, size_t nameLength) {
    Entry& entry = entries_[count_];
    entry.text = block;
    entry.length = static_cast<uint32_t>(length);
    entry.nameLength = static_cast<uint32_t>(nameLength);
    addToIndex(static_cast<int16_t>(count_));
    ++count_;
}

void DefinitionTable::addToIndex(int16_t entry) {
    const Entry& added = entries_[static_cast<size_t>(entry)];
    // An empty entry has no name and matches nothing.
    if (added.length == 0) return;
    uint32_t slot = hashName(added.name()) & (kIndexSlots - 1);
    while (index_[slot] != kNoEntry) {
        // A name defined again keeps its first entry: searches take the oldest.
        if (entries_[static_cast<size_t>(index_[slot])].name() == added.name()) return;
        slot = (slot + 1) & (kIndexSlots - 1);
    }
    index_[slot] = entry;
    watch(added.name());
}

// Names are compared byte for byte, never by a locale's collation, which
// could call two different names equal.
Entry* DefinitionTable::find(std::string_view name) {
    if (name.size() >= kTokenSize) return nullptr;
    if (!mayHold(name)) return nullptr;
    uint32_t slot = hashName(name) & (kIndexSlots - 1);
    while (index_[slot] != kNoEntry) {
        Entry& entry = entries_[static_cast<size_t>(index_[slot])];
        if (entry.name() == name) return &entry;
        slot = (slot + 1) & (kIndexSlots - 1);
    }
    return nullptr;
}

}  // namespace zv
