/*
 * Runs the raster reader over a file held in memory and gathers what it yields, so that tests can
 * compare it with a reference picture. decode feeds the bytes through MemorySource, and its sink
 * copies out the rows as they stream. samples8 then widens those packed rows to one byte per
 * sample, the same layout readPicture makes from a PNM or PAM file, so the two vectors compare
 * directly.
 */
#include "producer_test_support.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace producer_tests {

using namespace zveps::producers;

std::ptrdiff_t MemorySource::read(std::uint8_t* into, std::size_t size) {
    // The test is on the bytes asked for, not those left: with failAt_ 100, a first read of 101 or
    // more fails at once, even on a shorter file. A negative failAt_ turns failure off.
    if (failAt_ >= 0 && at_ + size > static_cast<std::size_t>(failAt_)) return -1;
    const std::size_t n = std::min(size, data_.size() - at_);
    std::memcpy(into, data_.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

namespace {

class Collector final : public RowSink {
public:
    Collector(std::vector<Bytes>& rows, std::uint32_t stopAfter)
        : rows_(rows), stopAfter_(stopAfter) {}
    bool row(std::uint32_t y, std::span<const std::uint8_t> samples) override {
        if (y != rows_.size()) return false;  // out of order: the test sees Stopped
        rows_.emplace_back(samples.begin(), samples.end());
        // The row is kept before the count is tested, so stopAfter_ 3 leaves three rows and
        // refuses at the third.
        return rows_.size() < stopAfter_;
    }

private:
    std::vector<Bytes>& rows_;
    std::uint32_t stopAfter_;
};

}  // namespace

Decoded decode(Bytes data, Limits limits, std::ptrdiff_t failAt, std::uint32_t stopAfter) {
    MemorySource source(std::move(data), failAt);
    ProducerRaster reader(source, limits);
    Decoded d;
    d.recognised = reader.recognise(d.geometry);
    // Unless recognition succeeds, streamed keeps its initial value and rows stays empty.
    if (d.recognised.status == Status::Ok) {
        Collector sink(d.rows, stopAfter);
        d.streamed = reader.stream(sink);
    }
    return d;
}

std::vector<std::uint8_t> samples8(const Decoded& decoded) {
    const Geometry& g = decoded.geometry;
    const std::uint32_t max = (1U << g.bitsPerSample) - 1;
    std::vector<std::uint8_t> out;
    for (const Bytes& row : decoded.rows) {
        for (std::size_t i = 0; i < std::size_t{g.width} * g.components; ++i) {
            const std::size_t bit = i * g.bitsPerSample;
            // Samples are packed from the high bit down and must not straddle bytes, so this holds
            // for 1, 2, 4 or 8 bits. At 4 bits, sample 1 starts at bit 4 and shifts by 0; a value
            // of 10 becomes 10 * 255 / 15 = 170.
            const unsigned v = (row[bit / 8] >> (8 - g.bitsPerSample - bit % 8)) & max;
            out.push_back(static_cast<std::uint8_t>(v * 255 / max));
        }
    }
    return out;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Picture readPicture(const std::string& path) {
    const Bytes data = readFile(path);
    std::size_t at = 0;
    // The header's next word, past white space and # comments.
    auto word = [&] {
        std::string w;
        while (at < data.size() && (std::isspace(data[at]) || data[at] == '#')) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        while (at < data.size() && !std::isspace(data[at]))
            w.push_back(static_cast<char>(data[at++]));
        // Leaves at on the white space that ended the word; at the end of the data the word is
        // empty, which also ends the P7 loop below.
        return w;
    };
    const std::string magic = word();
    Picture p;
    std::string maxval = "255";
    if (magic == "P7") {
        for (std::string key = word(); !key.empty() && key != "ENDHDR"; key = word()) {
            const std::string value = word();
            if (key == "WIDTH") p.width = static_cast<std::uint32_t>(std::stoul(value));
            if (key == "HEIGHT") p.height = static_cast<std::uint32_t>(std::stoul(value));
            if (key == "DEPTH") p.components = static_cast<std::uint32_t>(std::stoul(value));
        }
    } else {
        p.width = static_cast<std::uint32_t>(std::stoul(word()));
        p.height = static_cast<std::uint32_t>(std::stoul(word()));
        // A P4 header carries no maximum, so the initial 255 stands and passes the check below.
        if (magic != "P4") maxval = word();
        p.components = magic == "P6" ? 3 : 1;
    }
    if (maxval != "255") throw std::runtime_error(path + ": not 8 bits");
    // Exactly one white-space byte parts header from samples; skipping more could eat samples that
    // look like spaces.
    const std::size_t body = at + 1;
    if (magic == "P4") {
        // Each P4 row is padded to whole bytes: 12 pixels take 2. A set bit is black, hence 0, and
        // at() throws if the file is short.
        const std::size_t stride = (p.width + 7) / 8;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const bool black = (data.at(body + y * stride + x / 8) >> (7 - x % 8)) & 1;
                p.samples.push_back(black ? 0 : 255);
            }
        }
    } else {
        const std::size_t n = std::size_t{p.width} * p.height * p.components;
        if (body + n > data.size()) throw std::runtime_error(path + ": short");
        p.samples.assign(data.begin() + static_cast<std::ptrdiff_t>(body),
                         data.begin() + static_cast<std::ptrdiff_t>(body + n));
    }
    return p;
}

}  // namespace producer_tests
