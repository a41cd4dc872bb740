// The decoders a raster's samples pass through on their way out of the
// file: each stage pulls from the one before it, with a buffer of fixed size,
// and the first fault any of them meets is the one reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
    // A stage that holds its bytes in a buffer of its own lends them where
    // they lie instead of copying: the next run of them, empty at the end.
    virtual bool lends() const { return false; }
    virtual std::span<const std::uint8_t> lend() { return {}; }
};

// The bytes of the stage before, a run at a time: borrowed from a stage
// that lends them, else copied into a buffer of its own.
class StageInput {
public:
    static constexpr int kEnd = -1;
    explicit StageInput(SampleStage& from) : from_(from) {}
    int get() {
        if (at_ == end_ && !refill()) return kEnd;
        return *at_++;
    }
    // The run at hand, refilled when empty; empty at the end. A decoder
    // walks it with its own pointer and hands back where it stopped.
    std::span<const std::uint8_t> run() {
        if (at_ == end_ && !refill()) return {};
        return {at_, static_cast<std::size_t>(end_ - at_)};
    }
    void advanceTo(const std::uint8_t* at) { at_ = at; }

private:
    bool refill() {
        if (from_.lends()) {
            const std::span<const std::uint8_t> lent = from_.lend();
            at_ = lent.data();
            end_ = at_ + lent.size();
        } else {
            at_ = buffer_.data();
            end_ = at_ + from_.read(buffer_.data(), buffer_.size());
        }
        return at_ != end_;
    }
    static constexpr std::size_t kBufferSize = 4096;  // a page: a pull costs little beside it
    SampleStage& from_;
    std::array<std::uint8_t, kBufferSize> buffer_{};
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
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
std::unique_ptr<SampleStage> packetStage(SampleStage& from, std::size_t bytesPerPixel, bool runs);

}  // namespace zveps::producers
