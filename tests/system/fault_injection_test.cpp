// Faults along whole calls: every module allocation failed in turn, and the
// kernel's open, read and write failing at every point, through exchanged
// routines that wrap the kernel's own. After each call: the documented
// status, no module block leaked, every file closed and the routines in
// force the ones that were in force before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zvfeps/eps_binary_header.h>
#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "bound_siblings.h"
#include "failing_heap.h"
#include "kernel_probe.h"
#include "load_host.h"
#include "save_host.h"
#include "sibling_binding.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zvtest::randomBytes;

// A file the loader reads: where its sample text begins, and the bytes of
// each row as a clean load hands them over.
struct RasterFile {
    std::string name;
    std::string path;
    std::string bytes;
    std::size_t samplesStart = 0;  // just after the statement that holds the operator
    uint32_t rowDigits = 0;        // 2 × bytes per row
    std::vector<Bytes> rows;

    // The offset just after the last digit of each row.
    std::vector<std::size_t> rowEnds() const {
        std::vector<std::size_t> ends;
        uint32_t digits = 0;
        for (std::size_t at = samplesStart; at < bytes.size() && ends.size() < rows.size(); ++at) {
            const char c = bytes[at];
            if (c == ' ' || c == '\r' || c == '\n') continue;
            if (++digits == rowDigits) {
                ends.push_back(at + 1);
                digits = 0;
            }
        }
        return ends;
    }
};

std::vector<Bytes> rowsOf(const zvtest::LoadHost& host) {
    std::vector<Bytes> rows;
    for (const zvtest::LoadedRow& row : host.rows()) rows.push_back(row.bytes);
    return rows;
}

// A load of the file whose reads give out at offset readable: it hands over
// exactly the rows whose last digit lies before that offset, and reports the
// truncation unless they are all of them.
void expectRowsBefore(zvtest::LoadHost& host, const RasterFile& file,
                      const std::vector<std::size_t>& rowEnds, std::size_t readable,
                      const std::string& road) {
    const auto whole = static_cast<std::size_t>(
        std::count_if(rowEnds.begin(), rowEnds.end(),
                      [readable](std::size_t rowEnd) { return rowEnd <= readable; }));
    const int32_t load = host.load(file.path);
    EXPECT_EQ(load, whole == file.rows.size() ? ZvStatusOk : ZvStatusTruncated) << road;
    const std::vector<Bytes> rows = rowsOf(host);
    ASSERT_EQ(rows.size(), whole) << road;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.rows.begin())) << road;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        zvtest::resetHeap();
        handles_ = coreOpenHandleCount();
        ASSERT_TRUE(siblings_.bound());
        // A first preview call makes this thread's record; it is not a leak.
        zvtest::LoadHost warmUp;
        ASSERT_EQ(warmUp.info(zvtest::fixturePath("previews/tiff6u-rgb.eps")), ZvStatusOk);
        blocks_ = zvtest::liveBlocks();
    }
    void TearDown() override {
        zvtest::resetHeap();
        EXPECT_EQ(zvtest::liveBlocks(), blocks_);
        EXPECT_EQ(coreOpenHandleCount(), handles_);
    }

    // What every call must leave behind, whatever failed inside it.
    void expectCleanEnd(const zvtest::KernelProbe& probe, const std::string& road) {
        EXPECT_EQ(zvtest::liveBlocks(), blocks_) << road << ": module blocks leaked";
        EXPECT_EQ(coreOpenHandleCount(), handles_) << road << ": files left open";
        EXPECT_TRUE(probe.inForce()) << road << ": the routines in force were not put back";
    }

    static RasterFile savedRaster(const std::string& name, int32_t width, int32_t height,
                                  int32_t rowOrder) {
        RasterFile file;
        file.name = name;
        file.path = zvtest::scratchPath(name + ".eps");
        zvtest::SaveHost saver(
            width, height,
            randomBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 7));
        saver.setRowOrder(rowOrder);
        EXPECT_EQ(saver.save(file.path), ZvStatusOk);
        finish(file, "\r\ndopic\r\n", 2 * static_cast<uint32_t>(width));
        return file;
    }

    // A program of its own: definitions, a shorthand, names for operands and
    // three-component samples, so that discovery allocates several entries.
    static RasterFile writtenRaster() {
        RasterFile file;
        file.name = "colour program";
        file.path = zvtest::scratchPath("colour.eps");
        zvtest::writeBytes(file.path,
                           "%!PS-Adobe-3.0 EPSF-3.0\r\n"
                           "%%BoundingBox: 0 0 3 2\r\n"
                           "/bd {bind def} bind def\r\n"
                           "/w 3 def\r\n"
                           "/h 2 def\r\n"
                           "/line {1 2 add} bd\r\n"
                           "/picstr 9 string def\r\n"
                           "w h 8 [w 0 0 h neg 0 h] {currentfile picstr readhexstring pop} "
                           "false 3 colorimage\r\n"
                           "FF0000 00FF00 0000FF\r\n"
                           "102030405060708090\r\n"
                           "%%Trailer\r\n");
        finish(file, "colorimage\r\n", 18);
        return file;
    }

    static void finish(RasterFile& file, const std::string& statementEnd, uint32_t rowDigits) {
        file.bytes = zvtest::readBytes(file.path);
        file.samplesStart = file.bytes.rfind(statementEnd) + statementEnd.size();
        file.rowDigits = rowDigits;
        zvtest::LoadHost host;
        EXPECT_EQ(host.infoAndLoad(file.path), ZvStatusOk) << file.name;
        file.rows = rowsOf(host);
    }

    std::vector<RasterFile> rasterFiles() const {
        return {savedRaster("seven by three", 7, 3, 0), savedRaster("two lines per row", 61, 4, 2),
                writtenRaster()};
    }

    zvtest::BoundSiblings siblings_;
    long blocks_ = 0;
    int32_t handles_ = 0;
};

