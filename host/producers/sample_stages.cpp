#include "sample_stages.h"

#include <cstdio>

namespace zveps::producers {

namespace {

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isWhite(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

std::string byteWords(int c) {
    char words[8];
    std::snprintf(words, sizeof words, "0x%02X", c);
    return words;
}

class RawStage final : public SampleStage {
public:
    RawStage(ByteReader& reader, Fault& fault) : reader_(reader), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        for (; got < size; ++got) {
            const int c = reader_.get();
            if (c == ByteReader::kEnd) {
                if (reader_.failed()) fault_.set(Status::ReadError, "the section could not be read");
                break;
            }
            into[got] = static_cast<std::uint8_t>(c);
        }
        return got;
    }

private:
    ByteReader& reader_;
    Fault& fault_;
};

// readhexstring skips what is not a digit; a byte that is neither a digit
// nor white space is taken as the end of the sample text (the program's
// next statement), so that a file cut short never lends its trailer's
// letters to the raster.
class ReadHexStringStage final : public SampleStage {
public:
    ReadHexStringStage(SampleStage& from, Fault& fault) : in_(from), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size && !ended_) {
            const int high = digit();
            const int low = high < 0 ? -1 : digit();
            if (low < 0) break;
            into[got++] = static_cast<std::uint8_t>(high << 4 | low);
        }
        return got;
    }

private:
    int digit() {
        for (;;) {
            const int c = in_.get();
            if (c == StageInput::kEnd) return end();
            if (isWhite(c)) continue;
            const int v = hexValue(c);
            if (v < 0) return end(c);
            return v;
        }
    }
    int end(int c = -1) {
        ended_ = true;
        if (c >= 0) fault_.set(Status::Truncated, "the hexadecimal sample text ends at a byte " + byteWords(c));
        return -1;
    }
    StageInput in_;
    Fault& fault_;
    bool ended_ = false;
};

class AsciiHexStage final : public SampleStage {
public:
    AsciiHexStage(SampleStage& from, Fault& fault) : in_(from), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size && !ended_) {
            const int c = in_.get();
            if (c == StageInput::kEnd || c == '>') {
                ended_ = true;
                // An odd digit before the end counts as followed by 0.
                if (c == '>' && half_ >= 0) into[got++] = static_cast<std::uint8_t>(half_ << 4);
                break;
            }
            if (isWhite(c)) continue;
            const int v = hexValue(c);
            if (v < 0) {
                fault_.set(Status::BadSamples, "the ASCIIHexDecode data holds a byte " + byteWords(c));
                ended_ = true;
                break;
            }
            if (half_ < 0) {
                half_ = v;
            } else {
                into[got++] = static_cast<std::uint8_t>(half_ << 4 | v);
                half_ = -1;
            }
        }
        return got;
    }

private:
    StageInput in_;
    Fault& fault_;
    int half_ = -1;
    bool ended_ = false;
};

class Ascii85Stage final : public SampleStage {
public:
    Ascii85Stage(SampleStage& from, Fault& fault) : in_(from), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size) {
            if (at_ == count_ && !decodeGroup()) break;
            into[got++] = group_[at_++];
        }
        return got;
    }

private:
    bool bad(const std::string& words) {
        fault_.set(Status::BadSamples, "the ASCII85Decode data " + words);
        ended_ = true;
        return false;
    }
    // The next group of up to four bytes into group_; false at the end.
    bool decodeGroup() {
        at_ = count_ = 0;
        if (ended_) return false;
        std::uint64_t value = 0;
        int digits = 0;
        while (digits < 5) {
            const int c = in_.get();
            if (c == StageInput::kEnd) {
                ended_ = true;
                break;
            }
            if (isWhite(c)) continue;
            if (c == '~') {
                if (in_.get() != '>') return bad("has a ~ not followed by >");
                ended_ = true;
                break;
            }
            if (c == 'z' && digits == 0) {
                group_ = {0, 0, 0, 0};
                count_ = 4;
                return true;
            }
            if (c < '!' || c > 'u') return bad("holds a byte " + byteWords(c));
            value = value * 85 + static_cast<std::uint64_t>(c - '!');
            ++digits;
        }
        if (digits == 1) return bad("ends with a lone digit");
        if (digits == 0) return false;
        for (int pad = digits; pad < 5; ++pad) value = value * 85 + 84;
        if (value > 0xFFFFFFFFU) return bad("holds a group over 2^32");
        for (int i = 0; i < 4; ++i) group_[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        count_ = static_cast<std::size_t>(digits - 1);
        return true;
    }
    StageInput in_;
    Fault& fault_;
    std::array<std::uint8_t, 4> group_{};
    std::size_t at_ = 0;
    std::size_t count_ = 0;
    bool ended_ = false;
};

