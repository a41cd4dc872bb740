#include "producers_road.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>
#include <zvfeps/zveps.h>

#include "hints.h"
#include "preview_info.h"
#include "status_text.h"
#include "zveps_producers/producer_raster.h"

namespace zveps {

namespace {

namespace pr = producers;

// Sample bytes decoded before info calls a raster readable: enough rows that
// a damaged start shows, few enough that a large picture costs nothing.
constexpr uint64_t kLookBytes = uint64_t{64} * 1024;

// The PostScript as the kernel shows it under the file's name, so that a
// section shown with --postscript is all the reader sees.
class KernelSource final : public pr::ByteSource {
public:
    explicit KernelSource(const std::string& path, const LookBound* bound = nullptr)
        : handle_(coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ)), bound_(bound) {}
    ~KernelSource() override {
        if (handle_ >= 0) coreCloseFile(handle_);
    }
    KernelSource(const KernelSource&) = delete;
    KernelSource& operator=(const KernelSource&) = delete;
    bool opened() const { return handle_ >= 0; }
    std::ptrdiff_t read(std::uint8_t* into, std::size_t size) override {
        if (handle_ < 0) return -1;
        if (bound_ != nullptr && read_ >= bound_->end()) {
            cut_ = true;
            return 0;
        }
        const auto want = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX));
        const int32_t got = coreReadFile(handle_, into, want);
        if (got > 0) read_ += std::min(got, want);
        return got < 0 ? -1 : std::min(got, want);
    }
    // The bound holds while the program is recognised; the samples after it
    // are read to their end.
    void liftBound() { bound_ = nullptr; }
    bool cut() const { return cut_; }

private:
    int32_t handle_;
    const LookBound* bound_;
    int64_t read_ = 0;
    bool cut_ = false;
};

int32_t layoutOf(uint32_t components) {
    if (components == 3) return ZVEPS_LAYOUT_RGB;
    if (components == 4) return ZVEPS_LAYOUT_CMYK;
    return ZVEPS_LAYOUT_GREY;
}

// The module's status that a refusal of the reader's stands for, so that a
// caller tells them apart as it tells the module's.
int32_t statusOf(pr::Status status) {
    switch (status) {
        case pr::Status::TooManyPixels:
            return ZvStatusTooManyPixels;
        case pr::Status::Unsupported:
            return ZvStatusUnsupported;
        case pr::Status::ReadError:
            return ZvStatusNotOpened;
        default:
            return ZvStatusTruncated;
    }
}

std::string samplesByOf(const std::string& form) {
    constexpr std::string_view kBy = "samples by ";
    const std::size_t at = form.rfind(kBy);
    return at == std::string::npos ? form : form.substr(at + kBy.size());
}

void describe(const pr::Geometry& g, ProducersLook& look) {
    look.width = static_cast<int32_t>(std::min<uint32_t>(g.width, INT32_MAX));
    look.height = static_cast<int32_t>(std::min<uint32_t>(g.height, INT32_MAX));
    look.bitsPerPixel = static_cast<int32_t>(g.bitsPerSample * g.components);
    look.imageSize =
        static_cast<uint32_t>(std::min<uint64_t>(g.rowBytes * uint64_t{g.height}, UINT32_MAX));
    look.layout = layoutOf(g.components);
    look.form = g.form;
    look.samplesBy = samplesByOf(g.form);
    look.hexText = g.hexText;
}

// A refusal of the reader's as the error line gives it: the status in
// words, what in the raster stops it, and the way forward, as for a raster
// of the module's that does not load.
void refuse(const Examined& file, const pr::Outcome& outcome, ProducersLook& look) {
    look.answer = ProducersLook::Answer::Refused;
    const int32_t status = statusOf(outcome.status);
    if (outcome.status == pr::Status::TooManyPixels && look.width > 0 && look.height > 0) {
        look.failure = {
            file.path,
            pixelLimitReason(EpsFormatRaster, look.width, look.height, coreGetPixelLimit()),
            status};
        return;
    }
    const std::string form = look.form.empty() ? "" : " (" + look.form + ")";
    look.why = Diagnosis{
        outcome.status == pr::Status::Unsupported ? ZVEPS_REASON_DEPTH_NOT_LOADED
                                                  : ZVEPS_REASON_SAMPLES_DO_NOT_DECODE,
        "as the producers' road reads it" + form + ": " + outcome.message, hintsFor(file)};
    look.failure = {file.path, explainStatus(status, file.path, look.why), status};
}