const char* const kPreviewFixtures[] = {"previews/tiff6u-rgb.eps", "previews/wmf-gray8.eps"};

// ---------------------------------------------------------------------------
// Module allocations, failed one at a time.

TEST_F(FaultInjection, EveryAllocationOfInfoFailsWithNoMemory) {
    std::vector<std::string> paths;
    for (const RasterFile& file : rasterFiles()) paths.push_back(file.path);
    for (const char* fixture : kPreviewFixtures) paths.push_back(zvtest::fixturePath(fixture));

    for (const std::string& path : paths) {
        zvtest::KernelProbe probe;
        zvtest::resetHeap();
        {
            zvtest::LoadHost clean;
            ASSERT_EQ(clean.info(path), ZvStatusOk) << path;
        }
        const long allocations = zvtest::allocationCount();
        ASSERT_GE(allocations, 1) << path;
        for (long k = 1; k <= allocations; ++k) {
            zvtest::failAllocation(k);
            zvtest::LoadHost host;
            const FileInfo before = host.fileInfo();
            EXPECT_EQ(host.info(path), ZvStatusNoMemory) << path << ", allocation " << k;
            // Discovery writes nothing before its last entry is stored.
            EXPECT_EQ(host.fileInfo().format, before.format) << path << ", allocation " << k;
            expectCleanEnd(probe, path + ", allocation " + std::to_string(k));
        }
        // Past the last allocation nothing fails.
        zvtest::failAllocation(allocations + 1);
        zvtest::LoadHost host;
        EXPECT_EQ(host.info(path), ZvStatusOk) << path;
        zvtest::resetHeap();
    }
}

TEST_F(FaultInjection, EveryAllocationOfALoadFailsWithNoMemory) {
    for (const RasterFile& file : rasterFiles()) {
        zvtest::KernelProbe probe;
        zvtest::LoadHost described;
        ASSERT_EQ(described.info(file.path), ZvStatusOk);

        zvtest::resetHeap();
        {
            zvtest::LoadHost clean;
            clean.fileInfo() = described.fileInfo();
            ASSERT_EQ(clean.load(file.path), ZvStatusOk) << file.name;
        }
        // The second identification's buffer and entries, the read buffer
        // and the row buffer.
        const long allocations = zvtest::allocationCount();
        ASSERT_GE(allocations, 3) << file.name;
        for (long k = 1; k <= allocations; ++k) {
            zvtest::failAllocation(k);
            zvtest::LoadHost host;
            host.fileInfo() = described.fileInfo();
            const std::string road = file.name + ", allocation " + std::to_string(k);
            EXPECT_EQ(host.load(file.path), ZvStatusNoMemory) << road;
            EXPECT_TRUE(host.rows().empty()) << road;
            expectCleanEnd(probe, road);
        }
        zvtest::resetHeap();
    }
}

