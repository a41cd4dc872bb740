// The order in which a save and a hex load give back what they hold, as a
// host sees it through the exports: the module's heap, the kernel's file
// routines and the host's own callbacks in one sequence. A host that frees
// its 8-bit form in the end callback, or watches its handles, relies on it.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>

#include "failing_heap.h"
#include "kernel_probe.h"
#include "load_host.h"
#include "save_host.h"
#include "test_files.h"

namespace {

using zvtest::HeapEvent;
using zvtest::KernelProbe;

// Heap and kernel events of this thread, and the host's, in the order they
// happen. Heap events are kept only for the block sizes asked for: the
// buffers under watch, not the identification's own blocks.
class Trail {
public:
    explicit Trail(std::vector<std::size_t> sizes) : sizes_(std::move(sizes)) {
        zvtest::observeHeap([this](const HeapEvent& event) {
            if (!watched(event.size)) return;
            const char* verb = event.kind == HeapEvent::Kind::Taken     ? "take "
                               : event.kind == HeapEvent::Kind::Refused ? "refuse "
                                                                        : "free ";
            note(verb + std::to_string(event.size));
        });
        probe_.setObserver([this](KernelProbe::Routine routine) {
            if (routine == KernelProbe::Routine::Open) note("open");
            if (routine == KernelProbe::Routine::Close) note("close");
        });
    }
    ~Trail() { zvtest::observeHeap({}); }
    Trail(const Trail&) = delete;
    Trail& operator=(const Trail&) = delete;

    void note(const std::string& event) { events_ += (events_.empty() ? "" : ", ") + event; }
    const std::string& events() const { return events_; }
    KernelProbe& probe() { return probe_; }

private:
    bool watched(std::size_t size) const {
        for (const std::size_t s : sizes_) {
            if (s == size) return true;
        }
        return false;
    }