// Recognised under the kernel's pixel limit, and the image wide enough
// only for what the outputs write. False with look refused or not
// recognised.
bool recognise(const Examined& file, pr::ProducerRaster& reader, pr::Geometry& geometry,
               ProducersLook& look) {
    const pr::Outcome found = reader.recognise(geometry);
    if (found.status == pr::Status::NotRecognised) return false;
    describe(geometry, look);
    if (found.status != pr::Status::Ok) {
        refuse(file, found, look);
        return false;
    }
    if (geometry.width > static_cast<uint32_t>(kMaxImageWidth)) {
        refuse(file,
               {pr::Status::Unsupported, "a width of " + std::to_string(geometry.width) +
                                             " pixels is more than the " +
                                             std::to_string(kMaxImageWidth) + " written here"},
               look);
        return false;
    }
    look.answer = ProducersLook::Answer::Readable;
    return true;
}

// Rows as the reader hands them over (packed, as stored) made the host's
// 8-bit samples, Decode applied, and handed to a writer.
class SampleRows final : public pr::RowSink {
public:
    SampleRows(const pr::Geometry& g, const ProgressReport& progress) : g_(g), progress_(progress) {
        const uint32_t top = (1U << g.bitsPerSample) - 1;
        for (uint32_t c = 0; c < 4; ++c) {
            for (uint32_t v = 0; v <= top; ++v) {
                const auto level = static_cast<uint8_t>(v * 255 / top);
                scale_[c][v] = g.inverted[c] ? static_cast<uint8_t>(255 - level) : level;
            }
            inverts_ = inverts_ || (c < g.components && g.inverted[c]);
        }
        asTheyStand_ = g.bitsPerSample == 8 && !inverts_;
    }
    // The row buffer, made before the first row so that a failure to make
    // it is the load's, not a row's.
    bool prepare() {
        if (asTheyStand_) return true;
        try {
            samples_.resize(static_cast<std::size_t>(uint64_t{g_.width} * g_.components));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void writeTo(ImageWriter* writer) { writer_ = writer; }
    bool row(std::uint32_t y, std::span<const std::uint8_t> packed) override {
        const uint8_t* out = packed.data();
        if (!asTheyStand_) {
            expand(packed.data());
            out = samples_.data();
        }
        if (writer_ != nullptr && !writer_->writeRow(out)) return false;
        progress_.update(int64_t{y} + 1, g_.height);
        return true;
    }

private:
    void expand(const uint8_t* packed) {
        const std::size_t count = samples_.size();
        const uint32_t bits = g_.bitsPerSample;
        const uint32_t components = g_.components;
        const uint32_t mask = (1U << bits) - 1;
        uint32_t c = 0;
        for (std::size_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            if (bits == 8) {
                v = packed[i];
            } else {
                const std::size_t bit = i * bits;
                v = (packed[bit / 8] >> (8 - bits - bit % 8)) & mask;
            }
            samples_[i] = scale_[c][v];
            if (++c == components) c = 0;
        }
    }

    const pr::Geometry& g_;
    ImageWriter* writer_ = nullptr;
    ProgressReport progress_;
    std::array<std::array<uint8_t, 256>, 4> scale_{};
    bool inverts_ = false;
    bool asTheyStand_ = false;
    std::vector<uint8_t> samples_;
};

// The first rows decoded and dropped: the sink stops once it has seen them.
class LookRows final : public pr::RowSink {
public:
    explicit LookRows(uint32_t wanted) : wanted_(wanted) {}
    bool row(std::uint32_t y, std::span<const std::uint8_t> /*samples*/) override {
        return y + 1 < wanted_;
    }

private:
    uint32_t wanted_;
};

}  // namespace

bool producersMayRead(const Examined& file) {
    return file.sectionShown || !readBinaryHeader(file.path);
}

ProducersLook lookWithProducers(const Examined& file, const LookBound* bound) {
    ProducersLook look;
    KernelSource source(file.path, bound);
    if (!source.opened()) return look;
    pr::ProducerRaster reader(source, pr::Limits{coreGetPixelLimit()});
    pr::Geometry geometry;
    const bool recognised = recognise(file, reader, geometry, look);
    // A program cut at the bound has no raster this road would take.
    if (source.cut()) return ProducersLook{};
    if (!recognised) return look;
    source.liftBound();
    const auto rows = static_cast<uint32_t>(std::clamp<uint64_t>(
        kLookBytes / std::max<uint64_t>(geometry.rowBytes, 1), 1, geometry.height));
    LookRows sink(rows);
    const pr::Outcome started = reader.stream(sink);
    if (started.status != pr::Status::Ok && started.status != pr::Status::Stopped) {
        refuse(file, started, look);
    }
    return look;
}

bool producersTakeOver(const ProducersLook& look, int32_t moduleStart) {
    if (look.answer != ProducersLook::Answer::Readable) return false;
    return !look.hexText || (moduleStart != ZvStatusOk && moduleStart != ZvStatusTruncated);
}

ProducersLoad loadWithProducers(const Examined& file, const LoadSettings& settings,
                                PictureOutput& output, ProducersLook& look, Failure& failure) {
    KernelSource source(file.path);
    if (!source.opened()) return ProducersLoad::NotRecognised;
    pr::ProducerRaster reader(source, pr::Limits{coreGetPixelLimit()});
    pr::Geometry geometry;
    if (!recognise(file, reader, geometry, look)) {
        if (look.answer == ProducersLook::Answer::NotRecognised) {
            return ProducersLoad::NotRecognised;
        }
        failure = look.failure;
        return ProducersLoad::Failed;
    }
    const ImageShape shape{look.width, look.height, layoutOfPublic(look.layout)};
    SampleRows rows(geometry, settings.progress);
    if (!rows.prepare()) {
        failure = {file.path, "out of memory for a row of " +
                                  std::to_string(uint64_t{geometry.width} * geometry.components) +
                                  " samples"};
        return ProducersLoad::Failed;
    }
    ImageWriter* writer = output.open(shape, look.bitsPerPixel, EpsFormatRaster, failure);
    if (writer == nullptr) return ProducersLoad::Failed;
    rows.writeTo(writer);
    const pr::Outcome streamed = reader.stream(rows);
    if (streamed.status == pr::Status::Stopped) {
        output.abandon();
        failure = {output.name(), writer->error()};
        return ProducersLoad::Failed;
    }
    if (streamed.status != pr::Status::Ok) {
        output.abandon();
        refuse(file, streamed, look);
        failure = look.failure;
        return ProducersLoad::Failed;
    }
    return output.finish(failure) ? ProducersLoad::Loaded : ProducersLoad::Failed;
}

std::optional<std::string> producersSectionRoad(const Examined& shown) {
    const ProducersLook look = lookWithProducers(shown);
    if (look.answer != ProducersLook::Answer::Readable) return std::nullopt;
    return std::to_string(look.width) + " x " + std::to_string(look.height) + ", " +
           std::to_string(look.bitsPerPixel) + (look.bitsPerPixel == 1 ? " bit; " : " bits; ") +
           look.form;
}

std::string producersRoadOf(const ProducersLook& look) {
    return "PostScript raster " + std::to_string(look.width) + " x " + std::to_string(look.height) +
           ", " + std::to_string(look.bitsPerPixel) + (look.bitsPerPixel == 1 ? " bit" : " bits") +
           " by the producers' road (" + look.form + ")";
}

}  // namespace zveps
