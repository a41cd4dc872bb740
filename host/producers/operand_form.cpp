// The operand form: a program read token by token, its literal operands
// kept in a window that any operator not known here clears, until its first
// image or colorimage. The operator's operands are then taken from the
// window, and its data source matched against the procedures and filters
// these producers write. No operator is run and nothing is drawn.
#include <array>
#include <string_view>

#include "operand_vocabulary.h"
#include "operand_window.h"
#include "program_objects.h"

namespace zveps::producers {

namespace {

// Entries kept of one dictionary: an image dictionary has at most a dozen.
constexpr std::size_t kMaxEntries = 32;
// The longest procedure kept as a dictionary's value: a DataSource
// procedure is a few words.
constexpr std::size_t kMaxEntryText = 256;
// The longest numeric array kept: a Decode array of four components.
constexpr std::size_t kMaxArray = 16;

// Holds what the scan knows of the program so far: the operands in the window, the names defined
// and the current colour space. take() and execute() answer true to end the scan, and whatever
// result_ holds then is the answer.
class OperandScan {
public:
    explicit OperandScan(PostScriptLexer& lexer) : lexer_(lexer) {}

    // Ends at the first token that settles the matter or at the end of the program, where result_
    // is still as constructed unless a form was found.
    Recognition run() {
        for (;;) {
            const TokenView token = lexer_.nextView();
            // What most of a prolog is, a number kept or an operator not
            // known here, is taken on the spot; the rest by take().
            if (token.kind == TokenKind::Number) {
                window_.push(Object::Kind::Number).number = token.number;
            } else if (token.kind == TokenKind::Name &&
                       operatorOf(token.text) == Operator::Unknown) {
                // What an unknown operator takes or leaves on the stack cannot be told, so no
                // operand from before it may be used after it.
                window_.clear();
            } else if (token.kind == TokenKind::End || take(token)) {
                return result_;
            }
        }
    }

private:
    void push(Object&& o) { window_.push(std::move(o)); }
    // Counts from the top, 0 being the last operand pushed; the window must hold more than down
    // objects.
    Object& top(std::size_t down = 0) { return window_[window_.size() - 1 - down]; }
    // True if at least n operands are there and the one down places below the top has this kind.
    // For filter, has(2, Source, 1) asks for a source just under the name.
    bool has(std::size_t n, Object::Kind kind, std::size_t down = 0) {
        return window_.size() > down && window_.size() >= n && top(down).kind == kind;
    }
    static Object simple(Object::Kind kind) {
        Object o;
        o.kind = kind;
        return o;
    }

    // Answers true when the scan is over. Literals are pushed and closing brackets fold what lies
    // above their mark into one object, while names go to execute().
    bool take(const TokenView& token) {
        switch (token.kind) {
            case TokenKind::Number:
                window_.push(Object::Kind::Number).number = token.number;
                return false;
            case TokenKind::LiteralName:
                window_.push(Object::Kind::LiteralName).text = token.text;
                return false;
            case TokenKind::Name:
                return execute(token.text);
            case TokenKind::ProcBegin: {
                // Read into its slot, whose text keeps its room from the
                // procedures before it.
                Object& o = window_.push(Object::Kind::Procedure);
                // On failure the procedure still holds its place among the operands, with an empty
                // text that matches no known body.
                if (!lexer_.procedureText(o.text)) o.text.clear();
                return false;
            }
            case TokenKind::ArrayBegin:
                window_.push(Object::Kind::ArrayMark);
                return false;
            case TokenKind::ArrayEnd:
                closeArray();
                return false;
            case TokenKind::DictBegin:
                window_.push(Object::Kind::DictionaryMark);
                return false;
            case TokenKind::DictEnd:
                closeDictionary();
                return false;
            default:
                // A token of no use here is still an operand, and skipping it would shift the
                // positions of the others.
                window_.push(Object::Kind::Other);
                return false;
        }
    }
    bool take(const Token& token) { return take(TokenView{token.kind, token.text, token.number}); }

    // Everything above the last mark of this kind, or nothing found.
    bool afterMark(Object::Kind mark, std::size_t& from) {
        // Searches from the top down, so the innermost open mark is found first. from is the index
        // just above it, which makes from - 1 the mark itself.
        for (std::size_t i = window_.size(); i-- > 0;) {
            if (window_[i].kind == mark) {
                from = i + 1;
                return true;
            }
        }
        return false;
    }