TEST_F(FaultInjection, EveryAllocationOfASaveFailsWithNoMemory) {
    zvtest::KernelProbe probe;
    zvtest::resetHeap();
    {
        zvtest::SaveHost clean(5, 3, randomBytes(15, 3));
        ASSERT_EQ(clean.save(zvtest::scratchPath("clean.eps")), ZvStatusOk);
    }
    const long allocations = zvtest::allocationCount();
    ASSERT_GE(allocations, 1);
    for (long k = 1; k <= allocations; ++k) {
        zvtest::failAllocation(k);
        zvtest::SaveHost host(5, 3, randomBytes(15, 3));
        const std::string path = zvtest::scratchPath("no-line-buffer.eps");
        EXPECT_EQ(host.save(path), ZvStatusNoMemory) << k;
        EXPECT_EQ(host.countOf(zvtest::SaveCall::Kind::End), 1);
        EXPECT_TRUE(host.fetchedRows().empty());
        // The line buffer is taken after the first line was written.
        EXPECT_EQ(zvtest::readBytes(path), "%!PS-Adobe-3.0 EPSF-3.0\r\n");
        expectCleanEnd(probe, "save, allocation " + std::to_string(k));
    }
    zvtest::resetHeap();
}

// A thread whose preview record cannot be made reads through the shared
// fallback record, and the preview call still succeeds.
TEST_F(FaultInjection, PreviewRecordThatCannotBeMadeFallsBack) {
    for (const char* fixture : kPreviewFixtures) {
        int32_t info = 0;
        int32_t load = 0;
        long blocksInThread = 0;
        std::thread fresh([&] {
            zvtest::KernelProbe probe;
            zvtest::LoadHost host;
            // Allocation 1 is the identification's buffer, 2 this thread's record.
            zvtest::failAllocation(2);
            info = host.info(zvtest::fixturePath(fixture));
            zvtest::failAllocation(1);  // the record again; a preview load takes no other
            load = host.load(zvtest::fixturePath(fixture));
            zvtest::resetHeap();
            blocksInThread = zvtest::liveBlocks();
            EXPECT_TRUE(probe.inForce());
            zvtest::detachThisThread();
        });
        fresh.join();
        EXPECT_EQ(info, ZvStatusOk) << fixture;
        EXPECT_EQ(load, ZvStatusOk) << fixture;
        EXPECT_EQ(blocksInThread, blocks_) << fixture;
    }
}

// ---------------------------------------------------------------------------
// The kernel's services, failing.

TEST_F(FaultInjection, OpensThatFail) {
    zvtest::KernelProbe probe;
    std::vector<std::pair<std::string, FileInfo>> loads;
    for (const RasterFile& file : rasterFiles()) {
        zvtest::LoadHost host;
        ASSERT_EQ(host.info(file.path), ZvStatusOk);
        loads.emplace_back(file.path, host.fileInfo());
    }
    for (const char* fixture : kPreviewFixtures) {
        zvtest::LoadHost host;
        ASSERT_EQ(host.info(zvtest::fixturePath(fixture)), ZvStatusOk);
        loads.emplace_back(zvtest::fixturePath(fixture), host.fileInfo());
    }

    probe.failOpens(true);
    for (const auto& [path, described] : loads) {
        zvtest::LoadHost host;
        host.fileInfo() = described;
        EXPECT_EQ(host.load(path), ZvStatusNotOpened) << path;
        EXPECT_TRUE(host.rows().empty());
        EXPECT_EQ(host.bitmap().allocStatus, 0) << path << ": the bitmap was touched";
        expectCleanEnd(probe, path);
    }

    zvtest::SaveHost saver(4, 2, randomBytes(8, 5));
    const std::string path = zvtest::scratchPath("never-created.eps");
    EXPECT_EQ(saver.save(path), ZvStatusNotCreated);
    EXPECT_EQ(saver.countOf(zvtest::SaveCall::Kind::End), 1);
    EXPECT_TRUE(saver.fetchedRows().empty());
    expectCleanEnd(probe, "save");
}

