// The two dictionary coders among the filters: Flate through zlib, and LZW
// with PostScript's early change, both in memory of fixed size.
#include <zlib.h>

#include <array>

#include "sample_stages.h"

namespace zveps::producers {

namespace {

// Inflates what from_ gives straight into the caller's buffer. Input left in input_ and zlib's own
// state carry over between reads, so a read may stop anywhere in the stream. Once ended_ is set,
// by the stream's end, missing input or damage, later reads give 0.
class FlateStage final : public SampleStage {
public:
    FlateStage(SampleStage& from, Fault& fault) : from_(from), fault_(fault) {
        if (inflateInit(&stream_) != Z_OK) {
            fault_.set(Status::BadSamples, "the FlateDecode decoder could not start");
            ended_ = true;
        } else {
            started_ = true;
        }
    }
    ~FlateStage() override {
        if (started_) inflateEnd(&stream_);
    }
    // The state zlib allocated belongs to this one stream_: a copy's destructor would free it
    // again.
    FlateStage(const FlateStage&) = delete;
    FlateStage& operator=(const FlateStage&) = delete;

    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (ended_ || size == 0) return 0;
        stream_.next_out = into;
        stream_.avail_out = static_cast<uInt>(size);
        while (stream_.avail_out > 0 && !ended_) {
            // Refilled only when zlib has used up the last block: next_in points into input_, and
            // reading sooner would overwrite bytes not yet decoded.
            if (stream_.avail_in == 0) {
                const std::size_t got = from_.read(input_.data(), input_.size());
                if (got == 0) {
                    ended_ = true;  // the data ends inside the stream: the rows say how far
                    break;
                }
                stream_.next_in = input_.data();
                stream_.avail_in = static_cast<uInt>(got);
            }
            const int done = inflate(&stream_, Z_NO_FLUSH);
            if (done == Z_STREAM_END) {
                ended_ = true;
            } else if (done != Z_OK && done != Z_BUF_ERROR) {
                // Z_BUF_ERROR only means that no progress was possible, so the loop goes on. A
                // stream that asks for a preset dictionary ends here too, as none is supplied.
                fault_.set(Status::BadSamples, std::string("the FlateDecode data is damaged (") +
                                                   (stream_.msg != nullptr ? stream_.msg : "zlib") +
                                                   ")");
                ended_ = true;
            }
        }
        return size - stream_.avail_out;
    }

private:
    static constexpr std::size_t kInputSize =
        std::size_t{16} * 1024;  // zlib's own suggestion for a window's worth
    SampleStage& from_;
    Fault& fault_;
    z_stream stream_{};
    std::array<std::uint8_t, kInputSize> input_{};
    bool started_ = false;
    bool ended_ = false;
};

// Decodes one code at a time: decodeCode leaves the code's string in pending_, and read hands it
// out, over several calls when the caller's room is short. An entry is stored as its prefix entry
// plus one last byte.
class LzwStage final : public SampleStage {
public:
    LzwStage(SampleStage& from, Fault& fault) : in_(from), fault_(fault) { clear(); }
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        std::size_t got = 0;
        while (got < size) {
            if (pendingAt_ == pendingEnd_ && !decodeCode()) break;
            into[got++] = pending_[pendingAt_++];
        }
        return got;
    }

private:
    // Codes are at most 12 bits wide: the table never holds more entries.
    static constexpr int kMaxWidth = 12;
    static constexpr int kTableSize = 1 << kMaxWidth;
    static constexpr int kClear = 256;
    static constexpr int kEndOfData = 257;

