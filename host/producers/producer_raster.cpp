// The reader's two steps: the program recognised up to its samples, the
// geometry checked against the limits before anything is allocated for it,
// then the samples decoded through their stages a row at a time.
#include <new>
#include <vector>

#include "checked_size.h"
#include "raster_plan.h"

namespace zveps::producers {

// What recognise() leaves for stream(). reader must stay declared before lexer, which is built on
// a reference to it, as members are initialised in order of declaration. The decoding stages are
// given references to reader and fault, so a State must not move while they exist.
struct ProducerRaster::State {
    State(ByteSource& source, Limits l) : reader(source), lexer(reader), limits(l) {}
    ByteReader reader;
    PostScriptLexer lexer;
    Limits limits;
    RasterPlan plan;
    Fault fault;
    bool recognised = false;
    bool streamed = false;
};

namespace {

Outcome outcome(Status status, std::string message) { return {status, std::move(message)}; }

// Samples are packed from the high bit down. With 2 bits, index 5 starts at bit 10: byte 1, shift
// 8 - 2 - 2 = 4. bits must be 1, 2, 4 or 8, so that no sample crosses a byte.
std::uint32_t sampleAt(const std::uint8_t* row, std::uint64_t index, std::uint32_t bits) {
    const std::uint64_t bit = index * bits;
    const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << bits) - 1);
}

// Replaces only the sample's own bits and keeps its neighbours in the byte. value is not masked,
// so it must fit in bits.
void putSample(std::uint8_t* row, std::uint64_t index, std::uint32_t bits, std::uint32_t value) {
    const std::uint64_t bit = index * bits;
    const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit % 8);
    const auto mask = static_cast<std::uint8_t>(((1U << bits) - 1) << shift);
    row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | (value << shift));
}

std::string rowsWords(std::uint32_t done, std::uint32_t height) {
    return "after " + std::to_string(done) + " of " + std::to_string(height) + " rows";
}

}  // namespace

ProducerRaster::ProducerRaster(ByteSource& source, Limits limits)
    : state_(std::make_unique<State>(source, limits)) {}

ProducerRaster::~ProducerRaster() = default;

Outcome ProducerRaster::recognise(Geometry& geometry) {
    State& s = *state_;
    if (s.recognised) return outcome(Status::NotRecognised, "the section was read already");
    // Set before the parse, since even a failed attempt has consumed bytes of the source and
    // cannot be repeated.
    s.recognised = true;
    Recognition r = recogniseProgram(s.lexer);
    // Asked before the recognition's own result: the lexer reports a read error as a plain End,
    // which would otherwise pass for a program without a raster.
    if (s.reader.failed()) return outcome(Status::ReadError, "the section could not be read");
    if (r.status == Status::NotRecognised) {
        return outcome(Status::NotRecognised, "no raster in a form this reader knows");
    }
    if (r.status != Status::Ok) return outcome(r.status, r.message);
    Geometry& g = r.plan.geometry;
    // sampleAt() and putSample() depend on these depths.
    if (g.bitsPerSample != 1 && g.bitsPerSample != 2 && g.bitsPerSample != 4 &&
        g.bitsPerSample != 8) {
        return outcome(Status::Unsupported,
                       std::to_string(g.bitsPerSample) + " bits per sample is not 1, 2, 4 or 8");
    }
    if (g.components != 1 && g.components != 3 && g.components != 4) {
        return outcome(Status::Unsupported,
                       std::to_string(g.components) + " components are not grey, RGB or CMYK");
    }
    if (g.width == 0 || g.height == 0)
        return outcome(Status::Unsupported, "the raster declares no pixels");
    g.hexText = r.plan.sources == 1 && !r.plan.packets && r.plan.decoders.size() == 1 &&
                r.plan.decoders[0] == Decoder::ReadHexString;
    // The caller words a refusal by the size and form declared.
    geometry = g;
    // Both sides are under 2^31: the product fits 64 bits.
    const std::uint64_t pixels = std::uint64_t{g.width} * g.height;
    if (pixels > s.limits.maxPixels) {
        return outcome(Status::TooManyPixels,
                       std::to_string(g.width) + " x " + std::to_string(g.height) +
                           " pixels are over the limit of " + std::to_string(s.limits.maxPixels));
    }
    // The inner product is at most 8 * 4 = 32, so only the multiplication by the width needs the
    // checked form.
    const auto rowBits = zv::checkedMul(g.width, std::uint64_t{g.bitsPerSample} * g.components);
    if (!rowBits) {
        return outcome(Status::TooManyPixels,
                       "a row of " + std::to_string(g.width) + " pixels is too long");
    }
    // Rounded up to whole bytes: 10 RGB pixels of 1 bit take 30 bits, and (30 + 7) / 8 gives 4
    // bytes.
    g.rowBytes = (*rowBits + 7) / 8;
    // Handed out again now that rowBytes is known. It is at least 1 here, since width, depth and
    // components are all above zero, and stream() refuses a plan where it is 0.
    geometry = g;
    s.plan = std::move(r.plan);
    return {};
}