    void closeArray() {
        std::size_t from = 0;
        if (!afterMark(Object::Kind::ArrayMark, from)) {
            // Without a mark the array began before the window was last cleared, so what remains
            // is only a part of it.
            window_.clear();
            return;
        }
        Object array = simple(Object::Kind::Array);
        // Here truth means that the array is short and holds numbers alone. With from 3 and a
        // window of 9, the six numbers of a matrix pass; with from 1 and a window of 20, the 19
        // items are over 16.
        array.truth = from + kMaxArray >= window_.size();
        for (std::size_t i = from; i < window_.size(); ++i) {
            const Object& o = window_[i];
            if (o.kind == Object::Kind::Number && array.truth) array.numbers.push_back(o.number);
            // The first item that is no number ends the collecting, and the numbers gathered
            // before it are dropped after the loop.
            if (o.kind != Object::Kind::Number) array.truth = false;
            // A leading name is kept for setcolorspace, so [/DeviceRGB] can be looked up like
            // /DeviceRGB.
            if (i == from && o.kind == Object::Kind::LiteralName) array.text = o.text;
        }
        if (!array.truth) array.numbers.clear();
        // Removes the mark along with the items, so the array takes the place of them all.
        window_.resize(from - 1);
        push(std::move(array));
    }

    void closeDictionary() {
        std::size_t from = 0;
        // Entries come in pairs of key and value, so an odd count cannot be read as a dictionary.
        // An Other is left in its place, which image and colorimage do not accept as an operand
        // they can use.
        if (!afterMark(Object::Kind::DictionaryMark, from) || (window_.size() - from) % 2 != 0 ||
            (window_.size() - from) / 2 > kMaxEntries) {
            window_.clear();
            push(simple(Object::Kind::Other));
            return;
        }
        Object dictionary = simple(Object::Kind::Dictionary);
        dictionary.entries = std::make_shared<std::vector<std::pair<std::string, Object>>>();
        for (std::size_t i = from; i < window_.size(); i += 2) {
            if (window_[i].kind != Object::Kind::LiteralName) {
                window_.clear();
                push(simple(Object::Kind::Other));
                return;
            }
            Object value = window_[i + 1];
            // A dictionary keeps no dictionary and no long procedure: nested,
            // they would let a file hold all it declares in the window.
            if (value.kind == Object::Kind::Dictionary) value = simple(Object::Kind::Other);
            // The value stays a procedure but loses its text, so as a DataSource it is not
            // recognised.
            if (value.kind == Object::Kind::Procedure && value.text.size() > kMaxEntryText) {
                value.text.clear();
            }
            // A repeated key is kept as a further entry; imageDictionary() reads them in order, so
            // a later usable value replaces an earlier one.
            dictionary.entries->emplace_back(window_[i].text, std::move(value));
        }
        window_.resize(from - 1);
        push(std::move(dictionary));
    }

    // Cases that return false have left the window as the operator would; those that break found
    // operands they do not know, and the window is cleared below.
    bool execute(std::string_view name) {
        switch (operatorOf(name)) {
            case Operator::True:
            case Operator::False:
                window_.push(Object::Kind::Boolean).truth = name == "true";
                return false;
            case Operator::CurrentFile:
                window_.push(Object::Kind::Source);
                return false;
            case Operator::Filter: {
                Decoder decoder{};
                // The source must lie directly under the name, so a filter given a parameter
                // dictionary goes to the else branch. currentfile /ASCII85Decode filter
                // /RunLengthDecode filter ends as one source with two decoders, in that order.
                if (has(2, Object::Kind::LiteralName) && has(2, Object::Kind::Source, 1) &&
                    knownFilter(top().text, decoder) && top(1).decoders.size() < kMaxDecoders) {
                    window_.pop_back();
                    top().decoders.push_back(decoder);
                } else {
                    window_.clear();
                    window_.push(Object::Kind::Other);
                }
                return false;
            }
            case Operator::String:
                if (has(1, Object::Kind::Number)) {
                    std::uint32_t size = 0;
                    // A size that is no whole number in range becomes 0, which resolveDataSource()
                    // later refuses.
                    if (!asCount(top().number, size)) size = 0;
                    window_.pop_back();
                    window_.push(Object::Kind::String).number = size;
                    return false;
                }
                break;
            case Operator::Def:
                if (has(2, Object::Kind::LiteralName, 1)) {
                    // The value is moved out of the window, and both of its slots are removed
                    // right after.
                    definitions_.define(top(1).text, std::move(top()));
                    window_.resize(window_.size() - 2);
                    return false;
                }
                break;
            case Operator::Bind:
                // A procedure bound stays the procedure it was.
                return false;
            case Operator::Exec:
                // Only one level is replayed. Inside it inProcedure_ keeps out BI and
                // DisplayImage, which read on from the lexer, and the lexer already stands after
                // exec rather than inside the procedure.
                if (has(1, Object::Kind::Procedure) && !inProcedure_) {
                    // Copied, because the replay pushes and pops the very window that holds the
                    // procedure.
                    const std::string text = top().text;
                    window_.pop_back();
                    inProcedure_ = true;
                    for (const std::string& word : words(text)) {
                        if (take(tokenFromText(word))) return true;
                    }
                    inProcedure_ = false;
                    return false;
                }
                break;
            case Operator::Image:
                // The first image, colorimage or imagemask ends the scan whether or not its
                // operands are understood, so a later raster is not looked for.
                return image();
            case Operator::ColorImage:
                return colorImage();
            case Operator::ImageMask:
                return true;
            case Operator::SetColorSpace:
                // Set to 0, not known, before the operand is looked at, so a space that is neither
                // a name nor an array does not leave the previous one in force.
                components_ = 0;
                if (has(1, Object::Kind::LiteralName) || has(1, Object::Kind::Array))
                    components_ = spaceComponents(top().text);
                window_.clear();
                return false;
            case Operator::BeginInline:
                if (!inProcedure_) {
                    result_ = recogniseInlineImage(lexer_);
                    return true;
                }
                break;
            case Operator::DisplayImage:
                // recogniseDisplayImage() uses the procedure without a test of its own, so its
                // definition must be checked here. Without one, the name is treated like an
                // unknown operator.
                if (!inProcedure_ && definitions_.procedure(std::string(name)) != nullptr) {
                    result_ = recogniseDisplayImage(lexer_, definitions_);
                    return true;
                }
                break;
            case Operator::Unknown:
                break;
        }
        window_.clear();
        return false;
    }

