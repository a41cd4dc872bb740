// The DisplayImage form: a prolog whose DisplayImage procedure reads the
// raster's parameters from the lines after its own name (currentfile buffer
// readline, then token for each value), and one of three procedure sets
// that draw from them. The lines are read by the names DisplayImage gives
// them; the procedure set, known by its definitions, says what the values
// mean and which road the samples take.
#include <map>
#include <sstream>

#include "program_objects.h"

namespace zveps::producers {

namespace {

enum class Dialect { Level1, Level2, Level3 };

using Lines = std::vector<std::vector<std::string>>;

// The names of each parameter line: "currentfile buffer readline pop" and
// then "token pop /NAME exch def" for each value on the line.
Lines parameterLines(const std::string& body) {
    std::istringstream in(body);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    Lines lines;
    for (std::size_t i = 0; i + 4 <= w.size(); ++i) {
        if (w[i] != "currentfile" || w[i + 1] != "buffer" || w[i + 2] != "readline" ||
            w[i + 3] != "pop")
            continue;
        std::vector<std::string> names;
        std::size_t j = i + 4;
        while (j + 5 <= w.size() && w[j] == "token" && w[j + 1] == "pop" && w[j + 2][0] == '/' &&
               w[j + 3] == "exch" && w[j + 4] == "def") {
            names.push_back(w[j + 2].substr(1));
            j += 5;
        }
        if (!names.empty()) lines.push_back(std::move(names));
        i = j - 1;
    }
    return lines;
}

class Parameters {
public:
    explicit Parameters(PostScriptLexer& lexer) : lexer_(lexer) {}

    // One line of values under these names; false for a line missing or short.
    bool read(const std::vector<std::string>& names) {
        std::string line;
        if (!lexer_.readLine(line)) return false;
        std::istringstream in(line);
        for (const std::string& name : names) {
            std::string value;
            if (!(in >> value)) return false;
            values_[name] = value;
        }
        return true;
    }
    bool count(const std::string& name, std::uint32_t& value) const {
        const Token t = tokenFromText(text(name));
        return t.kind == TokenKind::Number && asCount(t.number, value);
    }
    bool truth(const std::string& name) const { return text(name) == "true"; }

private:
    std::string text(const std::string& name) const {
        auto it = values_.find(name);
        return it == values_.end() ? std::string() : it->second;
    }
    PostScriptLexer& lexer_;
    std::map<std::string, std::string> values_;
};

bool contains(const std::string* body, const char* words) {
    return body != nullptr && body->find(words) != std::string::npos;
}

bool dialectOf(const Definitions& d, const std::string& display, Dialect& dialect) {
    if (contains(&display, "ByteStreamDecodeFilter") &&
        d.procedure("ByteStreamDecodeFilter") != nullptr) {
        dialect = Dialect::Level3;
    } else if (contains(d.procedure("DirectClassImage"),
                        "/DataSource pixel_stream /RunLengthDecode filter")) {
        dialect = Dialect::Level2;
    } else if (contains(d.procedure("DirectClassImage"), "DirectClassPacket")) {
        dialect = Dialect::Level1;
    } else {
        return false;
    }
    return true;
}

// The level-3 set's ByteStreamDecodeFilter: compression's number names the
// filter over currentfile.
bool level3Filter(std::uint32_t z, std::vector<Decoder>& decoders, const char*& lossy) {
    switch (z) {
        case 0:
            decoders = {Decoder::Ascii85};
            return true;
        case 1:
            lossy = "CCITTFaxDecode";
            return false;
        case 2:
            lossy = "DCTDecode";
            return false;
        case 3:
            decoders = {Decoder::Lzw};
            return true;
        case 4:
            decoders = {Decoder::RunLength};
            return true;
        case 5:
            decoders = {Decoder::Flate};
            return true;
        default:
            decoders.clear();
            return true;
    }
}

}  // namespace

Recognition recogniseDisplayImage(PostScriptLexer& lexer, const Definitions& definitions) {
    const std::string& display = *definitions.procedure("DisplayImage");
    Dialect dialect{};
    const Lines lines = parameterLines(display);
    if (!dialectOf(definitions, display, dialect) || lines.empty()) return {};
    Parameters p(lexer);
    for (const auto& names : lines) {
        if (!p.read(names)) return {};
    }
    Recognition r;
    Geometry& g = r.plan.geometry;
    std::uint32_t klass = 0;
    std::uint32_t compression = 0;
    std::uint32_t space = 0;
    if (!p.count("columns", g.width) || !p.count("rows", g.height) || !p.count("class", klass) ||
        !p.count("compression", compression) ||
        (dialect != Dialect::Level1 && !p.count("colorspace", space))) {
        return {};
    }
    if (dialect == Dialect::Level3 && (p.truth("alpha") || p.truth("stencil"))) {
        return unsupported("the DisplayImage raster has an alpha mask or is a stencil");
    }
    const bool pseudo = dialect == Dialect::Level3 ? klass == 1 : klass > 0;
    std::uint32_t colours = 0;
    g.bitsPerSample = 8;
    if (pseudo) {
        // The pseudo-class procedures read one line more: grey (level 1's
        // class above 0, or 0 colours), then the depth.
        if (!p.read({"colors"}) || !p.count("colors", colours)) return {};
        const bool grey = dialect == Dialect::Level1 ? colours > 0 : colours == 0;
        if (!grey) return unsupported("the DisplayImage raster is indexed through a colour map");
        if (!p.read({"bits"}) || !p.count("bits", g.bitsPerSample)) return {};
        g.components = 1;
    } else {
        g.components = dialect == Dialect::Level1 || space == 0 ? 3 : 4;
    }
    const char* lossy = nullptr;
    switch (dialect) {
        case Dialect::Level1:
            r.plan.decoders = {Decoder::ReadHexString};
            r.plan.packets = !pseudo;
            r.plan.packetRuns = !pseudo && compression != 0;
            break;
        case Dialect::Level2:
            if (pseudo && compression == 0)
                return unsupported("the DisplayImage raster is CCITTFaxDecode-compressed");
            r.plan.decoders = {Decoder::RunLength};
            // The level-2 set draws CMYK with Decode [1 0 1 0 1 0 1 0].
            if (g.components == 4) g.inverted = {true, true, true, true};
            break;
        case Dialect::Level3:
            if (!level3Filter(compression, r.plan.decoders, lossy)) {
                return unsupported(std::string("the DisplayImage raster is ") + lossy +
                                   "-compressed");
            }
            break;
    }
    g.form = std::string("DisplayImage procedure set (level ") +
             (dialect == Dialect::Level1   ? "1"
              : dialect == Dialect::Level2 ? "2"
                                           : "3") +
             "), " + (pseudo ? "grey" : "colour") + " samples by ";
    if (r.plan.decoders.empty()) g.form += "currentfile";
    for (std::size_t i = 0; i < r.plan.decoders.size(); ++i)
        g.form += (i ? ", " : "") + std::string(decoderName(r.plan.decoders[i]));
    if (r.plan.packets)
        g.form += r.plan.packetRuns ? " colour packets with runs" : " colour packets";
    r.status = Status::Ok;
    return r;
}

}  // namespace zveps::producers