Outcome ProducerRaster::stream(RowSink& sink) {
    State& s = *state_;
    if (!s.recognised || s.plan.geometry.rowBytes == 0 || s.streamed) {
        return outcome(Status::NotRecognised, "no raster recognised to stream");
    }
    s.streamed = true;
    const Geometry& g = s.plan.geometry;
    // A chain in which each stage reads from the one before it, starting at the first byte the
    // lexer left unread. The stages live behind pointers, so the references between them hold when
    // the vector grows.
    std::vector<std::unique_ptr<SampleStage>> stages;
    stages.push_back(rawStage(s.reader, s.fault));
    for (Decoder d : s.plan.decoders) stages.push_back(decoderStage(d, *stages.back(), s.fault));
    if (s.plan.packets)
        stages.push_back(packetStage(*stages.back(), g.components, s.plan.packetRuns));
    SampleStage& samples = *stages.back();

    // One component's row, padded to a byte by itself: 10 samples of 1 bit take 2 bytes.
    const std::uint64_t planeRow = (std::uint64_t{g.width} * g.bitsPerSample + 7) / 8;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> plane;
    try {
        // recognise() held the row's bits under kMaxBufferSize: it fits size_t.
        row.resize(static_cast<std::size_t>(g.rowBytes));
        if (s.plan.sources > 1) plane.resize(static_cast<std::size_t>(planeRow));
    } catch (const std::bad_alloc&) {
        return outcome(Status::TooManyPixels,
                       "no memory for a row of " + std::to_string(g.rowBytes) + " bytes");
    }
    for (std::uint32_t y = 0; y < g.height; ++y) {
        bool whole = true;
        if (s.plan.sources == 1) {
            // A single source delivers its samples already in row order, so they go straight into
            // the row.
            whole = samples.read(row.data(), row.size()) == row.size();
        } else {
            // Several sources deliver one plane row per component in turn, woven here into pixel
            // order: for RGB, the green of pixel 2 becomes sample 2 * 3 + 1 = 7. A short read ends
            // both loops at once.
            for (std::uint32_t c = 0; c < g.components && whole; ++c) {
                whole = samples.read(plane.data(), plane.size()) == plane.size();
                for (std::uint64_t x = 0; whole && x < g.width; ++x) {
                    putSample(row.data(), x * g.components + c, g.bitsPerSample,
                              sampleAt(plane.data(), x, g.bitsPerSample));
                }
            }
        }
        if (!whole) {
            // A short read with a fault such as damaged data keeps that fault's status; otherwise
            // the samples simply ran out. y counts the rows already delivered: stopping at y = 40
            // of 100 reads "after 40 of 100 rows".
            if (s.fault.status != Status::Ok && s.fault.status != Status::Truncated) {
                return outcome(s.fault.status, s.fault.message + ", " + rowsWords(y, g.height));
            }
            std::string words = "the samples end " + rowsWords(y, g.height);
            if (!s.fault.message.empty()) words += " (" + s.fault.message + ")";
            return outcome(Status::Truncated, words);
        }
        // One buffer serves every row, and the next pass overwrites it.
        if (!sink.row(y, row))
            return outcome(Status::Stopped, "the row sink stopped at row " + std::to_string(y));
    }
    return {};
}

const char* statusWords(Status status) {
    // Without a default, a compiler can warn when a new Status has no words here. The empty string
    // after the switch answers for a value outside the enum.
    switch (status) {
        case Status::Ok:
            return "read";
        case Status::NotRecognised:
            return "not a raster form this reader knows";
        case Status::TooManyPixels:
            return "image too large";
        case Status::Unsupported:
            return "unsupported format or depth";
        case Status::BadSamples:
            return "sample data damaged";
        case Status::Truncated:
            return "sample data ends early";
        case Status::ReadError:
            return "read error";
        case Status::Stopped:
            return "stopped by the row sink";
    }
    return "";
}

}  // namespace zveps::producers
