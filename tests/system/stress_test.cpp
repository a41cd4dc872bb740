// Many threads at once: sixteen threads each make a few hundred mixed calls
// of fltInfo, fltLoad (format 16 and both previews) and fltSave, on files of
// their own and all on one shared file, and every result must be the one a
// single thread got for the same call. The entry points take no locks, so
// this is where a state shared by accident, or one thread's exchanged file
// routines reaching another's file work, shows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "bound_siblings.h"
#include "failing_heap.h"
#include "load_host.h"
#include "save_host.h"
#include "sibling_binding.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 400;
// Every this many calls a thread turns to the file that all threads share.
constexpr int kSharedEvery = 5;
// The file (a saved raster) those calls share.
constexpr std::size_t kSharedFile = 1;

Bytes picture(int32_t width, int32_t height, uint32_t seed) {
    Bytes pixels(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 29 + seed);
    }
    return pixels;
}

// What one fltInfo and fltLoad of a file gave.
struct Outcome {
    int32_t info = 0;
    FileInfo described{};
    int32_t load = 0;
    Bytes pixels;

    bool operator==(const Outcome& other) const {
        return info == other.info && load == other.load && pixels == other.pixels &&
               described.format == other.described.format &&
               described.width == other.described.width &&
               described.height == other.described.height &&
               described.bitsPerPixel == other.described.bitsPerPixel &&
               described.imageSize == other.described.imageSize &&
               std::strcmp(described.compression, other.described.compression) == 0;
    }
};

Outcome read(const std::string& path, uint32_t readBufferSize) {
    zvtest::LoadHost host(readBufferSize);
    Outcome outcome;
    outcome.info = host.info(path);
    outcome.described = host.fileInfo();
    if (outcome.info == ZvStatusOk) {
        outcome.load = host.load(path);
        outcome.pixels = host.pixels();
    }
    return outcome;
}

struct Picture {
    int32_t width;
    int32_t height;
    int32_t rowOrder;
    uint32_t seed;
};

std::string save(const Picture& p, const std::string& path, int32_t* status) {
    zvtest::SaveHost host(p.width, p.height, picture(p.width, p.height, p.seed));
    host.setRowOrder(p.rowOrder);
    *status = host.save(path);
    return zvtest::readBytes(path);
}

class Stress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(siblings_.bound());
        zvtest::resetHeap();
        // The test ends with this thread holding no record; nor does it begin with one.
        zvtest::detachThisThread();
        blocks_ = zvtest::liveBlocks();
        handles_ = coreOpenHandleCount();
    }
    void TearDown() override {
        // This thread's record, if a preview call made one.
        zvtest::detachThisThread();
        EXPECT_EQ(zvtest::liveBlocks(), blocks_);
        EXPECT_EQ(coreOpenHandleCount(), handles_);
    }

    zvtest::BoundSiblings siblings_;
    long blocks_ = 0;
    int32_t handles_ = 0;
};

TEST_F(Stress, ThreadsGetWhatOneThreadGets) {
    const std::vector<Picture> pictures = {
        {7, 3, 0, 1}, {61, 4, 2, 2}, {120, 9, 0, 3}, {1, 1, 0, 4}, {33, 17, 2, 5}};

    // The files every thread reads: saved rasters, then previews of each kind.
    std::vector<std::string> files;
    for (const Picture& p : pictures) {
        int32_t status = 0;
        const std::string path = zvtest::scratchPath("stress-raster.eps");
        save(p, path, &status);
        ASSERT_EQ(status, ZvStatusOk);
        files.push_back(path);
    }
    for (const char* preview : {"previews/tiff6u-rgb.eps", "previews/wmf-gray8.eps",
                                "previews/tiff4-mono.eps", "previews/gs-gray8.eps"}) {
        files.push_back(zvtest::fixturePath(preview));
    }

    // One thread's answers first.
    const uint32_t readBufferSizes[] = {1, 61, 4096};
    std::vector<std::vector<Outcome>> expectedReads(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (const uint32_t size : readBufferSizes)
            expectedReads[f].push_back(read(files[f], size));
        ASSERT_EQ(expectedReads[f].front().load, ZvStatusOk) << files[f];
    }
    std::vector<std::string> expectedSaves;
    for (const Picture& p : pictures) {
        int32_t status = 0;
        expectedSaves.push_back(save(p, zvtest::scratchPath("stress-expected.eps"), &status));
    }

    std::atomic<int> mismatches{0};
    std::mutex firstMismatchLock;
    std::string firstMismatch;
    auto mismatch = [&](const std::string& what) {
        if (mismatches.fetch_add(1) == 0) {
            const std::lock_guard<std::mutex> lock(firstMismatchLock);
            firstMismatch = what;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string savePath =
                zvtest::scratchPath("stress-" + std::to_string(t) + ".eps");
            for (int i = 0; i < kCallsPerThread; ++i) {
                const std::size_t f = i % kSharedEvery == 0 ? kSharedFile : (t + i) % files.size();
                const std::size_t size = static_cast<std::size_t>(t + i / 3) % 3;
                if ((t + i) % 4 == 3) {
                    const std::size_t p = static_cast<std::size_t>(t * 3 + i) % pictures.size();
                    int32_t status = 0;
                    if (save(pictures[p], savePath, &status) != expectedSaves[p] ||
                        status != ZvStatusOk) {
                        mismatch("thread " + std::to_string(t) + " save of picture " +
                                 std::to_string(p));
                    }
                    continue;
                }
                const std::string& path = files[f];
                if (!(read(path, readBufferSizes[size]) == expectedReads[f][size])) {
                    mismatch("thread " + std::to_string(t) + " read of " + path);
                }
            }
            // As the thread's detach would.
            zvtest::detachThisThread();
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0) << "first: " << firstMismatch;
}

}  // namespace