// Both run-length forms: a length byte n, then n + 1 bytes as they are
// (n < 128) or one byte 257 - n times. /RunLengthDecode ends at 128;
// pnmtops' procedure has no end code and repeats 129 times.
class RunLengthStage final : public SampleStage {
public:
    RunLengthStage(SampleStage& from, bool endCode, Fault& fault) : in_(from), endCode_(endCode), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size) {
            if (left_ == 0 && !nextRun()) break;
            const int c = literal_ ? in_.get() : repeated_;
            if (c == StageInput::kEnd) {
                ended_ = true;
                break;
            }
            into[got++] = static_cast<std::uint8_t>(c);
            --left_;
        }
        return got;
    }

private:
    bool nextRun() {
        if (ended_) return false;
        const int n = in_.get();
        if (n == StageInput::kEnd || (endCode_ && n == 128)) {
            ended_ = true;
            return false;
        }
        literal_ = n < 128;
        left_ = literal_ ? static_cast<std::size_t>(n) + 1 : static_cast<std::size_t>(257 - n);
        if (!literal_) {
            repeated_ = in_.get();
            if (repeated_ == StageInput::kEnd) {
                ended_ = true;
                return false;
            }
        }
        return true;
    }
    StageInput in_;
    bool endCode_;
    Fault& fault_;
    std::size_t left_ = 0;
    bool literal_ = true;
    int repeated_ = 0;
    bool ended_ = false;
};

class PacketStage final : public SampleStage {
public:
    PacketStage(SampleStage& from, std::size_t bytesPerPixel, bool runs, Fault& fault)
        : from_(from), bytesPerPixel_(bytesPerPixel), runs_(runs), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size) {
            if (left_ == 0 && !nextPacket()) break;
            into[got++] = packet_[at_];
            at_ = (at_ + 1) % bytesPerPixel_;
            if (at_ == 0) --left_;
        }
        return got;
    }

private:
    bool nextPacket() {
        if (from_.read(packet_.data(), bytesPerPixel_) != bytesPerPixel_) return false;
        std::uint8_t count = 0;
        if (runs_ && from_.read(&count, 1) != 1) return false;
        left_ = std::size_t{count} + 1;
        at_ = 0;
        return true;
    }
    SampleStage& from_;
    std::size_t bytesPerPixel_;
    bool runs_;
    Fault& fault_;
    std::array<std::uint8_t, 4> packet_{};
    std::size_t at_ = 0;
    std::size_t left_ = 0;
};

}  // namespace

std::unique_ptr<SampleStage> flateStage(SampleStage& from, Fault& fault);
std::unique_ptr<SampleStage> lzwStage(SampleStage& from, Fault& fault);

const char* decoderName(Decoder decoder) {
    switch (decoder) {
    case Decoder::ReadHexString: return "readhexstring";
    case Decoder::AsciiHex: return "ASCIIHexDecode";
    case Decoder::Ascii85: return "ASCII85Decode";
    case Decoder::RunLength: return "RunLengthDecode";
    case Decoder::PnmRunLength: return "run-length procedure";
    case Decoder::Flate: return "FlateDecode";
    case Decoder::Lzw: return "LZWDecode";
    }
    return "";
}

std::unique_ptr<SampleStage> rawStage(ByteReader& reader, Fault& fault) {
    return std::make_unique<RawStage>(reader, fault);
}

std::unique_ptr<SampleStage> decoderStage(Decoder decoder, SampleStage& from, Fault& fault) {
    switch (decoder) {
    case Decoder::ReadHexString: return std::make_unique<ReadHexStringStage>(from, fault);
    case Decoder::AsciiHex: return std::make_unique<AsciiHexStage>(from, fault);
    case Decoder::Ascii85: return std::make_unique<Ascii85Stage>(from, fault);
    case Decoder::RunLength: return std::make_unique<RunLengthStage>(from, true, fault);
    case Decoder::PnmRunLength: return std::make_unique<RunLengthStage>(from, false, fault);
    case Decoder::Flate: return flateStage(from, fault);
    case Decoder::Lzw: return lzwStage(from, fault);
    }
    return nullptr;
}

std::unique_ptr<SampleStage> packetStage(SampleStage& from, std::size_t bytesPerPixel, bool runs, Fault& fault) {
    return std::make_unique<PacketStage>(from, bytesPerPixel, runs, fault);
}

}  // namespace zveps::producers