// The file ends early at every offset, for reads of one byte and of blocks:
// identification needs the raster statement whole, and the load hands over
// exactly the rows whose digits arrived, then reports the truncation.
TEST_F(FaultInjection, ReadsThatComeUpShortAtEveryOffset) {
    for (const RasterFile& file : rasterFiles()) {
        const std::vector<std::size_t> rowEnds = file.rowEnds();
        ASSERT_EQ(rowEnds.size(), file.rows.size()) << file.name;
        for (const uint32_t readBufferSize : {1u, 7u, 65536u}) {
            zvtest::KernelProbe probe;
            for (std::size_t end = 0; end <= file.bytes.size(); ++end) {
                const std::string road = file.name + ", read buffer " +
                                         std::to_string(readBufferSize) + ", end at " +
                                         std::to_string(end);
                probe.endReadsAt(static_cast<int64_t>(end));
                zvtest::LoadHost host(readBufferSize);
                const int32_t info = host.info(file.path);
                ASSERT_EQ(info, end >= file.samplesStart ? ZvStatusOk : ZvStatusNotRecognised)
                    << road;
                if (info == ZvStatusOk) {
                    expectRowsBefore(host, file, rowEnds, end, road);
                    if (HasFatalFailure()) return;
                }
                expectCleanEnd(probe, road);
            }
        }
    }
}

// A read that fails outright at every offset: identification as above; a
// load stops at the first block that fails, after the rows complete before it.
TEST_F(FaultInjection, ReadsThatFailAtEveryOffset) {
    for (const RasterFile& file : rasterFiles()) {
        const std::vector<std::size_t> rowEnds = file.rowEnds();
        for (const uint32_t readBufferSize : {5u, 64u, 65536u}) {
            zvtest::KernelProbe probe;
            for (std::size_t fail = 0; fail <= file.bytes.size(); ++fail) {
                const std::string road = file.name + ", read buffer " +
                                         std::to_string(readBufferSize) + ", fail at " +
                                         std::to_string(fail);
                probe.failReadsAt(static_cast<int64_t>(fail));
                zvtest::LoadHost host(readBufferSize);
                const int32_t info = host.info(file.path);
                ASSERT_EQ(info, fail >= file.samplesStart ? ZvStatusOk : ZvStatusNotRecognised)
                    << road;
                if (info == ZvStatusOk) {
                    // The block, of those read from the samples' start on, that
                    // holds the failing offset; none when it is the file's end.
                    const std::size_t failedBlock =
                        fail >= file.bytes.size()
                            ? SIZE_MAX
                            : file.samplesStart +
                                  (fail - file.samplesStart) / readBufferSize * readBufferSize;
                    expectRowsBefore(host, file, rowEnds, failedBlock, road);
                    if (HasFatalFailure()) return;
                }
                expectCleanEnd(probe, road);
            }
        }
    }
}

// Previews end early, or their reads fail, at every offset. fltInfo answers
// 1 or 0; a file that it no longer describes is described before the fault
// and loaded under it, as a file cut short after fltInfo saw it. A load that
// succeeds hands over the very rows of a clean load; one that fails names
// the short header, or else the data that ended early.
TEST_F(FaultInjection, PreviewReadsThatEndOrFailAtEveryOffset) {
    for (const char* fixture : kPreviewFixtures) {
        const std::string path = zvtest::fixturePath(fixture);
        const std::size_t size = zvtest::readBytes(path).size();
        zvtest::LoadHost clean;
        ASSERT_EQ(clean.infoAndLoad(path), ZvStatusOk);
        const std::vector<Bytes> cleanRows = rowsOf(clean);

        zvtest::KernelProbe probe;
        for (const bool failing : {false, true}) {
            for (std::size_t at = 0; at <= size; ++at) {
                const std::string road = std::string(fixture) +
                                         (failing ? ", fail at " : ", end at ") +
                                         std::to_string(at);
                const auto fault = [&] {
                    probe.clearFaults();
                    if (failing) {
                        probe.failReadsAt(static_cast<int64_t>(at));
                    } else {
                        probe.endReadsAt(static_cast<int64_t>(at));
                    }
                };
                fault();
                zvtest::LoadHost host;
                const int32_t info = host.info(path);
                ASSERT_TRUE(info == ZvStatusOk || info == ZvStatusNotRecognised) << road;
                if (info != ZvStatusOk) {
                    probe.clearFaults();
                    ASSERT_EQ(host.info(path), ZvStatusOk) << road;
                    fault();
                }
                const int32_t load = host.load(path);
                if (load == ZvStatusOk) {
                    EXPECT_EQ(rowsOf(host), cleanRows) << road;
                } else {
                    EXPECT_EQ(load, at < EPS_BINARY_HEADER_SIZE ? ZvStatusShortPreviewHeader
                                                                : ZvStatusTruncated)
                        << road;
                }
                if (at == size) {
                    EXPECT_EQ(load, ZvStatusOk) << road;
                }
                expectCleanEnd(probe, road);
            }
        }
    }
}

