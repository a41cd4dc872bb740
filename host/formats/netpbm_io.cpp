// netpbm files: PBM, PGM and PPM in their raw (P4, P5, P6) and plain (P1,
// P2, P3) forms, and PAM (P7).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image_io_parts.h"

namespace zveps {

namespace {

// Largest sample value the formats allow.
constexpr uint32_t kMaxMaxval = 65535;
// Largest header number taken: widths and heights are 32-bit signed in the
// host records.
constexpr uint32_t kMaxHeaderNumber = 0x7FFFFFFF;
// A PAM header longer than this is no honest header: stops a stream of
// comment lines from being read for ever.
constexpr std::size_t kMaxPamHeaderBytes = std::size_t{64} * 1024;
// Plain netpbm lines stay within 70 characters, as the formats ask.
constexpr int kPlainLineLimit = 70;

// Takes an int so that a character straight from fgetc can be passed, EOF included, which matches
// none of these. Unlike std::isspace, the answer does not depend on the locale.
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one netpbm image from a stream. readHeader must succeed before the first readRow: it sets
// the shape, maxval_, depth_ and the size of raw_, on which the row code relies. Rows are then
// taken strictly in file order, as the stream is never sought.
class NetpbmReader final : public ImageReader {
public:
    NetpbmReader(std::FILE* in, bool owned) : in_(in), owned_(owned) {}
    ~NetpbmReader() override {
        // This body runs before the base class is destroyed, so the stream is closed while the
        // buffer given to keepStreamBuffer still exists; fclose may still touch that buffer.
        if (owned_) std::fclose(in_);
    }
    // A copy would hold the same stream and close it a second time.
    NetpbmReader(const NetpbmReader&) = delete;
    NetpbmReader& operator=(const NetpbmReader&) = delete;

    bool readHeader(char kind);
    bool readRow(uint8_t* samples) override;

private:
    // Skips white space and comments, then reads a decimal number. The byte
    // that ends it is consumed, as the raw forms' single separator is.
    bool readNumber(uint32_t& value, const char* what);
    bool readPamHeader();
    bool setShape(uint32_t width, uint32_t height, uint32_t depth, uint32_t maxval,
                  const std::string& tupleType);
    bool fail(const std::string& reason) {
        error_ = reason;
        return false;
    }
    // For data that stops inside a row. rowsRead_ counts whole rows only, so a file of ten rows
    // cut within the fourth gives "data ends after row 3 of 10". A stream error is told apart from
    // a plain end of file.
    bool endedEarly() {
        return fail(std::ferror(in_) ? std::string("read error: ") + std::strerror(errno)
                                     : "data ends after row " + std::to_string(rowsRead_) + " of " +
                                           std::to_string(shape_.height));
    }
    // Scales 0..maxval_ to 0..255, rounding to nearest by adding half the divisor: with maxval_
    // 15, a 7 gives (1785 + 7) / 15 = 119. Callers must reject a value above maxval_ first, or the
    // result could pass 255 and wrap in the cast. setShape keeps maxval_ from 1 to 65535, so there
    // is no division by zero and 65535 * 255 + 32767 fits in 32 bits.
    uint8_t scaled(uint32_t value) const {
        return static_cast<uint8_t>((value * 255u + maxval_ / 2u) / maxval_);
    }

    std::FILE* in_;
    bool owned_;
    bool plain_ = false;
    // Must be set before setShape runs, which sizes raw_ by it.
    bool pbm_ = false;  // 1 means black, and raw rows are packed bits
    uint32_t maxval_ = 255;
    std::size_t depth_ = 1;
    // One row as it lies in a raw file, before it is unpacked or scaled.
    std::vector<uint8_t> raw_;
};

bool NetpbmReader::readNumber(uint32_t& value, const char* what) {
    int c = std::fgetc(in_);
    // A comment runs to the end of its line, and the character after that is looked at afresh, so
    // several comments and blank lines in a row are all skipped.
    while (c != EOF && (isSpace(c) || c == '#')) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(in_);
        }
        if (c != EOF) c = std::fgetc(in_);
    }
    if (c == EOF || !std::isdigit(c)) return fail(std::string("bad or missing ") + what);
    uint64_t number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so number is at most 0x7FFFFFFF before the next multiplication
        // and the 64-bit sum cannot overflow, however many digits the file holds.
        if (number > kMaxHeaderNumber) return fail(std::string(what) + " too large");
        c = std::fgetc(in_);
    }
    // End of file is accepted here, so the last sample of a plain file needs no newline after it.
    if (c != EOF && !isSpace(c) && c != '#') return fail(std::string("bad ") + what);
    // A comment may touch the number, as in "640#width". The mark goes back to the stream so that
    // the next call sees it and skips the comment; if it were consumed, the comment's words would
    // be taken for a number.
    if (c == '#') std::ungetc(c, in_);
    value = static_cast<uint32_t>(number);
    return true;
}

