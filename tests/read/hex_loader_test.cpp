// The hex raster loader: the digit stream, the bitmap it prepares, the rows
// it hands over, its reads, and every road out of it with its clean-up.
#include "hex_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "failing_heap.h"
#include "load_host.h"
#include "save_host.h"
#include "test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

std::string str(int32_t value) { return std::to_string(value); }

// A program whose one statement draws the raster, followed by its samples.
std::string rasterProgram(int32_t width, int32_t height, int32_t bits, const std::string& samples) {
    const std::string w = str(width);
    const std::string h = str(height);
    return "%!PS-Adobe-3.0 EPSF-3.0\r\n/picstr " + w + " string def\r\n" + w + " " + h + " " +
           str(bits) + " [" + w + " 0 0 -" + h + " 0 " + h +
           "] {currentfile picstr readhexstring pop} image\r\n" + samples;
}

std::string colorProgram(int32_t width, int32_t height, int32_t bits, int32_t components,
                         const std::string& samples) {
    const std::string w = str(width);
    const std::string h = str(height);
    return "%!PS-Adobe-3.0 EPSF-3.0\r\n/picstr " + w + " string def\r\n" + w + " " + h + " " +
           str(bits) + " [" + w + " 0 0 -" + h + " 0 " + h +
           "] {currentfile picstr readhexstring pop} false " + str(components) + " colorimage\r\n" +
           samples;
}

std::string scratchFile(const std::string& name, const std::string& text) {
    std::string path = zvtest::scratchPath(name);
    zvtest::writeBytes(path, text);
    return path;
}

using zvtest::randomBytes;

Bytes greyRamp(int32_t entries, int32_t step) {
    Bytes palette;
    for (int32_t i = 0; i < entries; ++i) {
        const auto level = static_cast<uint8_t>(std::min(255, i * step));
        palette.insert(palette.end(), {level, level, level, 0});
    }
    return palette;
}

// A bitmap with a value in every field the loader may write, so that any
// write shows.
HostBitmap markedBitmap() {
    HostBitmap bitmap{};
    bitmap.width = 11;
    bitmap.height = 13;
    bitmap.paletteCount = 7;
    bitmap.palette = 0x1234;
    bitmap.rowOrder = 2;
    bitmap.order = 5;
    return bitmap;
}

bool sameBytes(const HostBitmap& a, const HostBitmap& b) {
    return std::memcmp(&a, &b, sizeof(HostBitmap)) == 0;
}

// Every test ends with the module's blocks freed and its files closed.
class HexLoader : public ::testing::Test {
protected:
    void SetUp() override {
        zvtest::resetHeap();
        blocks_ = zvtest::liveBlocks();
        handles_ = coreOpenHandleCount();
    }
    void TearDown() override {
        zvtest::resetHeap();
        EXPECT_EQ(zvtest::liveBlocks(), blocks_) << "module blocks leaked";
        EXPECT_EQ(coreOpenHandleCount(), handles_) << "file handles left open";
    }

private:
    long blocks_ = 0;
    int32_t handles_ = 0;
};

// ---------------------------------------------------------------------------
// Whole loads of files the module's writer made.

struct WriterSize {
    int32_t width;
    int32_t height;
};

class HexLoaderWriterFile : public HexLoader, public ::testing::WithParamInterface<WriterSize> {};

TEST_P(HexLoaderWriterFile, LoadsTheSavedRowsTopRowFirstWithAGreyPalette) {
    const auto [width, height] = GetParam();
    const Bytes pixels = randomBytes(static_cast<std::size_t>(width) * height, 11);
    const std::string path = zvtest::scratchPath("writer.eps");
    {
        zvtest::SaveHost saver(width, height, pixels);
        ASSERT_EQ(saver.save(path), ZvStatusOk);
    }

    zvtest::LoadHost host;
    ASSERT_EQ(host.infoAndLoad(path), ZvStatusOk);
    EXPECT_EQ(host.pixels(), pixels);
    EXPECT_EQ(host.bitmap().paletteCount, 256);
    EXPECT_EQ(host.palette(), greyRamp(256, 1));
    EXPECT_EQ(host.bitmap().rowOrder, 0);
    EXPECT_EQ(host.bitmap().allocStatus, 1);
    EXPECT_EQ(host.bitmap().width, width);
    EXPECT_EQ(host.bitmap().height, height);

    ASSERT_EQ(host.rows().size(), static_cast<std::size_t>(height));
    for (int32_t i = 0; i < height; ++i) {
        const zvtest::LoadedRow& row = host.rows()[static_cast<std::size_t>(i)];
        uint32_t flags = 3;
        if (i == 0) flags |= 4;
        if (i == height - 1) flags |= 8;
        EXPECT_EQ(row.index, i);
        EXPECT_EQ(row.flags, flags) << "row " << i;
        EXPECT_EQ(row.count, 1);
        EXPECT_EQ(row.userData, zvtest::LoadHost::kUserData);
        EXPECT_EQ(row.fileInfo, &host.fileInfo());
        EXPECT_EQ(row.bitmap, &host.bitmap());
    }
}

