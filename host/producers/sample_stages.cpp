/*
 * Turns encoded sample data from a file into plain bytes through a chain of pull stages: a read at
 * the outer end asks the stage before it for input, down to the raw stage, which takes runs from
 * the ByteReader. The stages keep an unfinished group, run or packet in members, so a read may
 * stop at any byte and the next one goes on from there. A short count means no more bytes are
 * coming, and what went wrong, if a stage noticed it, is in the Fault they share. The stages
 * defined here refer to their reader, fault and earlier stage without owning them, so those must
 * outlive them.
 */
#include "sample_stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace zveps::producers {

namespace {

// Called only while kHexClass is built at compile time; the decoding loops go through the tables
// instead.
constexpr int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// PostScript's six white-space bytes, NUL among them. Vertical tab is not one, so it ends
// hexadecimal text and is a bad byte in ASCII85.
constexpr bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

// Two digits, high one first: 62 gives 0x3E. Only the low eight bits count, so callers rule out
// kEnd first.
std::string byteWords(int c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(c >> 4) & 15] + kDigits[c & 15];
}

// The inner end of the chain. read and lend draw on the same reader, so a StageInput that borrows
// runs saves the copy that read makes.
class RawStage final : public SampleStage {
public:
    RawStage(ByteReader& reader, Fault& fault) : reader_(reader), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        // The reader may give less than was asked, so this goes on until the request is full or a
        // run comes back empty.
        while (got < size) {
            const std::span<const std::uint8_t> run = take(size - got);
            if (run.empty()) break;
            std::memcpy(into + got, run.data(), run.size());
            got += run.size();
        }
        return got;
    }
    bool lends() const override { return true; }
    std::span<const std::uint8_t> lend() override { return take(SIZE_MAX); }

private:
    std::span<const std::uint8_t> take(std::size_t most) {
        const std::span<const std::uint8_t> run = reader_.take(most);
        // An empty run alone does not tell the end of the data from a failed read, so the reader
        // is asked which it was.
        if (run.empty() && reader_.failed())
            fault_.set(Status::ReadError, "the section could not be read");
        return run;
    }
    ByteReader& reader_;
    Fault& fault_;
};

// A digit's value, kWhite for white space, kOther for any other byte.
constexpr std::uint8_t kWhite = 16;
// Both classes lie above the digit values 0 to 15, so a single test for less than 16 picks out a
// digit.
constexpr std::uint8_t kOther = 17;
constexpr std::array<std::uint8_t, 256> kHexClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int v = hexValue(c);
        t[c] = v >= 0 ? static_cast<std::uint8_t>(v) : isWhite(c) ? kWhite : kOther;
    }
    return t;
}();

// Two digits as they stand in memory, first then second, to the byte they
// make, or kNotPair: one lookup a byte in the text between line ends.
constexpr std::uint16_t kNotPair = 256;
// Built on the first call and kept from then on; the 128 KB lie on the heap, not the stack. The
// first character is the low byte of the index, and decodeHex must form it the same way: "4F" is
// 0x34 then 0x46, index 0x4634, entry 0x4F.
const std::array<std::uint16_t, 65536>& pairTable() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
        for (int first = 0; first < 256; ++first) {
            for (int second = 0; second < 256; ++second) {
                const int high = kHexClass[first];
                const int low = kHexClass[second];
                (*t)[first | second << 8] =
                    high < 16 && low < 16 ? static_cast<std::uint16_t>(high << 4 | low) : kNotPair;
            }
        }
        return t;
    }();
    return *table;
}

#if defined(__SSE2__)
// Sixteen digits at a time while every byte of a group is one: the text
// between line ends, as the writers lay it out. A group with any other
// byte is left to the pairs below. Gives where it stopped.
const std::uint8_t* hexGroups(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* into,
                              std::size_t size, std::size_t& got) {
    constexpr std::ptrdiff_t kGroup = 16;
    // A group turns 16 characters into 8 bytes, so both that much text and that much room must be
    // left; got must not exceed size, or the unsigned difference wraps.
    while (size - got >= kGroup / 2 && end - p >= kGroup) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
        // SSE2 has no unsigned byte comparison, so "at most 9" is tested as min(x, 9) == x. Bytes
        // below '0' wrap to large values in the subtraction and fail: '/' becomes 255.
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        // Bit 5 set makes capitals small and brings no other byte into a to f.
        const __m128i letter =
            _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
        // One mask bit for each byte. On a break p still points at the start of the group, so
        // nothing of it is lost.
        if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) break;
        const __m128i values =
            _mm_or_si128(_mm_and_si128(digit, isDigit),
                         _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), isLetter));
        // In a little-endian 16-bit lane the first character is the low byte, yet it makes the
        // high half of the result. "4F" gives the lane 0x0F04: the low byte shifted up is 0x40,
        // the high byte shifted down is 0x0F, together 0x4F.
        const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4);
        const __m128i pairs = _mm_or_si128(high, _mm_srli_epi16(values, 8));
        // No lane exceeds 255, so the saturating pack changes no value; only its low 8 bytes are
        // stored.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(into + got), _mm_packus_epi16(pairs, pairs));
        got += kGroup / 2;
        p += kGroup;
    }
    return p;
}
#endif