// One write of a save comes up short, for every write of the save. Only the
// write that ends a row and the one of "showpage" are checked: after a short
// row no further row is fetched, and the trailer is still written.
TEST_F(FaultInjection, WritesThatComeUpShortAtEveryLine) {
    constexpr int32_t kWidth = 61;  // one line of 120 digits and one of 2 per row
    constexpr int32_t kHeight = 3;
    const Bytes pixels = randomBytes(std::size_t{kWidth} * kHeight, 11);

    zvtest::KernelProbe probe;
    zvtest::SaveHost clean(kWidth, kHeight, pixels);
    const std::string cleanPath = zvtest::scratchPath("clean.eps");
    ASSERT_EQ(clean.save(cleanPath), ZvStatusOk);
    // Each write is one line; tell which row each belongs to (-1: none) and
    // whether its count is checked.
    std::vector<std::string> lines;
    const std::string cleanBytes = zvtest::readBytes(cleanPath);
    for (std::size_t at = 0; at < cleanBytes.size();) {
        const std::size_t next = cleanBytes.find("\r\n", at) + 2;
        lines.push_back(cleanBytes.substr(at, next - at));
        at = next;
    }
    ASSERT_EQ(static_cast<long>(lines.size()), probe.calls().write);
    constexpr std::size_t kHeaderLines = 19;
    constexpr std::size_t kLinesPerRow = 2;
    auto rowOf = [&](std::size_t line) -> int32_t {
        if (line < kHeaderLines || line >= kHeaderLines + kHeight * kLinesPerRow) return -1;
        return static_cast<int32_t>((line - kHeaderLines) / kLinesPerRow);
    };
    auto checked = [&](std::size_t line) {
        return line == lines.size() - 1 ||
               (rowOf(line) >= 0 && (line - kHeaderLines) % kLinesPerRow == kLinesPerRow - 1);
    };

    for (const auto how : {zvtest::KernelProbe::ShortWrite::OneByteShort,
                           zvtest::KernelProbe::ShortWrite::NothingStored}) {
        for (std::size_t cut = 0; cut < lines.size(); ++cut) {
            const std::string road = "write " + std::to_string(cut + 1);
            probe.resetCalls();
            probe.cutWrite(static_cast<long>(cut + 1), how);
            zvtest::SaveHost host(kWidth, kHeight, pixels);
            const std::string path = zvtest::scratchPath("short-write.eps");
            const int32_t status = host.save(path);

            const bool stopsRows = checked(cut) && rowOf(cut) >= 0;
            EXPECT_EQ(status, checked(cut) ? ZvStatusShortWrite : ZvStatusOk) << road;
            const int32_t rowsFetched = stopsRows ? rowOf(cut) + 1 : kHeight;
            EXPECT_EQ(host.fetchedRows().size(), static_cast<std::size_t>(rowsFetched)) << road;
            EXPECT_EQ(host.countOf(zvtest::SaveCall::Kind::End), 1) << road;

            std::string expected;
            for (std::size_t line = 0; line < lines.size(); ++line) {
                if (rowOf(line) >= rowsFetched) continue;
                if (line != cut) {
                    expected += lines[line];
                } else if (how == zvtest::KernelProbe::ShortWrite::OneByteShort) {
                    expected += lines[line].substr(0, lines[line].size() - 1);
                }
            }
            EXPECT_EQ(zvtest::readBytes(path), expected) << road;
            expectCleanEnd(probe, road);
        }
    }
    probe.clearFaults();
}

}  // namespace
