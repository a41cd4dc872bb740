// The inline image of a page description (BI, keys and values, ID, the
// samples, EI), as a PostScript procedure set that replays such a page
// writes it: the keys in their short or long names, the filters named in
// /F, and the samples from the byte after ID's white space.
#include <string>
#include <vector>

#include "raster_plan.h"

namespace zveps::producers {

namespace {

// More keys than an inline image has: W H BPC CS F D DP IM I Intent.
constexpr int kMaxKeys = 16;

// Takes the short and the long name of a filter alike; on false, decoder is left unchanged.
bool filterOf(const std::string& name, Decoder& decoder) {
    if (name == "AHx" || name == "ASCIIHexDecode") {
        decoder = Decoder::AsciiHex;
    } else if (name == "A85" || name == "ASCII85Decode") {
        decoder = Decoder::Ascii85;
    } else if (name == "RL" || name == "RunLengthDecode") {
        decoder = Decoder::RunLength;
    } else if (name == "Fl" || name == "FlateDecode") {
        decoder = Decoder::Flate;
    } else if (name == "LZW" || name == "LZWDecode") {
        decoder = Decoder::Lzw;
    } else {
        return false;
    }
    return true;
}

// 0 stands for a colour space that is not carried, which the caller turns into an unsupported
// answer.
std::uint32_t componentsOf(const std::string& space) {
    if (space == "G" || space == "DeviceGray") return 1;
    if (space == "RGB" || space == "DeviceRGB") return 3;
    if (space == "CMYK" || space == "DeviceCMYK") return 4;
    return 0;
}

// For an array, token is only its opening bracket and the contents stand in items.
struct Value {
    Token token;
    std::vector<Token> items;  // an array's
    bool array = false;
};

// Reads one value: a number, a literal name, a bare name such as true or null, or a flat array of
// numbers and literal names. False means that the lexer has already gone past tokens that fit no
// known value, so the caller must give up.
bool readValue(PostScriptLexer& lexer, Value& value) {
    value.token = lexer.next();
    if (value.token.kind != TokenKind::ArrayBegin) {
        return value.token.kind == TokenKind::Number ||
               value.token.kind == TokenKind::LiteralName || value.token.kind == TokenKind::Name;
    }
    value.array = true;
    // The closing bracket is one of the 16 tokens allowed, so an array holds at most 15 items; a
    // Decode array for CMYK needs 8.
    for (int i = 0; i < kMaxKeys; ++i) {
        Token t = lexer.next();
        if (t.kind == TokenKind::ArrayEnd) return true;
        if (t.kind != TokenKind::Number && t.kind != TokenKind::LiteralName) return false;
        value.items.push_back(std::move(t));
    }
    return false;
}

}  // namespace

// Starts just after BI and reads pairs until ID, leaving the lexer there for the samples. An empty
// Recognition means the form does not fit, while unsupported() gives a reason for a known form
// that cannot be carried.
Recognition recogniseInlineImage(PostScriptLexer& lexer) {
    Recognition r;
    Geometry& g = r.plan.geometry;
    // Grey holds unless a CS key says otherwise.
    g.components = 1;
    std::vector<double> decode;
    bool haveDecode = false;
    for (int keys = 0;; ++keys) {
        const Token key = lexer.next();
        // Tested before the limit on keys, so 16 pairs followed by ID still pass.
        if (key.kind == TokenKind::Name && key.text == "ID") break;
        Value v;
        if (keys == kMaxKeys || key.kind != TokenKind::LiteralName || !readValue(lexer, v))
            return {};
        const std::string& k = key.text;
        // False for an array too, whose token is its bracket, so a width or height given as an
        // array is refused.
        const bool number = v.token.kind == TokenKind::Number;
        if ((k == "W" || k == "Width") && !(number && asCount(v.token.number, g.width))) return {};
        if ((k == "H" || k == "Height") && !(number && asCount(v.token.number, g.height)))
            return {};
        if ((k == "BPC" || k == "BitsPerComponent") &&
            !(number && asCount(v.token.number, g.bitsPerSample)))
            return {};
        if (k == "CS" || k == "ColorSpace") {
            // A colour space written as an array, as an indexed one is, counts as not carried.
            g.components = v.array ? 0 : componentsOf(v.token.text);
            if (g.components == 0)
                return unsupported("the inline image's colour space is not grey, RGB or CMYK");
        }
        if (k == "F" || k == "Filter") {
            // A single filter name is treated as a list of one; the order of the names is the
            // order of decoding.
            std::vector<Token> names = v.array ? v.items : std::vector<Token>{v.token};
            if (names.size() > kMaxDecoders) return {};
            for (const Token& name : names) {
                Decoder d{};
                if (!filterOf(name.text, d)) {
                    return unsupported("the inline image's filter /" + name.text +
                                       " is not read here");
                }
                r.plan.decoders.push_back(d);
            }
        }
        if (k == "D" || k == "Decode") {
            if (!v.array) return {};
            // The numbers are only collected here, because CS may follow D and the check needs the
            // final number of components.
            for (const Token& t : v.items) decode.push_back(t.number);
            haveDecode = true;
        }
        // Only a null value is let through: parameters can change what the decoded bytes mean.
        if ((k == "DP" || k == "DecodeParms") &&
            !(v.token.kind == TokenKind::Name && v.token.text == "null")) {
            return unsupported("the inline image's filters take parameters (a predictor)");
        }
        // A stencil mask says where to paint, not which colours, so it is no raster for this
        // reader.
        if ((k == "IM" || k == "ImageMask") && v.token.text == "true") return {};
    }
    if (haveDecode && !decodeInversions(decode, g.components, g)) {
        return unsupported(
            "the inline image's Decode array maps its samples other than [0 1] or [1 0]");
    }
    g.form = "inline image of a page description, samples by ";
    if (r.plan.decoders.empty()) g.form += "the bytes after ID";
    for (std::size_t i = 0; i < r.plan.decoders.size(); ++i) {
        g.form += (i ? ", " : "") + std::string(decoderName(r.plan.decoders[i]));
    }
    r.status = Status::Ok;
    return r;
}

}  // namespace zveps::producers