// 61 pixels: a line of 120 digits and one of 2 per row; 60: an empty line
// ends each row; 1 × 1: the one row has flags 15.
INSTANTIATE_TEST_SUITE_P(Sizes, HexLoaderWriterFile,
                         ::testing::Values(WriterSize{100, 50}, WriterSize{61, 4},
                                           WriterSize{60, 4}, WriterSize{1, 1}, WriterSize{7, 1}),
                         [](const auto& param) {
                             return str(param.param.width) + "x" + str(param.param.height);
                         });

// ---------------------------------------------------------------------------
// Depths: the bytes as they stand in the file, and the grey table.

struct DepthCase {
    const char* name;
    std::string program;
    Bytes row;
    int32_t paletteCount;  // after the load
    Bytes palette;         // entries of the palette made; empty when none
};

class HexLoaderDepth : public HexLoader, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(HexLoaderDepth, PassesTheFileBytesAndTheDepthsGreyTable) {
    const DepthCase& c = GetParam();
    zvtest::LoadHost host;
    ASSERT_EQ(host.infoAndLoad(scratchFile("depth.eps", c.program)), ZvStatusOk);
    ASSERT_EQ(host.rows().size(), 1u);
    EXPECT_EQ(host.rows()[0].bytes, c.row);
    EXPECT_EQ(host.rows()[0].flags, 15u);
    EXPECT_EQ(host.bitmap().paletteCount, c.paletteCount);
    EXPECT_EQ(host.palette(), c.palette);
    if (c.palette.empty()) {
        EXPECT_EQ(host.bitmap().palette, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, HexLoaderDepth,
                         ::testing::Values(DepthCase{"OneBit",
                                                     rasterProgram(10, 1, 1, "FFC0\r\n"),
                                                     {0xFF, 0xC0},
                                                     2,
                                                     {0, 0, 0, 0, 255, 255, 255, 0}},
                                           DepthCase{"FourBitLastGreyIs240",
                                                     rasterProgram(3, 1, 4, "0FA0\r\n"),
                                                     {0x0F, 0xA0},
                                                     16,
                                                     greyRamp(16, 16)},
                                           DepthCase{"EightBitDigitsSplitByALineEnd",
                                                     rasterProgram(1, 1, 8, "0\r\nF\r\n"),
                                                     {0x0F},
                                                     256,
                                                     greyRamp(256, 1)},
                                           DepthCase{"EightBitDigitsSplitByASpace",
                                                     rasterProgram(1, 1, 8, "0 F\r\n"),
                                                     {0x0F},
                                                     256,
                                                     greyRamp(256, 1)},
                                           DepthCase{"ThreeComponentsKeepTheirOrder",
                                                     colorProgram(2, 1, 8, 3, "FF000000FF00\r\n"),
                                                     {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00},
                                                     0,
                                                     {}},
                                           DepthCase{"FourComponents",
                                                     colorProgram(1, 1, 8, 4, "01020304\r\n"),
                                                     {0x01, 0x02, 0x03, 0x04},
                                                     0,
                                                     {}}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Files named after what they show, with the status each must give.

struct FixtureCase {
    const char* file;
    int32_t status;
    Bytes rows;            // every row delivered, in order
    bool bitmapUntouched;  // refused before the bitmap was prepared
};

class HexLoaderFixture : public HexLoader, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(HexLoaderFixture, GivesItsStatusAndTheRowsThatWereWhole) {
    const FixtureCase& c = GetParam();
    zvtest::LoadHost host;
    const std::string path = zvtest::fixturePath(std::string("loader/") + c.file);
    ASSERT_EQ(host.info(path), ZvStatusOk);
    // The host allocates nothing, so a huge declared raster costs no storage.
    host.bitmap() = markedBitmap();
    host.bitmap().flags = ZV_BITMAP_ALLOCATED;
    const HostBitmap before = host.bitmap();

    EXPECT_EQ(host.load(path), c.status);
    EXPECT_EQ(host.pixels(), c.rows);
    if (c.bitmapUntouched) {
        EXPECT_TRUE(sameBytes(host.bitmap(), before));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HexLoaderFixture,
    ::testing::Values(
        FixtureCase{"depth-2.eps", ZvStatusUnsupported, {}, true},
        FixtureCase{"depth-16.eps", ZvStatusUnsupported, {}, true},
        FixtureCase{"two-digits-per-row-beyond-32-bits.eps", ZvStatusUnsupported, {}, true},
        FixtureCase{"row-buffer-beyond-32-bits.eps", ZvStatusUnsupported, {}, true},
        FixtureCase{"ends-inside-third-row.eps",
                    ZvStatusTruncated,
                    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                    false},
        FixtureCase{"ends-before-third-row.eps",
                    ZvStatusTruncated,
                    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                    false},
        FixtureCase{"height-2147483647.eps", ZvStatusTruncated, {0, 1, 2, 3, 4, 5}, false},
        FixtureCase{
            "lowercase-digits.eps", ZvStatusOk, {0xAB, 0xCD, 0xEF, 0x0A, 0x0B, 0x0C}, false},
        FixtureCase{"stray-bytes-take-zero.eps", ZvStatusOk, {0x01, 0x02, 0x00}, false},
        FixtureCase{"digits-after-operator.eps", ZvStatusOk, {0xAB, 0xCD}, false}),
    [](const auto& param) {
        // Test names take letters, digits and underscores.
        std::string name = param.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// ---------------------------------------------------------------------------
// The bitmap the loader prepares.

const std::string& eightBitFile() {
    static const std::string path =
        scratchFile("eight.eps", rasterProgram(4, 2, 8, "00112233\r\n44556677\r\n"));
    return path;
}

TEST_F(HexLoader, ABitmapTheHostAllocatedGetsAPaletteButNoNewStorage) {
    zvtest::LoadHost host;
    host.bitmap().flags = ZV_BITMAP_ALLOCATED;
    host.bitmap().width = 300;  // wider than the file: the rows still hold the file's width
    // A host may read whole rows of its own bitmap's width from the buffer.
    static constexpr std::size_t kHostRowBytes = 300;
    host.setObserver([](const zvtest::LoadedRow& row) {
        EXPECT_GE(zvtest::blockSize(row.buffer), kHostRowBytes);
        const Bytes whole(row.buffer, row.buffer + kHostRowBytes);
        EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 4), row.bytes);
    });
    ASSERT_EQ(host.infoAndLoad(eightBitFile()), ZvStatusOk);
    EXPECT_EQ(host.bitmap().allocStatus, 0);
    EXPECT_EQ(host.bitmap().width, 300);
    EXPECT_EQ(host.bitmap().paletteCount, 256);
    EXPECT_EQ(host.palette(), greyRamp(256, 1));
    EXPECT_EQ(host.pixels(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
}

TEST_F(HexLoader, OrderZeroOrOneIsRestoredAnyOtherBecomesZero) {
    for (const auto& [before, after] : Pairs{{0, 0}, {1, 1}, {5, 0}, {2, 0}, {-1, 0}}) {
        zvtest::LoadHost host;
        host.bitmap().order = before;
        host.bitmap().rowOrder = 2;
        ASSERT_EQ(host.infoAndLoad(eightBitFile()), ZvStatusOk);
        EXPECT_EQ(host.bitmap().order, after) << "order " << before;
        EXPECT_EQ(host.bitmap().rowOrder, 0);
    }
}

TEST_F(HexLoader, ColourRastersPassOnlyAPaletteTheHostAskedForAndAtMost256Entries) {
    const std::string path = scratchFile("rgb.eps", colorProgram(2, 1, 8, 3, "FF000000FF00\r\n"));
    for (const auto& [left, entries] : Pairs{{0, -1}, {5, 5}, {256, 256}, {300, 256}}) {
        zvtest::LoadHost host;
        host.bitmap().paletteCount = left;
        ASSERT_EQ(host.infoAndLoad(path), ZvStatusOk);
        EXPECT_EQ(host.bitmap().paletteCount, left) << "the count is never written for 24 bits";
        if (entries < 0) {
            EXPECT_EQ(host.bitmap().palette, 0u);
        } else {
            // Cleared entries: all black.
            EXPECT_EQ(host.palette(), Bytes(static_cast<std::size_t>(entries) * 4, 0))
                << "count " << left;
        }
    }
}

// ---------------------------------------------------------------------------
// Reads, watched through an exchanged read routine.

class ReadSpy {
public:
    // Reads of blockSize bytes are the ones watched: those of the sample
    // text (and, for a block of 1, the statement reader's too).
    explicit ReadSpy(int32_t blockSize) {
        block() = blockSize;
        asked().clear();
        delivered().clear();
        cap() = 0;
        overReport() = 0;
        slot_ = reinterpret_cast<CoreRoutine>(&spyRead);
        exchange();
        kernelRead() = reinterpret_cast<CoreReadRoutine>(slot_);
    }
    ~ReadSpy() { exchange(); }
    ReadSpy(const ReadSpy&) = delete;
    ReadSpy& operator=(const ReadSpy&) = delete;

    // Counts asked and delivered by each watched read.
    static std::vector<int32_t>& asked() {
        static std::vector<int32_t> counts;
        return counts;
    }
    static std::vector<int32_t>& delivered() {
        static std::vector<int32_t> counts;
        return counts;
    }
    // Each read delivers at most this many bytes; 0 for no limit.
    static int32_t& cap() {
        static int32_t n = 0;
        return n;
    }
    // Added to the count each read reports, beyond the bytes it stored.
    static int32_t& overReport() {
        static int32_t n = 0;
        return n;
    }

private:
    static int32_t& block() {
        static int32_t n = 0;
        return n;
    }
    void exchange() {
        coreExchangeIoRoutines(nullptr, &slot_, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
    }
    static CoreReadRoutine& kernelRead() {
        static CoreReadRoutine routine = nullptr;
        return routine;
    }
    static int32_t ZVAPI spyRead(int32_t handle, void* buffer, int32_t count,
                                 uint32_t passThrough) {
        const bool sample = count == block();
        const int32_t wanted = sample && cap() > 0 ? std::min(count, cap()) : count;
        const int32_t got = kernelRead()(handle, buffer, wanted, passThrough);
        if (!sample) return got;
        asked().push_back(count);
        delivered().push_back(got);
        return got + overReport();
    }

    CoreRoutine slot_;
};

TEST_F(HexLoader, EveryReadAsksForTheBlockSizeAndTheBlockIsRefilledRightAfterItsLastByte) {
    // 18 bytes of samples, then the trailer.
    const std::string path =
        scratchFile("blocks.eps", rasterProgram(4, 2, 8, "00112233\r\n44556677\r\nshowpage\r\n"));
    const Bytes expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Blocks of 9, 6 and 18 end exactly at the last digit, and a read
    // follows it at once; blocks of 7 and 100 end the image inside a block.
    for (const auto& [block, reads] : Pairs{{9, 3}, {6, 4}, {18, 2}, {7, 3}, {100, 1}}) {
        zvtest::LoadHost host(static_cast<uint32_t>(block));
        ASSERT_EQ(host.info(path), ZvStatusOk);
        const ReadSpy spy(block);
        ASSERT_EQ(host.load(path), ZvStatusOk) << "blocks of " << block;
        EXPECT_EQ(host.pixels(), expected);
        EXPECT_EQ(ReadSpy::asked(), std::vector<int32_t>(static_cast<std::size_t>(reads), block))
            << "blocks of " << block;
    }
}

TEST_F(HexLoader, DecodesOnlyTheBytesEachReadDelivered) {
    // Sample text of several blocks.
    const Bytes pixels = randomBytes(std::size_t{61} * 100, 3);
    const std::string path = zvtest::scratchPath("short-reads.eps");
    {
        zvtest::SaveHost saver(61, 100, pixels);
        ASSERT_EQ(saver.save(path), ZvStatusOk);
    }
    // Reads that stop short of the block, and reads that report more than
    // they stored or than was asked: neither may move a byte out of place.
    // A read that fills the block and reports more than it was asked leaves
    // the rows as they are: the decoder never goes past the block.
    for (const auto& [cap, overReport] : Pairs{{3, 0}, {1, 0}, {0, 1}, {0, 5000}, {7, 100}}) {
        zvtest::LoadHost host(4096);
        ASSERT_EQ(host.info(path), ZvStatusOk);
        const ReadSpy spy(4096);
        ReadSpy::cap() = cap;
        ReadSpy::overReport() = overReport;
        const int32_t status = host.load(path);
        if (overReport == 0 || cap == 0) {
            EXPECT_EQ(status, ZvStatusOk);
            EXPECT_EQ(host.pixels(), pixels)
                << "reads capped at " << cap << ", reporting " << overReport << " more";
        } else {
            // Bytes that were never stored decode as whatever the block held;
            // only the bounds are in question here.
            EXPECT_TRUE(status == ZvStatusOk || status == ZvStatusTruncated);
        }
    }
}

TEST_F(HexLoader, AOneByteReadBufferGivesWhatALargeOneGives) {
    const Bytes pixels = randomBytes(std::size_t{100} * 50, 5);
    const std::string path = zvtest::scratchPath("one-byte.eps");
    {
        zvtest::SaveHost saver(100, 50, pixels);
        ASSERT_EQ(saver.save(path), ZvStatusOk);
    }
    zvtest::LoadHost small(1);
    zvtest::LoadHost large(1 << 20);
    ASSERT_EQ(small.info(path), ZvStatusOk);
    {
        const ReadSpy spy(1);
        ASSERT_EQ(small.load(path), ZvStatusOk);
        // One read per byte of text up to the image's last digit, and the
        // refill after it, which still finds the trailer.
        EXPECT_TRUE(std::all_of(ReadSpy::delivered().begin(), ReadSpy::delivered().end(),
                                [](int32_t n) { return n == 1; }));
        EXPECT_GT(ReadSpy::asked().size(), 2u * 100 * 50);
    }
    ASSERT_EQ(large.infoAndLoad(path), ZvStatusOk);
    EXPECT_EQ(small.pixels(), pixels);
    EXPECT_EQ(large.pixels(), pixels);
}

// ---------------------------------------------------------------------------
// The roads out of a load, each with its clean-up (checked by the fixture).

TEST_F(HexLoader, AFileThatCannotBeOpenedChangesNothing) {
    zvtest::LoadHost host;
    host.fileInfo().format = EpsFormatRaster;
    host.bitmap() = markedBitmap();
    const HostBitmap before = host.bitmap();
    EXPECT_EQ(host.load(zvtest::scratchPath("missing.eps")), ZvStatusNotOpened);
    EXPECT_TRUE(sameBytes(host.bitmap(), before));
    EXPECT_TRUE(host.rows().empty());
}

TEST_F(HexLoader, ASecondIdentificationThatFindsNoRasterStopsBeforeTheBitmap) {
    const std::string& raster = eightBitFile();
    const std::string noRaster = scratchFile("no-raster.eps", "%!PS-Adobe-3.0\r\n1 2 moveto\r\n");
    const std::string notPostScript = scratchFile("not-ps.eps", "GIF89a and thirty bytes or more.");
    // A file that became a binary-header file: its preview is never read
    // from a load of format 16, and the description stays a raster's.
    const std::string withPreview = zvtest::fixturePath("previews/tiff4-mono.eps");
    // The file changed since fltInfo saw it (-9), or the identification ran
    // out of memory (-1).
    const std::vector<std::tuple<std::string, long, int32_t>> roads{
        {noRaster, 0, ZvStatusUnsupported},
        {notPostScript, 0, ZvStatusUnsupported},
        {withPreview, 0, ZvStatusUnsupported},
        {raster, 1, ZvStatusNoMemory},
        {raster, 2, ZvStatusNoMemory}};
    for (const auto& [path, failAt, status] : roads) {
        zvtest::LoadHost host;
        ASSERT_EQ(host.info(raster), ZvStatusOk);
        host.bitmap() = markedBitmap();
        const HostBitmap before = host.bitmap();
        zvtest::failAllocation(failAt);
        EXPECT_EQ(host.load(path), status) << path << " failing allocation " << failAt;
        zvtest::resetHeap();
        EXPECT_TRUE(sameBytes(host.bitmap(), before));
        EXPECT_TRUE(host.rows().empty());
        EXPECT_EQ(host.fileInfo().format, EpsFormatRaster) << path;
    }
}

TEST_F(HexLoader, NoMemoryForEitherBufferLeavesTheBitmapPrepared) {
    long allocations = 0;
    {
        zvtest::LoadHost host;
        ASSERT_EQ(host.info(eightBitFile()), ZvStatusOk);
        zvtest::resetHeap();
        ASSERT_EQ(host.load(eightBitFile()), ZvStatusOk);
        allocations = zvtest::allocationCount();
    }
    // The read buffer and the row buffer are the load's last two blocks.
    for (const long failAt : {allocations - 1, allocations}) {
        zvtest::LoadHost host;
        ASSERT_EQ(host.info(eightBitFile()), ZvStatusOk);
        host.bitmap().order = 1;
        zvtest::failAllocation(failAt);
        EXPECT_EQ(host.load(eightBitFile()), ZvStatusNoMemory) << "allocation " << failAt;
        zvtest::resetHeap();
        EXPECT_EQ(host.bitmap().allocStatus, 1);
        EXPECT_EQ(host.bitmap().paletteCount, 256);
        EXPECT_EQ(host.palette(), greyRamp(256, 1));
        EXPECT_EQ(host.bitmap().rowOrder, 0);
        EXPECT_EQ(host.bitmap().order, 1);
        EXPECT_TRUE(host.rows().empty());
    }
}

TEST_F(HexLoader, AReadBufferOfNoBytesIsRefusedBeforeTheBitmap) {
    zvtest::LoadHost host(0);
    ASSERT_EQ(host.info(eightBitFile()), ZvStatusOk);
    host.bitmap() = markedBitmap();
    const HostBitmap before = host.bitmap();
    EXPECT_EQ(host.load(eightBitFile()), ZvStatusUnsupported);
    EXPECT_TRUE(sameBytes(host.bitmap(), before));
}

TEST_F(HexLoader, ACallbackThatStopsEndsTheLoadWithItsStatus) {
    const std::string path = zvtest::scratchPath("five-rows.eps");
    {
        zvtest::SaveHost saver(3, 5, randomBytes(15, 9));
        ASSERT_EQ(saver.save(path), ZvStatusOk);
    }
    for (const auto& [failingRow, value] : Pairs{{2, 0}, {0, -77}, {4, 2}}) {
        zvtest::LoadHost host;
        host.failRow(failingRow, value);
        EXPECT_EQ(host.infoAndLoad(path), value);
        ASSERT_EQ(host.rows().size(), static_cast<std::size_t>(failingRow) + 1);
        EXPECT_EQ(host.rows().back().index, failingRow);
    }
}

TEST_F(HexLoader, RequestFieldsAreReadAtEachUseButTheBlockSizeOnlyOnce) {
    zvtest::LoadHost host(4);
    ASSERT_EQ(host.info(eightBitFile()), ZvStatusOk);
    host.setObserver([&host](const zvtest::LoadedRow& row) {
        if (row.index != 0) return;
        host.request().userData = 99;
        // A read buffer that the host claims has grown must not be filled
        // past what was allocated.
        host.request().readBufferSize = 1 << 20;
    });
    ASSERT_EQ(host.load(eightBitFile()), ZvStatusOk);
    ASSERT_EQ(host.rows().size(), 2u);
    EXPECT_EQ(host.rows()[0].userData, zvtest::LoadHost::kUserData);
    EXPECT_EQ(host.rows()[1].userData, 99u);
    EXPECT_EQ(host.pixels(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
}

TEST_F(HexLoader, LoadsOnSeveralThreadsAtOnceStayApart) {
    std::vector<std::string> paths;
    std::vector<Bytes> pixels;
    for (int i = 0; i < 4; ++i) {
        pixels.push_back(randomBytes(static_cast<std::size_t>(40 + i) * 30, 100 + i));
        paths.push_back(zvtest::scratchPath("thread.eps"));
        zvtest::SaveHost saver(40 + i, 30, pixels.back());
        ASSERT_EQ(saver.save(paths.back()), ZvStatusOk);
    }
    std::vector<Bytes> loaded(4);
    std::vector<int32_t> status(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                zvtest::LoadHost host(static_cast<uint32_t>(7 + i));
                status[i] = host.infoAndLoad(paths[i]);
                loaded[i] = host.pixels();
                if (status[i] != ZvStatusOk) return;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(status[i], ZvStatusOk);
        EXPECT_EQ(loaded[i], pixels[i]);
    }
}

}  // namespace