    // width height bits matrix: the four operands from window index at.
    bool geometryAt(std::size_t at, Geometry& geometry) const {
        // Callers make sure that at + 3 lies inside the window. The matrix need only have six
        // numbers; their values are not looked at. On false, geometry may be partly filled.
        const Object& matrix = window_[at + 3];
        return window_[at].kind == Object::Kind::Number &&
               window_[at + 1].kind == Object::Kind::Number &&
               window_[at + 2].kind == Object::Kind::Number &&
               asCount(window_[at].number, geometry.width) &&
               asCount(window_[at + 1].number, geometry.height) &&
               asCount(window_[at + 2].number, geometry.bitsPerSample) &&
               matrix.kind == Object::Kind::Array && matrix.numbers.size() == 6;
    }

    bool image() {
        // A dictionary on top selects the one-operand form; otherwise width, height, bits, matrix
        // and source are taken from the top five places.
        if (has(1, Object::Kind::Dictionary)) return imageDictionary(top());
        if (window_.size() < 5) return true;
        Recognition r;
        // Older operands may lie below: in a window of 7, width is at 2 and the source at 6.
        const std::size_t at = window_.size() - 5;
        SourceRoad road;
        if (!geometryAt(at, r.plan.geometry) || !resolveDataSource(top(), definitions_, road))
            return true;
        // The five-operand form of image takes grey samples whatever the current colour space is.
        r.plan.geometry.components = 1;
        r.plan.decoders = road.decoders;
        r.plan.geometry.form = "image, operands in earlier statements, samples by " + road.words;
        r.status = Status::Ok;
        result_ = std::move(r);
        return true;
    }

    bool colorImage() {
        std::uint32_t count = 0;
        // The component count lies on top and the flag for several sources just below it; the
        // count must be 1, 3 or 4.
        if (!has(2, Object::Kind::Number) || !has(2, Object::Kind::Boolean, 1) ||
            !asCount(top().number, count) || (count != 1 && count != 3 && count != 4)) {
            return true;
        }
        const std::uint32_t sources = top(1).truth ? count : 1;
        if (window_.size() < 6 + std::size_t{sources}) return true;
        // Four operands of geometry, the sources, the flag and the count make 6 + sources. With
        // three procedures and a window of 9, at is 0, the sources lie at 4 to 6, the flag at 7
        // and the count at 8.
        const std::size_t at = window_.size() - 6 - sources;
        Recognition r;
        if (!geometryAt(at, r.plan.geometry)) return true;
        SourceRoad first;
        for (std::uint32_t s = 0; s < sources; ++s) {
            SourceRoad road;
            if (!resolveDataSource(window_[at + 4 + s], definitions_, road)) return true;
            if (s == 0) first = road;
            // The plan has one decoder list for all the sources, so each must decode alike and
            // read the same number of bytes a call.
            if (road.decoders != first.decoders || road.stringSize != first.stringSize) return true;
        }
        if (sources > 1) {
            // Each call of a component's procedure must bring exactly one
            // row of that component; other splits interleave unevenly.
            const std::uint64_t planeRow =
                (std::uint64_t{r.plan.geometry.width} * r.plan.geometry.bitsPerSample + 7) / 8;
            // A row of a component is rounded up to whole bytes: 100 samples of 1 bit need (100 +
            // 7) / 8 = 13.
            if (first.stringSize != planeRow) {
                result_ = unsupported("colorimage's procedure per component reads " +
                                      std::to_string(first.stringSize) +
                                      " bytes a call, not one row of " + std::to_string(planeRow));
                return true;
            }
            // Drops the leading "a " of the words, so they read on after "each".
            first.words = "a procedure per component, each " + first.words.substr(2);
        }
        r.plan.geometry.components = count;
        r.plan.sources = sources;
        r.plan.decoders = first.decoders;
        r.plan.geometry.form =
            "colorimage, operands in earlier statements, samples by " + first.words;
        r.status = Status::Ok;
        result_ = std::move(r);
        return true;
    }