    void clear() {
        // The arrays keep their old entries: codes are checked against next_, so nothing from 258
        // up is reached until add has written it again.
        next_ = 258;
        width_ = 9;
        previous_ = -1;
    }
    int code() {
        // Codes come high bit first, and bits left over stay for the next one: at width 9 the
        // bytes 0x80 0x0B give 256 and leave 7 bits.
        while (bitCount_ < width_) {
            const int c = in_.get();
            if (c == StageInput::kEnd) return -1;
            bits_ = (bits_ << 8) | static_cast<std::uint32_t>(c);
            bitCount_ += 8;
        }
        bitCount_ -= width_;
        return static_cast<int>((bits_ >> bitCount_) & ((1U << width_) - 1));
    }
    // The string of an entry into pending_, last byte first from the back.
    void emit(int entry) {
        // The two-byte string AB lands at 4094 and 4095, with pendingAt_ at 4094.
        const int length = length_[entry];
        pendingAt_ = static_cast<std::size_t>(kTableSize - length);
        pendingEnd_ = kTableSize;
        for (int at = kTableSize - 1; at >= kTableSize - length; --at) {
            pending_[at] = suffix_[entry];
            entry = prefix_[entry];
        }
    }
    bool decodeCode() {
        if (ended_) return false;
        int c = code();
        while (c == kClear) {
            clear();
            c = code();
        }
        if (c < 0 || c == kEndOfData) {
            ended_ = true;
            return false;
        }
        // The first code after a clear has no string before it to extend, so it must be a literal
        // and adds no entry.
        if (previous_ < 0) {
            if (c > 255) return bad();
            emitLiteral(c);
        } else if (c < next_) {
            // Emitted before the add, because the string's first byte, now at pendingAt_,
            // completes the new entry.
            emit(c);
            add(previous_, pending_[pendingAt_]);
        } else if (c == next_ && next_ < kTableSize) {
            // The code names the entry about to be made, whose string is the previous one plus
            // that string's own first byte: after a clear, 65 and then 258 give A and then AA.
            const auto first = static_cast<std::uint8_t>(first_[previous_]);
            add(previous_, first);
            emit(c);
        } else {
            return bad();
        }
        previous_ = c;
        // Early change: the width grows one code before the table needs it.
        if (next_ + 1 >= (1 << width_) && width_ < kMaxWidth) ++width_;
        return true;
    }
    void emitLiteral(int c) {
        pending_[kTableSize - 1] = static_cast<std::uint8_t>(c);
        pendingAt_ = kTableSize - 1;
        pendingEnd_ = kTableSize;
    }
    void add(int prefix, std::uint8_t suffix) {
        // A full table stays as it is, and codes go on at 12 bits until a clear.
        if (next_ >= kTableSize) return;
        prefix_[next_] = static_cast<std::uint16_t>(prefix);
        suffix_[next_] = suffix;
        length_[next_] = static_cast<std::uint16_t>(length_[prefix] + 1);
        first_[next_] = first_[prefix];
        ++next_;
    }
    bool bad() {
        fault_.set(Status::BadSamples, "the LZWDecode data holds a code outside its table");
        ended_ = true;
        return false;
    }

    StageInput in_;
    Fault& fault_;
    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint8_t, kTableSize> suffix_ = [] {
        std::array<std::uint8_t, kTableSize> s{};
        for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
        return s;
    }();
    std::array<std::uint16_t, kTableSize> length_ = [] {
        std::array<std::uint16_t, kTableSize> l{};
        for (int i = 0; i < 256; ++i) l[i] = 1;
        return l;
    }();
    std::array<std::uint16_t, kTableSize> first_ = [] {
        std::array<std::uint16_t, kTableSize> f{};
        for (int i = 0; i < 256; ++i) f[i] = static_cast<std::uint16_t>(i);
        return f;
    }();
    // Holds the longest string there can be: the 3838 entries from 258 up each add one byte to
    // their prefix, which makes 3839 at most.
    std::array<std::uint8_t, kTableSize> pending_{};
    std::size_t pendingAt_ = 0;
    std::size_t pendingEnd_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    int next_ = 258;
    // Nine bits last until next_ is 511, where 511 + 1 >= 512 makes the next code ten bits wide.
    int width_ = 9;
    int previous_ = -1;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<SampleStage> flateStage(SampleStage& from, Fault& fault) {
    return std::make_unique<FlateStage>(from, fault);
}

std::unique_ptr<SampleStage> lzwStage(SampleStage& from, Fault& fault) {
    return std::make_unique<LzwStage>(from, fault);
}

}  // namespace zveps::producers