    std::vector<std::size_t> sizes_;
    std::string events_;
    KernelProbe probe_;
};

template <typename Road>
std::string caseName(const ::testing::TestParamInfo<Road>& tested) {
    return tested.param.name;
}

// The writer's one block: a line of text.
constexpr std::size_t kLineBuffer = 130;

struct SaveRoad {
    const char* name;
    std::function<void(zvtest::SaveHost&, Trail&, std::string& path)> arrange;
    int32_t status;
    const char* events;
};

class ReleaseOrderSave : public ::testing::TestWithParam<SaveRoad> {
protected:
    void TearDown() override { zvtest::resetHeap(); }
};

TEST_P(ReleaseOrderSave, HostSeesTheRoadsOrder) {
    const SaveRoad& road = GetParam();
    zvtest::resetHeap();
    zvtest::SaveHost host(61, 2, {});
    std::string path = zvtest::scratchPath("release-order.eps");
    Trail trail({kLineBuffer});
    road.arrange(host, trail, path);
    host.setObserver([&trail](const zvtest::SaveCall& call) {
        trail.note(call.kind == zvtest::SaveCall::Kind::Start ? "start"
                   : call.kind == zvtest::SaveCall::Kind::Row ? "row"
                                                              : "end");
    });
    EXPECT_EQ(host.save(path), road.status);
    EXPECT_EQ(trail.events(), road.events);
}

// A 61 x 2 picture: 19 header lines, two writes per row (write 21 ends the
// first row), "%%Trailer" (24) and "showpage" (25).
INSTANTIATE_TEST_SUITE_P(
    Roads, ReleaseOrderSave,
    ::testing::Values(
        SaveRoad{"AllRows", [](auto&, auto&, auto&) {}, ZvStatusOk,
                 "start, open, take 130, row, row, free 130, close, end"},
        SaveRoad{"ShortWriteEndingARow",
                 [](auto&, Trail& trail, auto&) {
                     trail.probe().cutWrite(21, KernelProbe::ShortWrite::OneByteShort);
                 },
                 ZvStatusShortWrite, "start, open, take 130, row, free 130, close, end"},
        SaveRoad{"ShortShowpage",
                 [](auto&, Trail& trail, auto&) {
                     trail.probe().cutWrite(25, KernelProbe::ShortWrite::NothingStored);
                 },
                 ZvStatusShortWrite, "start, open, take 130, row, row, free 130, close, end"},
        SaveRoad{"SecondRowFails", [](zvtest::SaveHost& h, auto&, auto&) { h.failRow(1, -42); },
                 -42, "start, open, take 130, row, row, close, end, free 130"},
        SaveRoad{"NoLineBuffer", [](auto&, auto&, auto&) { zvtest::failAllocation(1); },
                 ZvStatusNoMemory, "start, open, refuse 130, close, end"},
        SaveRoad{"StartFails", [](zvtest::SaveHost& h, auto&, auto&) { h.setStartResult(0); }, 0,
                 "start, end"},
        SaveRoad{"NotCreated",
                 [](auto&, auto&, std::string& path) { path = "no-such-directory/out.eps"; },
                 ZvStatusNotCreated, "start, open, end"}),
    caseName<SaveRoad>);

// A raster of 100 x 2 grey samples: a row buffer of 4 x 100 + 16 bytes. The
// read buffer's size is chosen apart from every other block of the load.
constexpr int32_t kWidth = 100;
constexpr std::size_t kRowBuffer = 4 * kWidth + 16;
constexpr uint32_t kReadBuffer = 777;

std::string rasterFile(int32_t rows) {
    std::string text =
        "%!PS-Adobe-3.0 EPSF-3.0\r\n/picstr 100 string def\r\n"
        "100 2 8 [100 0 0 -2 0 2] {currentfile picstr readhexstring pop} image\r\n";
    for (int32_t r = 0; r < rows; ++r)
        text += std::string(static_cast<std::size_t>(kWidth) * 2, 'A') + "\r\n";
    return text;
}

struct LoadRoad {
    const char* name;
    int32_t rowsInFile;
    std::function<void(zvtest::LoadHost&, long rowBufferAllocation)> arrange;
    int32_t status;
    const char* events;
};

class ReleaseOrderLoad : public ::testing::TestWithParam<LoadRoad> {
protected:
    void TearDown() override { zvtest::resetHeap(); }
};

// Which module allocation of a clean load is the row buffer, counted from
// the load's start, so that a road can refuse that one block alone.
long rowBufferAllocation(const std::string& path) {
    zvtest::LoadHost host(kReadBuffer);
    EXPECT_EQ(host.info(path), ZvStatusOk);
    long count = 0;
    long found = 0;
    zvtest::observeHeap([&](const HeapEvent& event) {
        if (event.kind == HeapEvent::Kind::Freed) return;
        ++count;
        if (event.size == kRowBuffer && found == 0) found = count;
    });
    EXPECT_EQ(host.load(path), ZvStatusOk);
    zvtest::observeHeap({});
    return found;
}

TEST_P(ReleaseOrderLoad, HostSeesTheRoadsOrder) {
    const LoadRoad& road = GetParam();
    zvtest::resetHeap();
    const std::string path = zvtest::scratchPath("release-order.eps");
    zvtest::writeBytes(path, rasterFile(road.rowsInFile));
    const std::string whole = zvtest::scratchPath("release-order-whole.eps");
    zvtest::writeBytes(whole, rasterFile(2));
    const long rowBufferAt = rowBufferAllocation(whole);
    ASSERT_GT(rowBufferAt, 0);

    zvtest::LoadHost host(kReadBuffer);
    ASSERT_EQ(host.info(path), ZvStatusOk);
    Trail trail({kReadBuffer, kRowBuffer});
    road.arrange(host, rowBufferAt);
    host.setObserver([&trail](const zvtest::LoadedRow&) { trail.note("row"); });
    EXPECT_EQ(host.load(path), road.status);
    EXPECT_EQ(trail.events(), road.events);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ReleaseOrderLoad,
    ::testing::Values(LoadRoad{"AllRows", 2, [](auto&, long) {}, ZvStatusOk,
                               "open, take 777, take 416, row, row, free 777, free 416, close"},
                      LoadRoad{"CallbackStops", 2,
                               [](zvtest::LoadHost& h, long) { h.failRow(0, 0); }, 0,
                               "open, take 777, take 416, row, free 777, free 416, close"},
                      LoadRoad{"TextEndsEarly", 1, [](auto&, long) {}, ZvStatusTruncated,
                               "open, take 777, take 416, row, free 777, free 416, close"},
                      LoadRoad{"NoReadBuffer", 2,
                               [](auto&, long at) { zvtest::failAllocation(at - 1); },
                               ZvStatusNoMemory, "open, refuse 777, close"},
                      LoadRoad{"NoRowBuffer", 2, [](auto&, long at) { zvtest::failAllocation(at); },
                               ZvStatusNoMemory, "open, take 777, refuse 416, close, free 777"}),
    caseName<LoadRoad>);

}  // namespace