// The one gate that all header kinds pass through: it checks the numbers, picks the layout and
// sizes the row buffer. A PAM field that was missing arrives as 0 and is refused here.
bool NetpbmReader::setShape(uint32_t width, uint32_t height, uint32_t depth, uint32_t maxval,
                            const std::string& tupleType) {
    if (width == 0 || height == 0) return fail("empty image");
    if (width > static_cast<uint32_t>(kMaxImageWidth)) return fail("image too wide");
    if (maxval == 0 || maxval > kMaxMaxval) return fail("maxval outside 1 to 65535");
    maxval_ = maxval;
    depth_ = depth;
    // Four samples per pixel are either CMYK or RGB with alpha, and only the tuple type tells
    // which. All other layouts follow from the depth alone, whatever the tuple type says.
    if (tupleType == "CMYK" && depth == 4) {
        shape_.layout = Layout::Cmyk;
    } else if (depth == 1) {
        shape_.layout = Layout::Grey;
    } else if (depth == 2) {
        shape_.layout = Layout::GreyAlpha;
    } else if (depth == 3) {
        shape_.layout = Layout::Rgb;
    } else if (depth == 4) {
        shape_.layout = Layout::RgbAlpha;
    } else {
        return fail("PAM depth " + std::to_string(depth) + " not read");
    }
    shape_.width = static_cast<int32_t>(width);
    shape_.height = static_cast<int32_t>(height);
    // Samples take two bytes as soon as maxval passes 255. The width limit and a depth of at most
    // 4 keep the product within 8 MiB. Raw PBM packs eight pixels to a byte and rounds up: a width
    // of 10 needs 2 bytes.
    const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    raw_.resize(pbm_ ? (std::size_t{width} + 7) / 8 : std::size_t{width} * depth * sampleBytes);
    return true;
}

bool NetpbmReader::readPamHeader() {
    // The stream stands just after "P7", which must be the whole of the first line.
    if (std::fgetc(in_) != '\n') return fail("bad PAM header");
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupleType;
    std::size_t headerBytes = 0;
    // Takes one line per turn and splits it into a key and the rest, trimmed at both ends. The
    // fields may come in any order, and a repeated one overwrites the earlier value. The loop
    // leaves with the newline of ENDHDR consumed, so the stream stands on the first sample.
    for (;;) {
        std::string line;
        int c;
        while ((c = std::fgetc(in_)) != EOF && c != '\n') {
            if (++headerBytes > kMaxPamHeaderBytes) return fail("PAM header too long");
            line.push_back(static_cast<char>(c));
        }
        if (c == EOF) return fail("PAM header ends before ENDHDR");
        std::size_t start = 0;
        while (start < line.size() && isSpace(static_cast<unsigned char>(line[start]))) ++start;
        if (start == line.size() || line[start] == '#') continue;
        std::size_t end = start;
        while (end < line.size() && !isSpace(static_cast<unsigned char>(line[end]))) ++end;
        const std::string key = line.substr(start, end - start);
        while (end < line.size() && isSpace(static_cast<unsigned char>(line[end]))) ++end;
        std::string rest = line.substr(end);
        while (!rest.empty() && isSpace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Several TUPLTYPE lines add up to one value, joined by single spaces.
            tupleType += tupleType.empty() ? rest : " " + rest;
            continue;
        }
        uint32_t* field = key == "WIDTH"    ? &width
                          : key == "HEIGHT" ? &height
                          : key == "DEPTH"  ? &depth
                          : key == "MAXVAL" ? &maxval
                                            : nullptr;
        if (field == nullptr) return fail("unknown PAM header line " + key);
        // With digits only and at most ten of them, stoull can neither throw nor go out of range;
        // 2147483647, the largest number taken, has ten digits.
        if (rest.empty() || rest.size() > 10 ||
            rest.find_first_not_of("0123456789") != std::string::npos) {
            return fail("bad PAM " + key);
        }
        const uint64_t number = std::stoull(rest);
        if (number > kMaxHeaderNumber) return fail("PAM " + key + " too large");
        *field = static_cast<uint32_t>(number);
    }
    return setShape(width, height, depth, maxval, tupleType);
}

bool NetpbmReader::readHeader(char kind) {
    if (kind == '7') return readPamHeader();
    // The kinds '1', '2' and '3' are the text forms; '7' has already been dealt with above.
    plain_ = kind <= '3';
    pbm_ = kind == '1' || kind == '4';
    const uint32_t depth = (kind == '3' || kind == '6') ? 3 : 1;
    // PBM files carry no maxval, so it stays at 1, which passes the range check in setShape.
    uint32_t width = 0, height = 0, maxval = 1;
    if (!readNumber(width, "width") || !readNumber(height, "height")) return false;
    if (!pbm_ && !readNumber(maxval, "maxval")) return false;
    return setShape(width, height, depth, maxval, {});
}

