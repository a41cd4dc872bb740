// What fltSave writes, fltInfo and fltLoad read back to the same bytes, top
// row first, whatever the size and the source's row order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "failing_heap.h"
#include "load_host.h"
#include "save_host.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Trip {
    int32_t width;
    int32_t height;
    int32_t rowOrder;
    uint32_t readBufferSize;
};

// Sizes drawn at random from a fixed seed, so a failure names a trip that
// runs again the same way.
std::vector<Trip> randomTrips() {
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int32_t> width(1, 300);
    std::uniform_int_distribution<int32_t> height(1, 40);
    std::uniform_int_distribution<uint32_t> block(1, 5000);
    std::vector<Trip> trips;
    for (int i = 0; i < 24; ++i) {
        // Every row order the writer tells apart: 2 (bottom row first) and
        // the others, which all mean top row first.
        const int32_t rowOrder = std::vector<int32_t>{0, 1, 2, 3}[static_cast<std::size_t>(i % 4)];
        trips.push_back({width(random), height(random), rowOrder, block(random)});
    }
    // The edges of the ranges, and rows that end exactly on a full line.
    trips.push_back({1, 1, 0, 1});
    trips.push_back({300, 40, 2, 65536});
    trips.push_back({60, 2, 2, 122});
    trips.push_back({120, 3, 0, 242});
    return trips;
}

class RoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(RoundTrip, LoadsBackTheBytesSavedTopRowFirst) {
    const Trip t = GetParam();
    std::mt19937 random(static_cast<uint32_t>(t.width * 1000 + t.height));
    Bytes stored(static_cast<std::size_t>(t.width) * t.height);
    for (auto& b : stored) b = static_cast<uint8_t>(random());

    const long blocks = zvtest::liveBlocks();
    const int32_t handles = coreOpenHandleCount();
    const std::string path = zvtest::scratchPath("trip.eps");
    Bytes topFirst;
    {
        zvtest::SaveHost saver(t.width, t.height, stored);
        saver.setRowOrder(t.rowOrder);
        ASSERT_EQ(saver.save(path), ZvStatusOk);
        // The rows in the order they went into the file, which is the order
        // of the picture from its top row down.
        for (const int32_t index : saver.fetchedRows()) {
            const auto from = stored.begin() + static_cast<std::ptrdiff_t>(index) * t.width;
            topFirst.insert(topFirst.end(), from, from + t.width);
        }
    }
    if (t.rowOrder == 2) {
        // Stored bottom row first: the file begins with the last row stored.
        const auto last = stored.end() - t.width;
        EXPECT_TRUE(std::equal(last, stored.end(), topFirst.begin()));
    } else {
        EXPECT_EQ(topFirst, stored);
    }

    zvtest::LoadHost loader(t.readBufferSize);
    ASSERT_EQ(loader.infoAndLoad(path), ZvStatusOk);
    EXPECT_EQ(loader.fileInfo().format, EpsFormatRaster);
    EXPECT_EQ(loader.fileInfo().width, t.width);
    EXPECT_EQ(loader.fileInfo().height, t.height);
    EXPECT_EQ(loader.fileInfo().bitsPerPixel, 8);
    EXPECT_EQ(loader.bitmap().rowOrder, 0);
    EXPECT_EQ(loader.rows().size(), static_cast<std::size_t>(t.height));
    EXPECT_EQ(loader.pixels(), topFirst);

    EXPECT_EQ(zvtest::liveBlocks(), blocks);
    EXPECT_EQ(coreOpenHandleCount(), handles);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::ValuesIn(randomTrips()),
                         [](const auto& param) {
                             const Trip& trip = param.param;
                             return std::to_string(trip.width) + "x" + std::to_string(trip.height) +
                                    "_order" + std::to_string(trip.rowOrder) + "_block" +
                                    std::to_string(trip.readBufferSize);
                         });

}  // namespace
