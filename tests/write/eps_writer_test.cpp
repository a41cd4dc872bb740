#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "expected_eps.h"
#include "failing_heap.h"
#include "save_host.h"
#include "test_files.h"

namespace {

using zvtest::Lines;
using zvtest::SaveCall;
using zvtest::SaveHost;

// Bytes that differ from row to row and column to column, 0 and 255 among them.
std::vector<uint8_t> variedBytes(int32_t width, int32_t height) {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) bytes.push_back(static_cast<uint8_t>(x * 37 + y * 101));
    }
    return bytes;
}

using zvtest::epsHeaderLines;
using zvtest::epsRowLines;

std::string join(const Lines& lines) { return zvtest::joinLines(lines); }

const Lines& kTrailerLines = zvtest::epsTrailerLines();

struct ExpectedFile {
    Lines header;
    std::vector<Lines> rows;  // in the order written

    Lines all(std::size_t rowLimit, bool trailer) const {
        Lines lines = header;
        for (std::size_t r = 0; r < rows.size() && r < rowLimit; ++r) {
            lines.insert(lines.end(), rows[r].begin(), rows[r].end());
        }
        if (trailer) lines.insert(lines.end(), kTrailerLines.begin(), kTrailerLines.end());
        return lines;
    }
    Lines all() const { return all(rows.size(), true); }
};

// Rows fetched bottom row first for rowOrder 2, top row first otherwise;
// samples per row from the 8-bit form, points from the source.
ExpectedFile expectedFor(SaveHost& host) {
    const HostBitmap& source = host.source();
    const HostBitmap& eightBit = host.eightBit();
    ExpectedFile expected;
    expected.header = epsHeaderLines(static_cast<uint32_t>(eightBit.width),
                                     static_cast<uint32_t>(eightBit.height), source.width * 3 / 4,
                                     source.height * 3 / 4);
    for (int32_t n = 0; n < source.height; ++n) {
        const int32_t index = source.rowOrder == 2 ? source.height - 1 - n : n;
        std::vector<uint8_t> row(static_cast<std::size_t>(eightBit.width), 0);
        for (int32_t x = 0; x < eightBit.width && x < source.width; ++x) {
            row[x] = host.rows()[static_cast<std::size_t>(index) *
                                     static_cast<std::size_t>(source.width) +
                                 static_cast<std::size_t>(x)];
        }
        expected.rows.push_back(epsRowLines(row.data(), eightBit.width));
    }
    return expected;
}

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

std::vector<SaveCall::Kind> kindsOf(const SaveHost& host) {
    std::vector<SaveCall::Kind> kinds;
    for (const SaveCall& call : host.calls()) kinds.push_back(call.kind);
    return kinds;
}

std::vector<SaveCall::Kind> startRowsEnd(int rows) {
    std::vector<SaveCall::Kind> kinds{SaveCall::Kind::Start};
    kinds.insert(kinds.end(), static_cast<std::size_t>(rows), SaveCall::Kind::Row);
    kinds.push_back(SaveCall::Kind::End);
    return kinds;
}

// Puts routines of the test in place of the kernel's write (position 3) and
// close (position 5) for the calling thread. Every write is recorded and
// forwarded; one chosen write can be cut one byte short, and the close can
// give an answer of the test's choosing after closing.
class ExchangedIo {
public:
    ExchangedIo() {
        writes().clear();
        shortWrite() = 0;
        closeAnswer().reset();
        writeSlot_ = reinterpret_cast<CoreRoutine>(&spyWrite);
        closeSlot_ = reinterpret_cast<CoreRoutine>(&spyClose);
        exchange();
        kernelWrite() = reinterpret_cast<CoreWriteRoutine>(writeSlot_);
        kernelClose() = reinterpret_cast<CoreCloseRoutine>(closeSlot_);
    }
    ~ExchangedIo() { exchange(); }
    ExchangedIo(const ExchangedIo&) = delete;
    ExchangedIo& operator=(const ExchangedIo&) = delete;