    // Ends the scan in every case. Entries that do not make up a known image leave result_
    // untouched, while a known image with a feature not carried gets a reason.
    bool imageDictionary(const Object& dictionary) {
        Recognition r;
        Geometry& g = r.plan.geometry;
        double type = 0;
        const Object* decode = nullptr;
        const Object* data = nullptr;
        bool multiple = false;
        for (const auto& [key, value] : *dictionary.entries) {
            const bool number = value.kind == Object::Kind::Number;
            if (key == "ImageType" && number) type = value.number;
            if (key == "Width" && number && !asCount(value.number, g.width)) return true;
            if (key == "Height" && number && !asCount(value.number, g.height)) return true;
            if (key == "BitsPerComponent" && number && !asCount(value.number, g.bitsPerSample))
                return true;
            // Points into the dictionary's entries, which stay alive because the window is not
            // changed before the return.
            if (key == "Decode") decode = &value;
            if (key == "DataSource") data = &value;
            if (key == "MultipleDataSources")
                multiple = value.kind != Object::Kind::Boolean || value.truth;
        }
        SourceRoad road;
        // A missing size is still 0 and is refused together with one given as 0.
        if (type != 1 || data == nullptr || g.width == 0 || g.height == 0 || g.bitsPerSample == 0 ||
            !resolveDataSource(*data, definitions_, road)) {
            return true;
        }
        if (multiple) {
            result_ = unsupported("the image dictionary takes a source per component");
            return true;
        }
        if (components_ == 0) {
            result_ =
                unsupported("the image's colour space is not DeviceGray, DeviceRGB or DeviceCMYK");
            return true;
        }
        g.components = components_;
        // The check needs g.components, so that is set first. An array that closeArray() emptied
        // fails here by its length, and without a Decode no component is inverted.
        if (decode != nullptr && (decode->kind != Object::Kind::Array ||
                                  !decodeInversions(decode->numbers, g.components, g))) {
            result_ =
                unsupported("the image's Decode array maps its samples other than [0 1] or [1 0]");
            return true;
        }
        r.plan.decoders = road.decoders;
        g.form = "image dictionary, samples by " + road.words;
        r.status = Status::Ok;
        result_ = std::move(r);
        return true;
    }

    // Borrowed, and shared with the inline and DisplayImage readers, which go on from where this
    // scan stopped.
    PostScriptLexer& lexer_;
    Window window_;
    Definitions definitions_;
    std::uint32_t components_ = 1;  // the colour space: DeviceGray until set
    // True while exec replays a procedure's words.
    bool inProcedure_ = false;
    Recognition result_;
};

}  // namespace

// Takes whole numbers from 0 to 2147483647: 300 passes, 300.5 does not, and count is then left
// alone. The range is tested before the cast, which is undefined for values that do not fit, and
// the negated test also turns away NaN.
bool asCount(double value, std::uint32_t& count) {
    if (!(value >= 0 && value <= 2147483647.0) ||
        value != static_cast<double>(static_cast<std::uint32_t>(value))) {
        return false;
    }
    count = static_cast<std::uint32_t>(value);
    return true;
}

// Wants one pair for each component, exactly [0 1] or [1 0]: for grey, 1 0 sets inverted[0], and 0
// 0.5 is refused. components may be at most 4, the size of inverted, and on false some flags may
// already be set.
bool decodeInversions(const std::vector<double>& decode, std::uint32_t components,
                      Geometry& geometry) {
    if (decode.size() != 2 * std::size_t{components}) return false;
    for (std::uint32_t c = 0; c < components; ++c) {
        const double low = decode[std::size_t{2} * c];
        const double high = decode[std::size_t{2} * c + 1];
        if (low == 0 && high == 1) {
            geometry.inverted[c] = false;
        } else if (low == 1 && high == 0) {
            geometry.inverted[c] = true;
        } else {
            return false;
        }
    }
    return true;
}

// Each call starts with an empty window, no definitions and DeviceGray; only the lexer's position
// carries over.
Recognition recogniseProgram(PostScriptLexer& lexer) { return OperandScan(lexer).run(); }

}  // namespace zveps::producers