// Hexadecimal text into bytes, white space passed over, up to the first
// other byte, which is left unread and handed back in stop (kEnd at the end
// of the input). half holds a digit waiting for its pair between calls.
std::size_t decodeHex(StageInput& in, std::uint8_t* into, std::size_t size, int& half, int& stop) {
    std::size_t got = 0;
    // Stays -2 when size bytes were made: neither kEnd nor a byte value, so callers can test stop
    // >= 0 for an offending byte.
    stop = -2;
    while (got < size) {
        const std::span<const std::uint8_t> run = in.run();
        if (run.empty()) {
            stop = StageInput::kEnd;
            break;
        }
        const std::uint8_t* p = run.data();
        const std::uint8_t* const end = p + run.size();
        // Two digits at a time while they come in pairs: the text between
        // line ends.
        if (half < 0) {
#if defined(__SSE2__)
            p = hexGroups(p, end, into, size, got);
#endif
            const std::array<std::uint16_t, 65536>& pairs = pairTable();
            // Takes up what the groups left, and stops at white space, at another byte, or at a
            // digit whose partner does not follow directly.
            while (got < size && end - p >= 2) {
                const std::uint16_t byte = pairs[p[0] | p[1] << 8];
                if (byte == kNotPair) break;
                into[got++] = static_cast<std::uint8_t>(byte);
                p += 2;
            }
        }
        // One byte only, then round again to the fast paths. With "4", a line end, "F", three
        // turns store 4 in half, pass the line end and write 0x4F; while half is set the fast
        // paths are skipped, as they would pair the wrong digits.
        if (got < size && p < end) {
            const std::uint8_t v = kHexClass[*p];
            if (v == kOther) {
                // Hands back the position before the offending byte, so that byte remains unread
                // in the input.
                in.advanceTo(p);
                stop = *p;
                break;
            }
            ++p;
            if (v != kWhite && half < 0) {
                half = v;
            } else if (v != kWhite) {
                into[got++] = static_cast<std::uint8_t>(half << 4 | v);
                half = -1;
            }
        }
        // Must come before the next run(), which refills only once the position has reached the
        // end of the current run.
        in.advanceTo(p);
    }
    return got;
}

