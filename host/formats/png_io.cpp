// PNG files through libpng. libpng reports errors by a long jump, so every
// call into it stands in a small frame that owns nothing to destroy.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_io_parts.h"
#include "png_library.h"

namespace zveps {

namespace {

// Tallest picture taken: heights are 32-bit signed in the host records.
constexpr png_uint_32 kMaxPngHeight = 0x7FFFFFFF;
// An interlaced PNG cannot be read a row at a time, so it is decoded whole;
// beyond this size it is refused rather than taking the machine's memory.
constexpr std::size_t kMaxInterlacedBytes = std::size_t{256} << 20;

// The object sits inside the reader or writer that made the libpng structure, so the text outlasts
// the jump out of libpng. The default words stand until an error overwrites them.
struct PngErrorText {
    char text[256] = "PNG error";
};

// libpng calls this with its own frames still on the stack and expects it not to return. The
// pointer given at creation comes back through getErrorPtr, so each reader or writer receives its
// own message.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    const PngLibrary& lib = *pngLibrary();
    auto* error = static_cast<PngErrorText*>(lib.getErrorPtr(png));
    // snprintf cuts a long message to 255 characters and still ends it with a zero.
    std::snprintf(error->text, sizeof error->text, "PNG: %s", message);
    // The 1 becomes setjmp's second return value and sends the waiting frame into its failure
    // branch.
    lib.longjmp(png, 1);
    // png_longjmp never comes back; a pointer to it cannot say so.
    std::abort();
}

// Without a handler of its own, libpng would print its warnings on standard error.
void onPngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Where libpng jumps to on an error, as its png_jmpbuf gives it.
std::jmp_buf& jumpBuffer(const PngLibrary& lib, png_structp png) {
    // A saved jump is good only while the function that called setjmp is still running, so each
    // frame asks for the buffer and sets it afresh.
    return *lib.setLongjmpFn(png, std::longjmp, sizeof(std::jmp_buf));
}

// The reason a PNG cannot be read or written where libpng is missing.
constexpr const char* kNoLibpng = "PNG: libpng cannot be loaded";

class PngReader final : public ImageReader {
public:
    PngReader(const PngLibrary& lib, std::FILE* in, bool owned)
        : lib_(lib), in_(in), owned_(owned) {}
    ~PngReader() override {
        // The structures go before the stream that they read from is closed.
        if (png_ != nullptr) lib_.destroyReadStruct(&png_, &info_, nullptr);
        if (owned_) std::fclose(in_);
    }
    // libpng keeps the address of errorText_, so the object must stay where it was made. Deleting
    // the copies also rules out the implicit moves.
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool readHeader();
    bool readRow(uint8_t* samples) override;

private:
    bool fail() {
        error_ = errorText_.text;
        return false;
    }
    bool startReading(int& passes);
    bool readWhole(std::vector<png_bytep>& rows);

