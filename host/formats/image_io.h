// The host's own image files: PNG through libpng and netpbm (PBM, PGM, PPM,
// raw and plain, and PAM), read and written a row at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pixel_convert.h"

namespace zveps {

// Widest picture read or written: keeps a row of four 16-bit samples per
// pixel within 8 MiB, far above any picture an EPS page carries.
inline constexpr int32_t kMaxImageWidth = 1 << 20;

struct ImageShape {
    int32_t width = 0;
    int32_t height = 0;
    Layout layout = Layout::Grey;
};

// Reads an image top row first. Every row comes as 8-bit samples in the
// shape's layout: samples of other depths are scaled to 0..255, rounded.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    const ImageShape& shape() const { return shape_; }
    // Reads the next row into width × samplesPerPixel(layout) bytes. False,
    // with the reason in error(), when the row cannot be read whole.
    virtual bool readRow(uint8_t* samples) = 0;
    const std::string& error() const { return error_; }
    // Rows read so far.
    int32_t rowsRead() const { return rowsRead_; }
    // Keeps the buffer of the stream the reader reads, until the reader and
    // its stream are gone.
    void keepStreamBuffer(std::unique_ptr<char[]> buffer) { streamBuffer_ = std::move(buffer); }

protected:
    ImageShape shape_;
    std::string error_;
    int32_t rowsRead_ = 0;

private:
    std::unique_ptr<char[]> streamBuffer_;
};

// Opens a PNG or netpbm image and reads its header; "-" reads standard
// input. Gives null, with the reason in error, when that fails.
std::unique_ptr<ImageReader> openImage(const std::string& path, std::string& error);

enum class FileFormat { Png, Pbm, Pgm, Ppm, Pam };

// The format a file name's extension names (case ignored), if any.
std::optional<FileFormat> formatOfName(const std::string& name);
// The format a word names: "png", "pbm", "pgm", "ppm" or "pam".
std::optional<FileFormat> formatOfWord(const std::string& word);
const char* extensionOf(FileFormat format);
// The netpbm format that holds a layout's samples as they are: PGM for grey,
// PPM for RGB, PAM for the rest.
FileFormat naturalFormat(Layout layout);

// Writes an image to an open stream that the caller owns and closes. Rows
// are given in the layout named at creation (Grey, Rgb or Cmyk) and stored
// in what the format holds: PGM and grey PNG by luma, PPM and PNG RGB, PBM
// black below grey 128, PAM the layout as given. plain chooses the text
// forms of PBM, PGM and PPM.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual bool writeRow(const uint8_t* samples) = 0;
    // Completes the file and flushes the stream.
    virtual bool finish() = 0;
    // Completes a file cut short by a failure as far as its format needs to
    // open: a PNG gets the rows it lacks, in white, and its end. A netpbm
    // file keeps the rows it has, as its header already gives the size.
    virtual bool padToEnd() { return true; }
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

std::unique_ptr<ImageWriter> createImageWriter(FileFormat format, std::FILE* out,
                                               const ImageShape& shape, bool plain,
                                               std::string& error);

}  // namespace zveps