// Fills samples with one row by one of five paths: plain bits, plain numbers, raw 8-bit as stored,
// raw bits, or raw samples to be scaled. rowsRead_ goes up only once the row is complete; after a
// failure, samples may be partly filled.
bool NetpbmReader::readRow(uint8_t* samples) {
    if (rowsRead_ >= shape_.height) return fail("read past the last row");
    const std::size_t count = static_cast<std::size_t>(shape_.width) * depth_;
    if (plain_) {
        // Counts samples, not lines: line breaks in a plain file are mere white space and need not
        // match the rows of the picture.
        for (std::size_t i = 0; i < count; ++i) {
            uint32_t value = 0;
            if (pbm_) {
                // Plain PBM digits need no separators between them.
                int c = std::fgetc(in_);
                while (c != EOF && (isSpace(c) || c == '#')) {
                    if (c == '#') {
                        while (c != EOF && c != '\n') c = std::fgetc(in_);
                    }
                    if (c != EOF) c = std::fgetc(in_);
                }
                if (c == EOF) return endedEarly();
                if (c != '0' && c != '1') return fail("bad PBM digit");
                // PBM stores ink, so 1 is black and becomes 0, while 0 becomes 255.
                samples[i] = c == '1' ? 0 : 255;
                continue;
            }
            if (!readNumber(value, "sample")) {
                // readNumber has already set an error about a bad sample; when the data simply ran
                // out, it is replaced by the one naming the row.
                if (std::feof(in_)) return endedEarly();
                return false;
            }
            if (value > maxval_) return fail("sample above maxval");
            samples[i] = scaled(value);
        }
        ++rowsRead_;
        return true;
    }
    // No range check is needed, as a byte cannot exceed 255.
    if (!pbm_ && maxval_ == 255) {
        // 8-bit samples are read straight into place.
        if (std::fread(samples, 1, count, in_) != count) return endedEarly();
        ++rowsRead_;
        return true;
    }
    if (std::fread(raw_.data(), 1, raw_.size(), in_) != raw_.size()) return endedEarly();
    if (pbm_) {
        for (std::size_t x = 0; x < count; ++x) {
            // The leftmost pixel is the highest bit: x = 9 is tested in byte 1 with mask 0x40.
            // Spare bits that fill up the last byte are never looked at.
            samples[x] = (raw_[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;
        }
    } else if (maxval_ > 255) {
        for (std::size_t i = 0; i < count; ++i) {
            // Two-byte samples have the high byte first: 0x01 0x02 is 258.
            const uint32_t value = (static_cast<uint32_t>(raw_[2 * i]) << 8) | raw_[2 * i + 1];
            if (value > maxval_) return fail("sample above maxval");
            samples[i] = scaled(value);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (raw_[i] > maxval_) return fail("sample above maxval");
            samples[i] = scaled(raw_[i]);
        }
    }
    ++rowsRead_;
    return true;
}

// Writes rows in the layout stored_, converting from the caller's layout where the two differ. The
// header must go out before any row, which createNetpbmWriter sees to.
class NetpbmWriter final : public ImageWriter {
public:
    NetpbmWriter(FileFormat format, std::FILE* out, const ImageShape& shape, bool plain)
        : format_(format), out_(out), shape_(shape), plain_(plain && format != FileFormat::Pam) {
        switch (format) {
            case FileFormat::Pbm:
            case FileFormat::Pgm:
                // PBM also passes through grey, since its bits are decided from grey values.
                stored_ = Layout::Grey;
                break;
            case FileFormat::Ppm:
                stored_ = Layout::Rgb;
                break;
            default:
                stored_ = shape.layout;
                break;
        }
        const auto width = static_cast<std::size_t>(shape.width);
        // The width must not be negative, or the cast would ask for a huge buffer. A PPM row 100
        // wide takes 300 bytes here; a PBM row takes 100 here and 13 in packed_.
        converted_.resize(width * static_cast<std::size_t>(samplesPerPixel(stored_)));
        if (format == FileFormat::Pbm) packed_.resize((width + 7) / 8);
    }

    bool writeHeader();
    bool writeRow(const uint8_t* samples) override;
    bool finish() override;

private:
    bool put(const void* bytes, std::size_t count) {
        // True means that the stream took the bytes, which may still sit in its buffer; a full
        // disk may come to light only in finish.
        if (count == 0 || std::fwrite(bytes, 1, count, out_) == count) return true;
        error_ = std::string("write error: ") + std::strerror(errno);
        return false;
    }
    bool writePlainRow();

    FileFormat format_;
    std::FILE* out_;
    ImageShape shape_;
    bool plain_;
    Layout stored_ = Layout::Grey;
    std::vector<uint8_t> converted_;
    std::vector<uint8_t> packed_;
    std::string text_;
};

// The word that goes with each layout in a PAM header. For CMYK it is essential: setShape would
// otherwise read four samples as RGB with alpha.
const char* tupleTypeOf(Layout layout) {
    switch (layout) {
        case Layout::Grey:
            return "GRAYSCALE";
        case Layout::GreyAlpha:
            return "GRAYSCALE_ALPHA";
        case Layout::Rgb:
            return "RGB";
        case Layout::RgbAlpha:
            return "RGB_ALPHA";
        case Layout::Cmyk:
            return "CMYK";
    }
    return "GRAYSCALE";
}

bool NetpbmWriter::writeHeader() {
    const std::string size = std::to_string(shape_.width) + " " + std::to_string(shape_.height);
    std::string header;
    switch (format_) {
        case FileFormat::Pbm:
            header = std::string(plain_ ? "P1\n" : "P4\n") + size + "\n";
            break;
        case FileFormat::Pgm:
            header = std::string(plain_ ? "P2\n" : "P5\n") + size + "\n255\n";
            break;
        case FileFormat::Ppm:
            header = std::string(plain_ ? "P3\n" : "P6\n") + size + "\n255\n";
            break;
        default:
            header = "P7\nWIDTH " + std::to_string(shape_.width) + "\nHEIGHT " +
                     std::to_string(shape_.height) + "\nDEPTH " +
                     std::to_string(samplesPerPixel(stored_)) + "\nMAXVAL 255\nTUPLTYPE " +
                     tupleTypeOf(stored_) + "\nENDHDR\n";
            break;
    }
    return put(header.data(), header.size());
}

bool NetpbmWriter::writePlainRow() {
    text_.clear();
    int column = 0;
    const bool bits = format_ == FileFormat::Pbm;
    for (const uint8_t sample : converted_) {
        const std::string word = bits ? (sample < 128 ? "1" : "0") : std::to_string(sample);
        // The room the word takes with the space before it, if it gets one. PBM digits run
        // together, giving 70 to a line. A row of 255s fits 17 to a line: 3 + 16 * 4 = 67, and one
        // more would make 71.
        const int width = static_cast<int>(word.size()) + (column > 0 && !bits ? 1 : 0);
        if (column > 0 && column + width > kPlainLineLimit) {
            text_ += '\n';
            column = 0;
        } else if (column > 0 && !bits) {
            text_ += ' ';
        }
        text_ += word;
        column += static_cast<int>(word.size()) + (column > 0 && !bits ? 1 : 0);
    }
    // Each row starts on a fresh line, so column can begin at 0 on every call.
    text_ += '\n';
    return put(text_.data(), text_.size());
}

bool NetpbmWriter::writeRow(const uint8_t* samples) {
    const auto width = static_cast<std::size_t>(shape_.width);
    // Samples already in the stored layout go out as they are.
    if (!plain_ && format_ != FileFormat::Pbm && shape_.layout == stored_) {
        return put(samples, converted_.size());
    }
    convertRow(samples, shape_.layout, converted_.data(), stored_, width);
    if (plain_) return writePlainRow();
    if (format_ != FileFormat::Pbm) return put(converted_.data(), converted_.size());
    // The loop below only sets bits, so those of the previous row must go first. Padding bits stay
    // 0 as well.
    std::fill(packed_.begin(), packed_.end(), 0);
    for (std::size_t x = 0; x < width; ++x) {
        // Grey 127 becomes black, a 1, and 128 becomes white, the same threshold as in
        // writePlainRow.
        if (converted_[x] < 128) packed_[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    return put(packed_.data(), packed_.size());
}

bool NetpbmWriter::finish() {
    // Pushes out what is still buffered and also picks up an earlier failure on the stream. The
    // stream stays open for its owner to close.
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        error_ = std::string("write error: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<ImageReader> openNetpbm(std::FILE* in, bool owned, char kind, std::string& error) {
    auto reader = std::make_unique<NetpbmReader>(in, owned);
    if (!reader->readHeader(kind)) {
        error = reader->error();
        // Dropping the reader closes an owned stream, so the caller must not close it again after
        // a null result.
        return nullptr;
    }
    return reader;
}

std::unique_ptr<ImageWriter> createNetpbmWriter(FileFormat format, std::FILE* out,
                                                const ImageShape& shape, bool plain,
                                                std::string& error) {
    // The header is written at once, so on success the stream stands where the first row belongs.
    // On failure the stream is left open, as it belongs to the caller.
    auto writer = std::make_unique<NetpbmWriter>(format, out, shape, plain);
    if (!writer->writeHeader()) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace zveps
