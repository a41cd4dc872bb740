#include "file_examination.h"

#include <future>
#include <system_error>

#include "identify_file.h"
#include "kernel_peek.h"
#include "thread_placement.h"

namespace zveps {

namespace {

// Below this size the program is read in less time than a thread takes to
// start, so the readings run one after the other.
constexpr int64_t kAtOnceBytes = int64_t{256} * 1024;

// work on a thread of its own, the index-th started from the calling
// thread, or, where none can be started, on the calling thread when its
// answer is asked for.
template <typename Work>
auto beside(const Work& work, std::size_t index) {
    try {
        return std::async(std::launch::async, [work, programCpu = currentProcessor(), index] {
            spreadThread(programCpu, index);
            return work();
        });
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

bool sameRaster(const FileInfo& loaded, const FileInfo& identified) {
    return loaded.format == identified.format && loaded.width == identified.width &&
           loaded.height == identified.height && loaded.bitsPerPixel == identified.bitsPerPixel;
}

bool isRaster(const Examination& seen) {
    return seen.status == ZvStatusOk && seen.info.format == EpsFormatRaster;
}

bool wantsProducers(const Examination& seen) {
    return isRaster(seen) || seen.status == ZvStatusNotRecognised;
}

Examination oneAtATime(const Examined& file, uint32_t readBuffer) {
    Examination seen;
    seen.status = identifyFile(file.module, file.path, seen.info, &seen.samplesAt);
    if (isRaster(seen)) seen.probe = probeRasterStart(file, seen.info, seen.samplesAt, readBuffer);
    if (wantsProducers(seen) && producersMayRead(file)) {
        LookBound bound;
        if (isRaster(seen) && seen.samplesAt >= 0) bound.endAfterSamplesAt(seen.samplesAt);
        seen.producers = lookWithProducers(file, &bound);
    }
    return seen;
}

Examination atOnce(const Examined& file, uint32_t readBuffer) {
    Examination seen;
    // Each future waits for its reading as it goes, also when fltInfo's
    // reading throws, so no reading outlives what it reads into.
    LookBound bound;
    auto look = beside([&file, &bound] { return lookWithProducers(file, &bound); }, 1);
    FileInfo loaded{};
    auto start = beside([&] { return loadRasterStart(file, readBuffer, loaded); }, 2);
    seen.status = identifyFile(file.module, file.path, seen.info, &seen.samplesAt);
    if (isRaster(seen) && seen.samplesAt >= 0) {
        bound.endAfterSamplesAt(seen.samplesAt);
    } else if (!wantsProducers(seen)) {
        // Its answer is not wanted: it stops at its next block.
        bound.endAfterSamplesAt(-LookBound::kRoomPastSamples);
    }
    const int32_t started = start.get();
    ProducersLook producers = look.get();
    if (isRaster(seen)) {
        // A file rewritten between the readings is probed again as fltInfo
        // saw it, so the answer never mixes two versions of it.
        seen.probe = sameRaster(loaded, seen.info)
                         ? judgeRasterStart(started, file, seen.info, seen.samplesAt)
                         : probeRasterStart(file, seen.info, seen.samplesAt, readBuffer);
    }
    if (wantsProducers(seen)) seen.producers = std::move(producers);
    return seen;
}

}  // namespace

Examination examineFile(const Examined& file, uint32_t readBuffer, Readings readings) {
    // A shown section is the calling thread's view of the file alone; a
    // file with the binary header is the module's alone to read.
    const bool mayRunAtOnce = readings == Readings::AtOnce && !file.sectionShown &&
                              producersMayRead(file) && kernelSize(file.path) >= kAtOnceBytes;
    return mayRunAtOnce ? atOnce(file, readBuffer) : oneAtATime(file, readBuffer);
}

}  // namespace zveps
