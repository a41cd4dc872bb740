/*
 * Turns the names spelled in a PostScript program into the enums and counts the operand form works
 * with. The three lookups are independent and keep no state. Each compares whole names, case
 * included, and has its own answer for a name it does not hold: false, 0 or Operator::Unknown.
 */
#include "operand_vocabulary.h"

namespace zveps::producers {

bool knownFilter(const std::string& name, Decoder& decoder) {
    if (name == "ASCIIHexDecode") {
        decoder = Decoder::AsciiHex;
    } else if (name == "ASCII85Decode") {
        decoder = Decoder::Ascii85;
    } else if (name == "RunLengthDecode") {
        decoder = Decoder::RunLength;
    } else if (name == "FlateDecode") {
        decoder = Decoder::Flate;
    } else if (name == "LZWDecode") {
        decoder = Decoder::Lzw;
    } else {
        // decoder is left as the caller had it, so its value may be used only after a true result.
        return false;
    }
    return true;
}

std::uint32_t spaceComponents(const std::string& name) {
    if (name == "DeviceGray") return 1;
    if (name == "DeviceRGB") return 3;
    if (name == "DeviceCMYK") return 4;
    // No listed space has 0 components, so 0 cannot be mistaken for a count.
    return 0;
}

// By length first: most names a prolog runs are none of these and fail at
// one comparison, or none.
Operator operatorOf(std::string_view name) {
    // A new name must go under the case of its exact length: "filter" has 6 characters and is
    // found only under case 6. Under another case it would never match and would come back as
    // Unknown.
    switch (name.size()) {
        case 2:
            if (name == "BI") return Operator::BeginInline;
            break;
        case 3:
            if (name == "def") return Operator::Def;
            break;
        case 4:
            if (name == "true") return Operator::True;
            if (name == "bind") return Operator::Bind;
            if (name == "exec") return Operator::Exec;
            break;
        case 5:
            if (name == "false") return Operator::False;
            if (name == "image") return Operator::Image;
            break;
        case 6:
            if (name == "filter") return Operator::Filter;
            if (name == "string") return Operator::String;
            break;
        case 9:
            if (name == "imagemask") return Operator::ImageMask;
            break;
        case 10:
            if (name == "colorimage") return Operator::ColorImage;
            break;
        case 11:
            if (name == "currentfile") return Operator::CurrentFile;
            break;
        case 12:
            if (name == "DisplayImage") return Operator::DisplayImage;
            break;
        case 13:
            if (name == "setcolorspace") return Operator::SetColorSpace;
            break;
        default:
            break;
    }
    return Operator::Unknown;
}

}  // namespace zveps::producers
