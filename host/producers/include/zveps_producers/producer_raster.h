// The rasters that other EPS writers produce, read without a PostScript
// interpreter: a recogniser of the few programs they write (an image or
// colorimage whose operands stand in earlier statements or in an image
// dictionary, a DisplayImage procedure that reads its parameters from the
// lines after it, an inline image of a page description), and a decoder of
// their samples, handed over a row at a time.
//
// Memory stays constant per row whatever the file declares, time is linear
// in the bytes read, and every sample handed over comes from the file: a
// file that ends early ends the stream with Truncated, never with padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zveps::producers {

// The PostScript section, read front to back once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into into: the count read, 0 at the end, -1 on a read
    // error.
    virtual std::ptrdiff_t read(std::uint8_t* into, std::size_t size) = 0;
};

// Receives the rows top row first: row y's samples packed most significant
// bit first, the components of a pixel interleaved, rowBytes bytes each.
class RowSink {
public:
    virtual ~RowSink() = default;
    // false stops the stream (the caller's own failure): stream() answers
    // Stopped.
    virtual bool row(std::uint32_t y, std::span<const std::uint8_t> samples) = 0;
};

enum class Status {
    Ok,
    NotRecognised,  // no raster of a form this reader knows: the caller keeps its own reason
    TooManyPixels,  // width x height over Limits::maxPixels, refused before any allocation
    Unsupported,    // a known form with a depth, colour space or Decode it does not carry
    BadSamples,     // sample data that breaks its encoding's rules
    Truncated,      // the section ends before the last row
    ReadError,      // the byte source failed
    Stopped,        // the row sink asked to stop
};

struct Limits {
    std::uint64_t maxPixels = std::uint64_t{1} << 28;
};

struct Geometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerSample = 0;  // 1, 2, 4 or 8
    std::uint32_t components = 0;     // 1 grey, 3 RGB, 4 CMYK
    // A component whose Decode array is [1 0]: its sample 0 is full
    // intensity (for grey, min-is-white; for CMYK, full ink).
    std::array<bool, 4> inverted{};
    std::uint64_t rowBytes = 0;
    // The samples are the hexadecimal text of one readhexstring procedure
    // and nothing else: the one road a caller that reads such text itself
    // already has.
    bool hexText = false;
    // The form recognised, in words, e.g. "image dictionary, samples by
    // currentfile through ASCII85Decode, RunLengthDecode".
    std::string form;
};

struct Outcome {
    Status status = Status::Ok;
    std::string message;  // empty for Ok; otherwise one line saying why
};

// One read of one section: recognise() once, then stream() once if it
// answered Ok. The source must outlive the reader.
class ProducerRaster {
public:
    explicit ProducerRaster(ByteSource& source, Limits limits = {});
    ~ProducerRaster();
    ProducerRaster(const ProducerRaster&) = delete;
    ProducerRaster& operator=(const ProducerRaster&) = delete;

    // Reads the program up to its raster's samples and fills geometry; for
    // TooManyPixels, all of it but rowBytes.
    Outcome recognise(Geometry& geometry);
    // Decodes the samples, every row into sink in order.
    Outcome stream(RowSink& sink);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The status in words, e.g. "sample data ends early".
const char* statusWords(Status status);

}  // namespace zveps::producers
