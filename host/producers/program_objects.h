// The objects the operand scan keeps: literal operands as they stood in the
// file, procedures as canonical text, a file with the filters laid over it,
// and the definitions made with def, in bounded number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "raster_plan.h"

namespace zveps::producers {

struct Object {
    enum class Kind {
        Number,
        Boolean,
        LiteralName,
        Array,       // of numbers only; text names an array's leading /name, if any
        Procedure,   // text: canonical, empty for one too long to keep
        Dictionary,  // entries
        String,      // size: a string made by "N string"
        Source,      // currentfile, through decoders
        ArrayMark,
        DictionaryMark,
        Other,
    };
    Kind kind = Kind::Other;
    double number = 0;
    bool truth = false;
    std::string text;
    std::vector<double> numbers;
    std::vector<Decoder> decoders;
    std::shared_ptr<std::vector<std::pair<std::string, Object>>> entries;
};

// Definitions past this many are not kept: the programs recognised here
// make a few dozen, and a prolog of thousands cannot grow the table.
inline constexpr std::size_t kMaxDefinitions = 256;
// A procedure longer than this is kept as opaque in a definition.
inline constexpr std::size_t kMaxDefinedProcedure = 4096;

struct Definitions {
    std::unordered_map<std::string, Object> names;
    const Object* find(const std::string& name) const {
        auto it = names.find(name);
        return it == names.end() ? nullptr : &it->second;
    }
    // The value is moved from only when it is kept: a prolog's definitions
    // past the table's size cost no copy.
    void define(const std::string& name, Object&& value) {
        auto it = names.find(name);
        if (it == names.end()) {
            if (names.size() >= kMaxDefinitions) return;
            it = names.emplace(name, Object{}).first;
        }
        it->second = std::move(value);
        Object& kept = it->second;
        if (kept.kind == Object::Kind::Procedure && kept.text.size() > kMaxDefinedProcedure)
            kept.text.clear();
    }
    const std::string* procedure(const std::string& name) const {
        const Object* o = find(name);
        return o != nullptr && o->kind == Object::Kind::Procedure ? &o->text : nullptr;
    }
};

// The road one data source gives the samples.
struct SourceRoad {
    std::vector<Decoder> decoders;
    std::uint64_t stringSize = 0;  // a procedure's string: what each call reads
    std::string words;
};

bool resolveDataSource(const Object& source, const Definitions& definitions, SourceRoad& road);
// A canonical procedure text's words.
std::vector<std::string> words(const std::string& text);

}  // namespace zveps::producers
