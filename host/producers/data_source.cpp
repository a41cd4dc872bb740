// A data source's road: currentfile through its filters, or a procedure
// known by its words: currentfile and a string read by readhexstring or
// readstring, directly or through a readstring of the program's own (the
// hexadecimal one, or pnmtops' run-length one).
#include <sstream>

#include "program_objects.h"

namespace zveps::producers {

namespace {

// pnmtops' run-length reading: readstring fills its string with packets
// that readrlestring reads in hexadecimal.
constexpr const char* kPnmReadString =
    "dup length 0 { 3 copy exch 1 index sub getinterval readrlestring add 2 copy le { exit } if } "
    "loop pop pop";
// Its body reads one packet and leaves the count of bytes it wrote: a control byte up to 127
// brings that many plus one literal bytes (2 gives 3), a higher one repeats the next byte 257
// minus itself times (254 gives 3).
constexpr const char* kPnmReadRleString =
    "/rlestr exch def currentfile rlestr1 readhexstring pop 0 get dup 127 le { currentfile rlestr "
    "0 4 3 roll 1 add getinterval readhexstring pop length } { 257 exch sub dup currentfile "
    "rlestr1 readhexstring pop 0 get exch 0 exch 1 exch 1 sub { rlestr exch 2 index put } for "
    "pop } ifelse";

// A string counts only if its size is above zero; on false, size is left as it was.
bool stringOf(const Definitions& definitions, const std::string& name, std::uint64_t& size) {
    const Object* o = definitions.find(name);
    if (o == nullptr || o->kind != Object::Kind::String || o->number <= 0) return false;
    size = static_cast<std::uint64_t>(o->number);
    return true;
}

}  // namespace

// Splits on white space alone, so empty text gives an empty list. OperandScan also uses it to
// replay a procedure's text.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// On true, road says how the bytes are decoded and in what words to report it; on false it may
// already hold a string size, so callers drop it. An empty decoder list means the bytes are taken
// as they stand.
bool resolveDataSource(const Object& source, const Definitions& definitions, SourceRoad& road) {
    if (source.kind == Object::Kind::Source) {
        road.decoders = source.decoders;
        road.words = "currentfile";
        for (std::size_t i = 0; i < road.decoders.size(); ++i) {
            road.words += std::string(i == 0 ? " through " : ", ") + decoderName(road.decoders[i]);
        }
        return true;
    }
    if (source.kind != Object::Kind::Procedure) return false;
    const std::vector<std::string> w = words(source.text);
    // The direct form, such as { currentfile picstr readhexstring pop }, where picstr must be a
    // string the program has defined.
    if (w.size() == 4 && w[0] == "currentfile" && w[3] == "pop" &&
        stringOf(definitions, w[1], road.stringSize)) {
        if (w[2] == "readhexstring") {
            road.decoders = {Decoder::ReadHexString};
            road.words = "a readhexstring procedure";
            return true;
        }
        // The word means the operator only while the program has no definition of its own under
        // that name; with one, the procedure is refused.
        if (w[2] == "readstring" && definitions.find("readstring") == nullptr) {
            road.words = "a readstring procedure";
            return true;
        }
        return false;
    }
    // The indirect form, such as { picstr readdata }: a defined string, then a procedure that is
    // looked up and known by its body, whatever its name.
    if (w.size() != 2 || !stringOf(definitions, w[0], road.stringSize)) return false;
    const std::string* body = definitions.procedure(w[1]);
    if (body == nullptr) return false;
    // Bodies are compared whole, so one more word or a different order of words makes the source
    // unknown.
    if (*body == "currentfile exch readhexstring pop") {
        road.decoders = {Decoder::ReadHexString};
        road.words = "a readhexstring procedure";
        return true;
    }
    if (*body == "currentfile exch readstring pop") {
        road.words = "a readstring procedure";
        return true;
    }
    const std::string* rle = definitions.procedure("readrlestring");
    // Both bodies must match, since the outer loop says nothing about how a packet is coded.
    if (*body == kPnmReadString && rle != nullptr && *rle == kPnmReadRleString) {
        // The order is that of decoding: hexadecimal digits become bytes first, and those bytes
        // are then the packets.
        road.decoders = {Decoder::ReadHexString, Decoder::PnmRunLength};
        road.words = "a run-length procedure over readhexstring";
        return true;
    }
    return false;
}

}  // namespace zveps::producers
