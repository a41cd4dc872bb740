// The decoders a raster's samples pass through on their way out of the
// file: each stage pulls from the one before it, with a buffer of fixed size,
// and the first fault any of them meets is the one reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_reader.h"

namespace zveps::producers {

struct Fault {
    Status status = Status::Ok;
    std::string message;
    void set(Status s, std::string words) {
        if (status != Status::Ok) return;
        status = s;
        message = std::move(words);
    }
};

class SampleStage {
public:
    virtual ~SampleStage() = default;
    // Up to size bytes; fewer only where the data ends or a fault was set.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
};

// The bytes of the stage before, a buffer at a time.
class StageInput {
public:
    static constexpr int kEnd = -1;
    explicit StageInput(SampleStage& from) : from_(from) {}
    int get() {
        if (at_ == filled_) {
            at_ = 0;
            filled_ = from_.read(buffer_.data(), buffer_.size());
            if (filled_ == 0) return kEnd;
        }
        return buffer_[at_++];
    }

private:
    static constexpr std::size_t kBufferSize = 4096;  // a page: a pull costs little beside it
    SampleStage& from_;
    std::array<std::uint8_t, kBufferSize> buffer_{};
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
};

enum class Decoder {
    ReadHexString,  // a readhexstring procedure: hexadecimal digits and white space
    AsciiHex,       // /ASCIIHexDecode
    Ascii85,        // /ASCII85Decode
    RunLength,      // /RunLengthDecode
    PnmRunLength,   // pnmtops' own run-length procedure, over readhexstring
    Flate,          // /FlateDecode, zlib's format
    Lzw,            // /LZWDecode, early change
};

const char* decoderName(Decoder decoder);

// The file's bytes from where the samples begin.
std::unique_ptr<SampleStage> rawStage(ByteReader& reader, Fault& fault);
std::unique_ptr<SampleStage> decoderStage(Decoder decoder, SampleStage& from, Fault& fault);
// The DisplayImage program's level-1 pixel packets, after readhexstring:
// a colour of bytesPerPixel bytes, then with runs a count byte (count + 1
// pixels of that colour).
std::unique_ptr<SampleStage> packetStage(SampleStage& from, std::size_t bytesPerPixel, bool runs, Fault& fault);

}  // namespace zveps::producers