    const PngLibrary& lib_;
    std::FILE* in_;
    bool owned_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngErrorText errorText_;
    // Bytes in a row after the conversions, not as the file stores it.
    std::size_t rowBytes_ = 0;
    bool interlaced_ = false;
    // Every row of an interlaced picture, top first; empty for any other.
    std::vector<uint8_t> whole_;
};

// The conversions have to be asked for between readInfo and readUpdateInfo: the latter works out
// the new channel count and row size, which readHeader then takes.
bool PngReader::startReading(int& passes) {
    if (setjmp(jumpBuffer(lib_, png_))) return false;
    lib_.initIo(png_, in_);
    // The stream must already stand just past the 8 signature bytes, so libpng is told not to look
    // for them.
    lib_.setSigBytes(png_, 8);
    lib_.setUserLimits(png_, static_cast<png_uint_32>(kMaxImageWidth), kMaxPngHeight);
    lib_.readInfo(png_, info_);
    // Every layout becomes 8-bit grey or RGB, with alpha where the file has
    // transparency: palettes, low depths and tRNS expand, 16 bits scale down.
    lib_.setExpand(png_);
    lib_.setScale16(png_);
    // Gives 7 for an interlaced file and 1 for a plain one, which is how readHeader tells them
    // apart.
    passes = lib_.setInterlaceHandling(png_);
    lib_.readUpdateInfo(png_, info_);
    return true;
}

// The vector of row pointers belongs to the caller, because a jump out of a frame that owned it
// would skip its destructor.
bool PngReader::readWhole(std::vector<png_bytep>& rows) {
    if (setjmp(jumpBuffer(lib_, png_))) return false;
    lib_.readImage(png_, rows.data());
    return true;
}

bool PngReader::readHeader() {
    png_ = lib_.createReadStruct(PNG_LIBPNG_VER_STRING, &errorText_, onPngError, onPngWarning);
    if (png_ != nullptr) info_ = lib_.createInfoStruct(png_);
    if (png_ == nullptr || info_ == nullptr) {
        error_ = "out of memory";
        return false;
    }
    int passes = 1;
    if (!startReading(passes)) return fail();
    shape_.width = static_cast<int32_t>(lib_.getImageWidth(png_, info_));
    shape_.height = static_cast<int32_t>(lib_.getImageHeight(png_, info_));
    switch (lib_.getChannels(png_, info_)) {
        case 1:
            shape_.layout = Layout::Grey;
            break;
        case 2:
            shape_.layout = Layout::GreyAlpha;
            break;
        case 3:
            shape_.layout = Layout::Rgb;
            break;
        default:
            shape_.layout = Layout::RgbAlpha;
            break;
    }
    rowBytes_ = lib_.getRowbytes(png_, info_);
    interlaced_ = passes > 1;
    if (!interlaced_) return true;
    const auto height = static_cast<std::size_t>(shape_.height);
    // Dividing keeps the test itself from overflowing. An RGB picture 10000 pixels wide has rows
    // of 30000 bytes, so up to 8947 rows pass and 10000 are refused.
    if (rowBytes_ != 0 && height > kMaxInterlacedBytes / rowBytes_) {
        error_ = "interlaced PNG too large to decode";
        return false;
    }
    // The storage takes its final size before the row pointers are set, as a later resize could
    // move it.
    whole_.resize(rowBytes_ * height);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = whole_.data() + y * rowBytes_;
    return readWhole(rows) || fail();
}

bool PngReader::readRow(uint8_t* samples) {
    // rowsRead_ is both the count of rows given out and the index of the next one.
    if (rowsRead_ >= shape_.height) {
        error_ = "read past the last row";
        return false;
    }
    if (interlaced_) {
        std::memcpy(samples, whole_.data() + static_cast<std::size_t>(rowsRead_) * rowBytes_,
                    rowBytes_);
    } else {
        // After an error the row count stays as it was, and the buffer may hold part of a row.
        if (setjmp(jumpBuffer(lib_, png_))) return fail();
        lib_.readRow(png_, samples, nullptr);
    }
    ++rowsRead_;
    return true;
}

// Each row arrives in the layout of shape_, is converted to that of stored_ in converted_, and
// goes to libpng from there. The stream belongs to the caller and is not closed here.
class PngWriter final : public ImageWriter {
public:
    PngWriter(const PngLibrary& lib, std::FILE* out, const ImageShape& shape)
        : lib_(lib), out_(out), shape_(shape) {
        // PNG has no CMYK colour type, so such a picture is stored as RGB. At width 100 a row
        // comes in as 400 bytes and leaves as 300.
        stored_ = shape.layout == Layout::Cmyk ? Layout::Rgb : shape.layout;
        converted_.resize(static_cast<std::size_t>(shape.width) *
                          static_cast<std::size_t>(samplesPerPixel(stored_)));
    }
    ~PngWriter() override {
        if (png_ != nullptr) lib_.destroyWriteStruct(&png_, &info_);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool writeHeader();
    bool writeRow(const uint8_t* samples) override;
    bool finish() override;
    bool padToEnd() override;

private:
    bool fail() {
        error_ = errorText_.text;
        return false;
    }
    bool startWriting(int colorType);
    bool putRow();
    bool endWriting();

    const PngLibrary& lib_;
    std::FILE* out_;
    ImageShape shape_;
    Layout stored_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngErrorText errorText_;
    std::vector<uint8_t> converted_;
    // Rows that libpng has accepted; padToEnd carries on from this count.
    int32_t rowsWritten_ = 0;
};

bool PngWriter::startWriting(int colorType) {
    if (setjmp(jumpBuffer(lib_, png_))) return false;
    lib_.initIo(png_, out_);
    // The writer checks the header against the same limits as the reader,
    // whose default (a million rows) would refuse a tall picture that the
    // loader reads and netpbm holds.
    lib_.setUserLimits(png_, static_cast<png_uint_32>(kMaxImageWidth), kMaxPngHeight);
    lib_.setIhdr(png_, info_, static_cast<png_uint_32>(shape_.width),
                 static_cast<png_uint_32>(shape_.height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    lib_.writeInfo(png_, info_);
    return true;
}

bool PngWriter::putRow() {
    if (setjmp(jumpBuffer(lib_, png_))) return false;
    lib_.writeRow(png_, converted_.data());
    return true;
}

bool PngWriter::endWriting() {
    if (setjmp(jumpBuffer(lib_, png_))) return false;
    lib_.writeEnd(png_, nullptr);
    return true;
}

bool PngWriter::writeHeader() {
    if (shape_.width <= 0 || shape_.height <= 0) {
        error_ = "PNG cannot hold an empty image";
        return false;
    }
    png_ = lib_.createWriteStruct(PNG_LIBPNG_VER_STRING, &errorText_, onPngError, onPngWarning);
    if (png_ != nullptr) info_ = lib_.createInfoStruct(png_);
    if (png_ == nullptr || info_ == nullptr) {
        error_ = "out of memory";
        return false;
    }
    int colorType = PNG_COLOR_TYPE_GRAY;
    switch (stored_) {
        case Layout::GreyAlpha:
            colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
            break;
        case Layout::Rgb:
            colorType = PNG_COLOR_TYPE_RGB;
            break;
        case Layout::RgbAlpha:
            colorType = PNG_COLOR_TYPE_RGBA;
            break;
        // Only Grey is left for this case, since the constructor has already replaced Cmyk.
        default:
            break;
    }
    return startWriting(colorType) || fail();
}

bool PngWriter::writeRow(const uint8_t* samples) {
    convertRow(samples, shape_.layout, converted_.data(), stored_,
               static_cast<std::size_t>(shape_.width));
    if (!putRow()) return fail();
    ++rowsWritten_;
    return true;
}

bool PngWriter::padToEnd() {
    // Without a write structure no file was begun, so there is nothing to complete.
    if (png_ == nullptr) return false;
    // All samples at their maximum: white, and opaque where there is alpha.
    std::fill(converted_.begin(), converted_.end(), uint8_t{0xFF});
    // A picture of 100 rows that stopped after 40 gets 60 filler rows and the normal ending, so
    // the height in its header holds.
    for (; rowsWritten_ < shape_.height; ++rowsWritten_) {
        if (!putRow()) return fail();
    }
    return finish();
}

bool PngWriter::finish() {
    if (!endWriting()) return fail();
    // Bytes can still wait in the stdio buffer after the last chunk, so a full disk may show only
    // at the flush. ferror also catches a write that failed earlier.
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        error_ = std::string("write error: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// An owned stream is closed on failure too: here while no reader exists, and by the reader's
// destructor after that. A stream that is not owned stays open for the caller.
std::unique_ptr<ImageReader> openPng(std::FILE* in, bool owned, std::string& error) {
    std::string why;
    const PngLibrary* lib = pngLibrary(&why);
    if (lib == nullptr) {
        if (owned) std::fclose(in);
        error = std::string(kNoLibpng) + ": " + why;
        return nullptr;
    }
    auto reader = std::make_unique<PngReader>(*lib, in, owned);
    if (!reader->readHeader()) {
        error = reader->error();
        return nullptr;
    }
    return reader;
}

// The stream stays open whatever the result, and after a failure it may already hold part of a
// header.
std::unique_ptr<ImageWriter> createPngWriter(std::FILE* out, const ImageShape& shape,
                                             std::string& error) {
    std::string why;
    const PngLibrary* lib = pngLibrary(&why);
    if (lib == nullptr) {
        error = std::string(kNoLibpng) + ": " + why;
        return nullptr;
    }
    auto writer = std::make_unique<PngWriter>(*lib, out, shape);
    if (!writer->writeHeader()) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace zveps
