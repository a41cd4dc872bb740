/*
 * Turns a load's rows into an image file or into calls on the caller's sink, both behind the
 * PictureOutput interface. A load calls open once for the shape, writes rows from the top through
 * the writer it gets back, then calls finish, or abandon after a failure. The writer stays owned
 * by the output, so the pointer from open is valid only as long as the output lives. The two
 * functions at the end translate between Layout and the numbers of the public header.
 */
#include "image_output.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace zveps {

namespace {

class FileOutput : public PictureOutput {
public:
    FileOutput(const std::string& output, const LoadSettings& settings)
        : output_(output),
          name_(displayName(output, "standard output")),
          format_(settings.format),
          plain_(settings.plain),
          keepPartial_(settings.keepPartial),
          out_(settings.keepPartial) {}

    ImageWriter* open(const ImageShape& shape, int32_t /*bitsPerPixel*/, int32_t /*format*/,
                      Failure& failure) override {
        std::string error;
        if (!out_.create(output_, error)) {
            failure = {name_, error};
            return nullptr;
        }
        if (out_.stream() == nullptr) {
            failure = {name_, std::string("cannot create: ") + std::strerror(errno)};
            return nullptr;
        }
        // A format set by the user wins over the one that fits the samples' layout. The writer
        // works on out_'s stream, so the file has to be created first.
        writer_ = createImageWriter(format_.value_or(naturalFormat(shape.layout)), out_.stream(),
                                    shape, plain_, error);
        if (writer_ == nullptr) failure = {name_, error};
        return writer_.get();
    }

    bool finish(Failure& failure) override {
        std::string error;
        // The writer ends its format before the commit, so a picture whose last bytes could not be
        // written is never put in place. Needs an open that succeeded, since writer_ is used
        // unchecked.
        if (!writer_->finish()) {
            failure = {name_, writer_->error()};
            return false;
        }
        if (!out_.commit(error)) {
            failure = {name_, error};
            return false;
        }
        return true;
    }

    std::string name() const override { return name_; }

    void abandon() override {
        // writer_ is still null when open failed before making one, and then there is nothing to
        // pad.
        if (keepPartial_ && writer_ != nullptr) writer_->padToEnd();
    }

private:
    std::string output_;
    std::string name_;
    std::optional<FileFormat> format_;
    bool plain_;
    bool keepPartial_;
    OutputFile out_;
    // Declared after out_ and so destroyed before it: the writer goes while its stream's owner
    // still exists.
    std::unique_ptr<ImageWriter> writer_;
};

// Rows handed to the caller as they come, made grey first when from is
// not the layout asked for.
class SinkWriter : public ImageWriter {
public:
    SinkWriter(const ZvepsRowSink& sink, const ImageShape& shape, bool grey)
        : sink_(sink), from_(shape.layout), grey_(grey && shape.layout != Layout::Grey) {
        if (grey_) greyRow_.resize(static_cast<std::size_t>(shape.width));
    }
    bool writeRow(const uint8_t* samples) override {
        if (grey_) {
            // One grey sample per pixel, so the buffer's size is also the pixel count. The buffer
            // is reused for the next row, so a sink that wants to keep a row must copy it.
            convertRow(samples, from_, greyRow_.data(), Layout::Grey, greyRow_.size());
            samples = greyRow_.data();
        }
        // A sink without a row routine accepts every row. Any answer but 0 refuses the row, and
        // next_ then stays put so that the error names the refused row, counted from 0.
        if (sink_.row == nullptr || sink_.row(sink_.context, next_, samples) == 0) {
            ++next_;
            return true;
        }
        error_ = "the caller's rows refused row " + std::to_string(next_);
        return false;
    }
    bool finish() override { return true; }

private:
    ZvepsRowSink sink_;
    Layout from_;
    bool grey_;
    std::vector<uint8_t> greyRow_;
    int32_t next_ = 0;
};

class RowsOutput : public PictureOutput {
public:
    RowsOutput(const ZvepsRowSink& sink, bool grey) : sink_(sink), grey_(grey) {}

    ImageWriter* open(const ImageShape& shape, int32_t bitsPerPixel, int32_t format,
                      Failure& failure) override {
        // The layout is the one the sink will receive, while bitsPerPixel stays the depth of the
        // load: a 32-bit CMYK picture with grey asked for is announced as grey at 32 bits.
        const ZvepsShape given{shape.width, shape.height,
                               publicLayout(grey_ ? Layout::Grey : shape.layout), bitsPerPixel,
                               format};
        // begin is asked before any writer exists, so a refusal means that no row is sent. The
        // shape is a local, valid only during the call.
        if (sink_.begin != nullptr && sink_.begin(sink_.context, &given) != 0) {
            failure = {name(), "refused a picture of " + std::to_string(shape.width) + " x " +
                                   std::to_string(shape.height)};
            return nullptr;
        }
        writer_ = std::make_unique<SinkWriter>(sink_, shape, grey_);
        return writer_.get();
    }

    // Each row reached the caller as it was written, so nothing is left to put in place.
    bool finish(Failure& /*failure*/) override { return true; }
    std::string name() const override { return "the caller's rows"; }

private:
    ZvepsRowSink sink_;
    bool grey_;
    std::unique_ptr<SinkWriter> writer_;
};

}  // namespace

std::unique_ptr<PictureOutput> fileOutput(const std::string& output, const LoadSettings& settings) {
    return std::make_unique<FileOutput>(output, settings);
}

std::unique_ptr<PictureOutput> rowsOutput(const ZvepsRowSink& sink, bool grey) {
    return std::make_unique<RowsOutput>(sink, grey);
}

int32_t publicLayout(Layout layout) {
    switch (layout) {
        case Layout::Grey:
            return ZVEPS_LAYOUT_GREY;
        case Layout::GreyAlpha:
            return ZVEPS_LAYOUT_GREY_ALPHA;
        case Layout::Rgb:
            return ZVEPS_LAYOUT_RGB;
        case Layout::RgbAlpha:
            return ZVEPS_LAYOUT_RGB_ALPHA;
        case Layout::Cmyk:
            return ZVEPS_LAYOUT_CMYK;
    }
    return ZVEPS_LAYOUT_GREY;
}

Layout layoutOfPublic(int32_t layout) {
    switch (layout) {
        case ZVEPS_LAYOUT_GREY_ALPHA:
            return Layout::GreyAlpha;
        case ZVEPS_LAYOUT_RGB:
            return Layout::Rgb;
        case ZVEPS_LAYOUT_RGB_ALPHA:
            return Layout::RgbAlpha;
        case ZVEPS_LAYOUT_CMYK:
            return Layout::Cmyk;
        // A number that is not one of the public layouts counts as grey.
        default:
            return Layout::Grey;
    }
}

}  // namespace zveps