// readhexstring skips what is not a digit; a byte that is neither a digit
// nor white space is taken as the end of the sample text (the program's
// next statement), so that a file cut short never lends its trailer's
// letters to the raster.
class ReadHexStringStage final : public SampleStage {
public:
    ReadHexStringStage(SampleStage& from, Fault& fault) : in_(from), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (ended_) return 0;
        int stop = 0;
        const std::size_t got = decodeHex(in_, into, size, half_, stop);
        // A full read does not show that the text has ended; a short one does, and later reads
        // then give 0. If the input simply ran out, no fault is set here and the short count is
        // the only sign; an odd digit is dropped.
        if (got < size) {
            ended_ = true;
            if (stop >= 0) {
                fault_.set(Status::Truncated,
                           "the hexadecimal sample text ends at a byte " + byteWords(stop));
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

// Shares decodeHex with the stage above but has an end mark, '>'. Another foreign byte is a fault
// in the data, while input that ends without the mark only gives a short count.
class AsciiHexStage final : public SampleStage {
public:
    AsciiHexStage(SampleStage& from, Fault& fault) : in_(from), fault_(fault) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (ended_) return 0;
        int stop = 0;
        std::size_t got = decodeHex(in_, into, size, half_, stop);
        // The '>' may be the very next byte; the next read then finds it and returns 0. Past this
        // line got is below size, so there is room for the byte an odd last digit makes: "7>"
        // gives 0x70.
        if (got == size) return got;
        ended_ = true;
        if (stop == '>') {
            // An odd digit before the end counts as followed by 0.
            if (half_ >= 0) into[got++] = static_cast<std::uint8_t>(half_ << 4);
        } else if (stop >= 0) {
            fault_.set(Status::BadSamples,
                       "the ASCIIHexDecode data holds a byte " + byteWords(stop));
        }
        return got;
    }

private:
    StageInput in_;
    Fault& fault_;
    int half_ = -1;
    bool ended_ = false;
};

// Decodes five characters into four bytes at a time and hands them out from group_, where at_ to
// count_ is what has not yet been read.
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
        // Emptied first, so that after a failure or the end at_ equals count_ and read never hands
        // out stale bytes.
        at_ = count_ = 0;
        if (ended_) return false;
        // 64 bits wide because five digits reach 85^5 - 1 = 4437053124, which is over 32 bits; the
        // range check below needs the true value.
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
                // Digits gathered before the mark still make a last short group; the next call
                // sees ended_ and stops.
                ended_ = true;
                break;
            }
            // Shorthand for four zero bytes, valid only between groups; inside one, 'z' lies above
            // 'u' and is refused below.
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
        // A short last group is filled up with the highest digit, 84, and n digits give n - 1
        // bytes. "5l" has digits 20 and 75; padded, the value is 1090685999, whose top byte is 65,
        // the single byte kept.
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
    RunLengthStage(SampleStage& from, bool endCode) : in_(from), endCode_(endCode) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size) {
            if (left_ == 0 && !nextRun()) break;
            const int c = literal_ ? in_.get() : repeated_;
            // Reached when a literal run is cut short, or when repeated_ holds kEnd. No fault is
            // set: the caller sees only a short count.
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
        // A length byte of 2 gives three literal bytes; 254 gives one byte three times.
        left_ = literal_ ? static_cast<std::size_t>(n) + 1 : static_cast<std::size_t>(257 - n);
        if (!literal_) {
            // Kept as an int so it can hold kEnd. If the input ends here left_ is already set, and
            // a later read stops on that kEnd.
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
    std::size_t left_ = 0;
    bool literal_ = true;
    int repeated_ = 0;
    bool ended_ = false;
};

// Repeats whole pixels: left_ counts pixels still due, at_ the next byte within the current one,
// so a read may end in the middle of a colour. bytesPerPixel must be 1 to 4, the size of packet_,
// and zero would also divide by zero.
class PacketStage final : public SampleStage {
public:
    PacketStage(SampleStage& from, std::size_t bytesPerPixel, bool runs)
        : from_(from), bytesPerPixel_(bytesPerPixel), runs_(runs) {}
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
        // A colour or count cut off by the end of the data is dropped, and no pixel is made from
        // it.
        if (from_.read(packet_.data(), bytesPerPixel_) != bytesPerPixel_) return false;
        std::uint8_t count = 0;
        if (runs_ && from_.read(&count, 1) != 1) return false;
        // Without runs count stays 0 and each packet is one pixel; with runs, 255 stands for 256
        // pixels.
        left_ = std::size_t{count} + 1;
        at_ = 0;
        return true;
    }
    SampleStage& from_;
    std::size_t bytesPerPixel_;
    bool runs_;
    std::array<std::uint8_t, 4> packet_{};
    std::size_t at_ = 0;
    std::size_t left_ = 0;
};

}  // namespace

std::unique_ptr<SampleStage> flateStage(SampleStage& from, Fault& fault);
std::unique_ptr<SampleStage> lzwStage(SampleStage& from, Fault& fault);

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a Decoder is added. The names are string literals and need no freeing.
const char* decoderName(Decoder decoder) {
    switch (decoder) {
        case Decoder::ReadHexString:
            return "readhexstring";
        case Decoder::AsciiHex:
            return "ASCIIHexDecode";
        case Decoder::Ascii85:
            return "ASCII85Decode";
        case Decoder::RunLength:
            return "RunLengthDecode";
        case Decoder::PnmRunLength:
            return "run-length procedure";
        case Decoder::Flate:
            return "FlateDecode";
        case Decoder::Lzw:
            return "LZWDecode";
    }
    return "";
}

std::unique_ptr<SampleStage> rawStage(ByteReader& reader, Fault& fault) {
    return std::make_unique<RawStage>(reader, fault);
}

// Give each from to one stage only: a StageInput may read up to 4096 bytes ahead and cannot return
// them. The run-length stages take no fault, and PnmRunLength does not add the hexadecimal stage
// it expects before it; the caller chains that first.
std::unique_ptr<SampleStage> decoderStage(Decoder decoder, SampleStage& from, Fault& fault) {
    switch (decoder) {
        case Decoder::ReadHexString:
            return std::make_unique<ReadHexStringStage>(from, fault);
        case Decoder::AsciiHex:
            return std::make_unique<AsciiHexStage>(from, fault);
        case Decoder::Ascii85:
            return std::make_unique<Ascii85Stage>(from, fault);
        case Decoder::RunLength:
            return std::make_unique<RunLengthStage>(from, true);
        case Decoder::PnmRunLength:
            return std::make_unique<RunLengthStage>(from, false);
        case Decoder::Flate:
            return flateStage(from, fault);
        case Decoder::Lzw:
            return lzwStage(from, fault);
    }
    return nullptr;
}

// Reads straight from the stage before, without a StageInput, so it takes no more than the packets
// it needs.
std::unique_ptr<SampleStage> packetStage(SampleStage& from, std::size_t bytesPerPixel, bool runs) {
    return std::make_unique<PacketStage>(from, bytesPerPixel, runs);
}

}  // namespace zveps::producers