    // Each write's bytes, in order.
    static Lines& writes() {
        static Lines recorded;
        return recorded;
    }
    // The write, counted from 1, that stores one byte fewer; 0 for none.
    static std::size_t& shortWrite() {
        static std::size_t n = 0;
        return n;
    }
    // What the close answers in place of the kernel's result; none for the
    // kernel's own.
    static std::optional<int32_t>& closeAnswer() {
        static std::optional<int32_t> answer;
        return answer;
    }

private:
    void exchange() {
        coreExchangeIoRoutines(nullptr, nullptr, &writeSlot_, nullptr, &closeSlot_, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    }
    static CoreWriteRoutine& kernelWrite() {
        static CoreWriteRoutine routine = nullptr;
        return routine;
    }
    static CoreCloseRoutine& kernelClose() {
        static CoreCloseRoutine routine = nullptr;
        return routine;
    }
    static int32_t ZVAPI spyWrite(int32_t handle, const void* buffer, int32_t count,
                                  uint32_t passThrough) {
        writes().emplace_back(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
        if (writes().size() == shortWrite()) --count;
        return kernelWrite()(handle, buffer, count, passThrough);
    }
    static int32_t ZVAPI spyClose(int32_t handle, uint32_t passThrough) {
        const int32_t closed = kernelClose()(handle, passThrough);
        return closeAnswer().value_or(closed);
    }

    CoreRoutine writeSlot_;
    CoreRoutine closeSlot_;
};

class EpsWriter : public ::testing::Test {
protected:
    void SetUp() override {
        zvtest::resetHeap();
        blocksBefore_ = zvtest::liveBlocks();
        handlesBefore_ = coreOpenHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(zvtest::liveBlocks(), blocksBefore_) << "a module block was not freed";
        EXPECT_EQ(coreOpenHandleCount(), handlesBefore_) << "a file was left open";
        zvtest::resetHeap();
    }
    long blocksBefore_ = 0;
    int32_t handlesBefore_ = 0;
};

TEST_F(EpsWriter, HeaderAndPrologueOf101By50AreExact) {
    SaveHost host(101, 50, variedBytes(101, 50));
    const std::string path = zvtest::scratchPath("101x50.eps");
    ASSERT_EQ(host.save(path), 1);

    const std::string file = zvtest::readBytes(path);
    // The golden file holds the writer's exact bytes for this picture.
    const std::string golden = zvtest::readBytes(zvtest::fixturePath("writer/saved-101x50.eps"));
    EXPECT_EQ(file, golden);
    const std::string header = join(expectedFor(host).header);
    EXPECT_EQ(file.substr(0, header.size()), header);
    // 101 samples: a line of 120 digits and one of 82, fifty times, then the trailer.
    EXPECT_EQ(file.size(), header.size() + std::size_t{50} * (122 + 84) + 21);
    EXPECT_EQ(file, join(expectedFor(host).all()));
}

TEST_F(EpsWriter, SamplesAreUppercaseDigitPairsHighHalfFirst) {
    SaveHost host(3, 1, {0x0A, 0x9F, 0xFF});
    const std::string path = zvtest::scratchPath("digits.eps");
    ASSERT_EQ(host.save(path), 1);
    const std::string file = zvtest::readBytes(path);
    EXPECT_EQ(file.substr(file.size() - 29), "0A9FFF\r\n%%Trailer\r\nshowpage\r\n");
}

struct LayoutCase {
    int32_t width;
    int32_t height;
    int32_t startResult;
    int32_t status;
    std::size_t linesPerRow;
};

class EpsWriterLayout : public EpsWriter, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(EpsWriterLayout, RowsBecomeLinesOfAtMost120Digits) {
    const LayoutCase c = GetParam();
    SaveHost host(c.width, c.height, variedBytes(c.width, c.height));
    host.setStartResult(c.startResult);
    const std::string path = zvtest::scratchPath("layout.eps");
    ASSERT_EQ(host.save(path), c.status);

    const ExpectedFile expected = expectedFor(host);
    for (const Lines& row : expected.rows) ASSERT_EQ(row.size(), c.linesPerRow);
    EXPECT_EQ(zvtest::readBytes(path), join(expected.all()));
    EXPECT_EQ(host.countOf(SaveCall::Kind::Row), c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, EpsWriterLayout,
    ::testing::Values(LayoutCase{0, 3, 1, 1, 1},    // each row an empty line
                      LayoutCase{1, 3, 1, 1, 1},    // point width 0
                      LayoutCase{60, 3, 1, 1, 2},   // full line, then an empty one
                      LayoutCase{61, 3, 1, 1, 2},   // full line, then 2 digits
                      LayoutCase{120, 3, 1, 1, 3},  // two full lines, then an empty one
                      LayoutCase{121, 3, 7, 1, 3},  // a row written makes the status 1
                      LayoutCase{256, 3, 1, 1, 5},  // every byte value
                      LayoutCase{5, 0, 1, 1, 0},    // no rows: header and trailer only
                      LayoutCase{5, 0, 7, 7, 0}));  // no rows: the start callback's result

struct OrderCase {
    int32_t rowOrder;
    std::vector<int32_t> fetched;
};

class EpsWriterOrder : public EpsWriter, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(EpsWriterOrder, RowOrderTwoFetchesBottomRowFirst) {
    SaveHost host(4, 3, variedBytes(4, 3));
    host.setRowOrder(GetParam().rowOrder);
    const std::string path = zvtest::scratchPath("order.eps");
    ASSERT_EQ(host.save(path), 1);
    EXPECT_EQ(host.fetchedRows(), GetParam().fetched);
    EXPECT_EQ(zvtest::readBytes(path), join(expectedFor(host).all()));
}

INSTANTIATE_TEST_SUITE_P(RowOrders, EpsWriterOrder,
                         ::testing::Values(OrderCase{0, {0, 1, 2}}, OrderCase{1, {0, 1, 2}},
                                           OrderCase{2, {2, 1, 0}}, OrderCase{3, {0, 1, 2}}));

TEST_F(EpsWriter, CallbacksGetTheirParametersInOrder) {
    SaveHost host(5, 3, variedBytes(5, 3));
    SaveRequest& request = host.request();
    request.flags = 0x5;
    // A host may change its flags between rows: each row call sees the
    // request's value at the time of the call.
    host.setObserver([&](const SaveCall& call) {
        if (call.kind == SaveCall::Kind::Row && call.rowIndex == 0) request.flags |= 0x40;
    });
    ASSERT_EQ(host.save(zvtest::scratchPath("callbacks.eps")), 1);

    const auto& calls = host.calls();
    ASSERT_EQ(kindsOf(host), startRowsEnd(3));

    const SaveCall& start = calls.front();
    EXPECT_EQ(start.bitmap, &host.source());
    EXPECT_NE(start.eightBitAddress, nullptr);
    EXPECT_EQ(start.bitsPerPixel, 8);
    EXPECT_EQ(start.flagsAddress, &request.flags);
    EXPECT_EQ(start.flags, 0x805u) << "bit 11 is set before the start callback";
    EXPECT_NE(start.rowBufferAddress, nullptr);
    EXPECT_EQ(start.one, 1);
    EXPECT_EQ(start.hostValue1, SaveHost::kHostValue1);
    EXPECT_EQ(start.hostValue2, SaveHost::kHostValue2);
    EXPECT_NE(start.contextAddress, nullptr);
    EXPECT_EQ(start.openHandles, handlesBefore_) << "the file is created after the start";

    const uint32_t rowFlags[] = {0x805u, 0x845u, 0x845u};
    for (int i = 0; i < 3; ++i) {
        const SaveCall& row = calls[1 + i];
        EXPECT_EQ(row.bitmap, &host.source());
        EXPECT_EQ(row.eightBit, &host.eightBit());
        EXPECT_NE(row.rowBuffer, nullptr);
        EXPECT_EQ(row.rowIndex, i);
        EXPECT_EQ(row.rowCount, 1);
        EXPECT_EQ(row.flags, rowFlags[i]);
        EXPECT_EQ(row.hostValue1, SaveHost::kHostValue1);
        EXPECT_EQ(row.hostValue2, SaveHost::kHostValue2);
        EXPECT_EQ(row.context, SaveHost::kContext);
        EXPECT_EQ(row.openHandles, handlesBefore_ + 1);
    }

    const SaveCall& end = calls.back();
    EXPECT_EQ(end.bitmap, &host.source());
    EXPECT_EQ(end.eightBitAddress, start.eightBitAddress);
    EXPECT_EQ(end.flagsAddress, &request.flags);
    EXPECT_EQ(end.rowBufferAddress, start.rowBufferAddress);
    EXPECT_EQ(end.contextAddress, start.contextAddress);
    EXPECT_EQ(end.openHandles, handlesBefore_) << "the file is closed before the end callback";
    EXPECT_EQ(request.flags, 0x845u);
}

TEST_F(EpsWriter, SizesComeFromTheEightBitFormAndPointsFromTheSource) {
    // A host whose 8-bit form differs from the source: the picture's pixel
    // size and the samples per row are the 8-bit form's, the number of rows
    // and the point size the source's.
    SaveHost host(10, 4, variedBytes(10, 4));
    host.eightBit().width = 7;
    host.eightBit().height = 9;
    const std::string path = zvtest::scratchPath("forms.eps");
    ASSERT_EQ(host.save(path), 1);
    EXPECT_EQ(host.countOf(SaveCall::Kind::Row), 4);
    const ExpectedFile expected = expectedFor(host);
    EXPECT_EQ(expected.header[1], "%%TemplateBox:0 0 7 9\r\n");
    EXPECT_EQ(expected.header[2], "%%BoundingBox: 0 0 7 3\r\n");
    EXPECT_EQ(zvtest::readBytes(path), join(expected.all()));
}

// The roads of a save and their clean-up. The order of clean-up shows in
// what the end callback sees: whether the file is still open and whether
// the line buffer is still held.
struct RoadCase {
    const char* name;
    std::function<void(SaveHost&, std::string& path)> arrange;
    int32_t status;
    int rowsFetched;
    bool endCalled;
    bool lineBufferHeldAtEnd;
    // What the file holds: nothing (not even created), line 1 alone, or the
    // header, rowsInFile rows and, when trailer, the trailer.
    enum class File { None, LineOne, Rows } file;
    std::size_t rowsInFile;
    bool trailer;
};

class EpsWriterRoads : public EpsWriter, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(EpsWriterRoads, EveryRoadCleansUpInOrder) {
    const RoadCase& c = GetParam();
    SaveHost host(61, 4, variedBytes(61, 4));
    host.request().flags = 0x3;
    std::string path = zvtest::scratchPath("road.eps");
    // Scratch names start again with each run, so a file from an earlier
    // run may stand where this road must create none.
    std::filesystem::remove(path);
    c.arrange(host, path);
    long blocksAtEnd = -1;
    host.setObserver([&](const SaveCall& call) {
        if (call.kind == SaveCall::Kind::End) blocksAtEnd = zvtest::liveBlocks();
    });

    EXPECT_EQ(host.save(path), c.status);

    if (c.endCalled) {
        EXPECT_EQ(kindsOf(host), startRowsEnd(c.rowsFetched));
        EXPECT_EQ(host.calls().back().openHandles, handlesBefore_);
        EXPECT_EQ(blocksAtEnd, blocksBefore_ + (c.lineBufferHeldAtEnd ? 1 : 0));
        EXPECT_EQ(host.request().flags, 0x803u);
    } else {
        EXPECT_TRUE(host.calls().empty());
        EXPECT_EQ(host.request().flags, 0x3u) << "flags untouched";
        EXPECT_EQ(zvtest::allocationCount(), 0);
    }

    const ExpectedFile expected = expectedFor(host);
    switch (c.file) {
        case RoadCase::File::None:
            EXPECT_FALSE(std::filesystem::exists(path));
            break;
        case RoadCase::File::LineOne:
            EXPECT_EQ(zvtest::readBytes(path), expected.header[0]);
            break;
        case RoadCase::File::Rows:
            EXPECT_EQ(zvtest::readBytes(path), join(expected.all(c.rowsInFile, c.trailer)));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CleanUp, EpsWriterRoads,
    ::testing::Values(
        RoadCase{"Depth24", [](SaveHost& h, std::string&) { h.request().bitsPerPixel = 24; },
                 ZvStatusBadSaveDepth, 0, false, false, RoadCase::File::None, 0, false},
        RoadCase{"StartGivesZero", [](SaveHost& h, std::string&) { h.setStartResult(0); }, 0, 0,
                 true, false, RoadCase::File::None, 0, false},
        RoadCase{"StartGivesNegative", [](SaveHost& h, std::string&) { h.setStartResult(-3); }, -3,
                 0, true, false, RoadCase::File::None, 0, false},
        RoadCase{"CreateFails",
                 [](SaveHost&, std::string& path) { path = "no-such-directory/out.eps"; },
                 ZvStatusNotCreated, 0, true, false, RoadCase::File::None, 0, false},
        RoadCase{"NoLineBuffer", [](SaveHost&, std::string&) { zvtest::failAllocation(1); },
                 ZvStatusNoMemory, 0, true, false, RoadCase::File::LineOne, 0, false},
        RoadCase{"ThirdRowFails", [](SaveHost& h, std::string&) { h.failRow(2, -42); }, -42, 3,
                 true, true, RoadCase::File::Rows, 2, false},
        RoadCase{"ThirdRowGivesTwo", [](SaveHost& h, std::string&) { h.failRow(2, 2); }, 2, 3, true,
                 true, RoadCase::File::Rows, 2, false},
        RoadCase{"AllRows", [](SaveHost&, std::string&) {}, 1, 4, true, false, RoadCase::File::Rows,
                 4, true}),
    caseName<RoadCase>);

// Which writes are examined: only the one that ends a row and the one of
// "showpage". A 61 x 3 picture is written as 19 header lines, two lines per
// row (writes 20 to 25), "%%Trailer" (26) and "showpage" (27).
struct ShortWriteCase {
    const char* name;
    std::size_t write;
    int32_t status;
    std::vector<int32_t> fetched;
};

class EpsWriterShortWrite : public EpsWriter,
                            public ::testing::WithParamInterface<ShortWriteCase> {};

TEST_P(EpsWriterShortWrite, OnlyRowEndsAndShowpageAreChecked) {
    const ShortWriteCase& c = GetParam();
    SaveHost host(61, 3, variedBytes(61, 3));
    const std::string path = zvtest::scratchPath("short.eps");
    std::vector<std::string> writes;
    {
        ExchangedIo io;
        ExchangedIo::shortWrite() = c.write;
        EXPECT_EQ(host.save(path), c.status);
        writes = ExchangedIo::writes();
    }
    EXPECT_EQ(host.fetchedRows(), c.fetched);
    EXPECT_EQ(kindsOf(host), startRowsEnd(static_cast<int>(c.fetched.size())));

    // The file holds every write made, the short one less its last byte;
    // after a short row end the trailer still follows.
    const ExpectedFile expected = expectedFor(host);
    Lines lines = expected.all(c.fetched.size(), true);
    ASSERT_EQ(writes, lines);
    lines[c.write - 1].pop_back();
    EXPECT_EQ(zvtest::readBytes(path), join(lines));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, EpsWriterShortWrite,
    ::testing::Values(ShortWriteCase{"HeaderLine", 1, 1, {0, 1, 2}},
                      ShortWriteCase{"FullSampleLine", 20, 1, {0, 1, 2}},
                      ShortWriteCase{"FirstRowEnd", 21, ZvStatusShortWrite, {0}},
                      ShortWriteCase{"LastRowEnd", 25, ZvStatusShortWrite, {0, 1, 2}},
                      ShortWriteCase{"Trailer", 26, 1, {0, 1, 2}},
                      ShortWriteCase{"Showpage", 27, ZvStatusShortWrite, {0, 1, 2}}),
    caseName<ShortWriteCase>);

TEST_F(EpsWriter, EveryLineGoesOutInOneWrite) {
    SaveHost host(121, 2, variedBytes(121, 2));
    ExchangedIo io;
    ASSERT_EQ(host.save(zvtest::scratchPath("writes.eps")), 1);
    EXPECT_EQ(ExchangedIo::writes(), expectedFor(host).all());
}

// A close that reports an error means buffered bytes never reached the
// file: on the road where every row went out, that is a short write. On the
// failure roads the earlier result stands.
struct CloseCase {
    const char* name;
    int32_t height;
    std::function<void(SaveHost&)> arrange;
    int32_t status;
};

class EpsWriterFailingClose : public EpsWriter, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(EpsWriterFailingClose, TurnsOnlyACompleteSaveIntoAShortWrite) {
    const CloseCase& c = GetParam();
    SaveHost host(8, c.height, variedBytes(8, c.height));
    c.arrange(host);
    ExchangedIo io;
    ExchangedIo::closeAnswer() = -1;
    EXPECT_EQ(host.save(zvtest::scratchPath("close.eps")), c.status);
    EXPECT_EQ(host.countOf(SaveCall::Kind::End), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EpsWriterFailingClose,
    ::testing::Values(CloseCase{"AllRows", 3, [](SaveHost&) {}, ZvStatusShortWrite},
                      CloseCase{"NoRows", 0, [](SaveHost& h) { h.setStartResult(4); },
                                ZvStatusShortWrite},
                      CloseCase{"RowFails", 3, [](SaveHost& h) { h.failRow(1, -42); }, -42},
                      CloseCase{"NoLineBuffer", 3, [](SaveHost&) { zvtest::failAllocation(1); },
                                ZvStatusNoMemory}),
    caseName<CloseCase>);

// Only a negative close result is a failure, as for handles: a kernel may
// answer any other value for a close that stored every byte.
TEST_F(EpsWriter, ACloseAnsweringZeroOrMoreIsASuccess) {
    for (const int32_t answer : {0, 1, 7, INT32_MAX}) {
        SaveHost host(8, 3, variedBytes(8, 3));
        ExchangedIo io;
        ExchangedIo::closeAnswer() = answer;
        EXPECT_EQ(host.save(zvtest::scratchPath("close.eps")), ZvStatusOk) << answer;
    }
    for (const int32_t answer : {-2, INT32_MIN}) {
        SaveHost host(8, 3, variedBytes(8, 3));
        ExchangedIo io;
        ExchangedIo::closeAnswer() = answer;
        EXPECT_EQ(host.save(zvtest::scratchPath("close.eps")), ZvStatusShortWrite) << answer;
    }
}

#if !defined(_WIN32)
TEST_F(EpsWriter, AFlushThatFailsAtCloseIsAShortWrite) {
    // A device that takes no bytes: every line fits the kernel's write buffer,
    // so the loss shows only when the close flushes it.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    SaveHost host(16, 4, variedBytes(16, 4));
    EXPECT_EQ(host.save("/dev/full"), ZvStatusShortWrite);
    EXPECT_EQ(host.countOf(SaveCall::Kind::Row), 4);
}
#endif

TEST_F(EpsWriter, SavesOnSeveralThreadsAtOnceStayApart) {
    constexpr int kThreads = 4;
    std::vector<std::string> paths;
    std::vector<int32_t> statuses(kThreads, 0);
    std::vector<std::string> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) paths.push_back(zvtest::scratchPath("thread.eps"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const int32_t width = 50 + 23 * t;
            SaveHost host(width, 40, variedBytes(width, 40));
            host.setRowOrder(t % 2 == 0 ? 0 : 2);
            statuses[t] = host.save(paths[t]);
            expected[t] = join(expectedFor(host).all());
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(statuses[t], 1);
        EXPECT_EQ(zvtest::readBytes(paths[t]), expected[t]);
    }
}

}  // namespace
