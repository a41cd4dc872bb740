// Raster discovery: the module's own files, the simple one-statement forms,
// names, shorthands and operand shifts, every way the scan could fail to end
// or run past a buffer, its clean-up, and the work it does on hostile files.
#include "raster_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "expected_eps.h"
#include "failing_heap.h"
#include "module_heap.h"
#include "statement_reader.h"
#include "test_files.h"

namespace {

const std::string kHeader = "%!PS-Adobe-3.0 EPSF-3.0\r\n";
const std::string kReadProc = "{currentfile picstr readhexstring pop}";

// A FileInfo field discovery has not written.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// The bytes the module's writer produces for a width x height picture.
std::string writerFile(unsigned width, unsigned height) {
    std::vector<uint8_t> samples;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x)
            samples.push_back(static_cast<uint8_t>(x * 7 + y * 13));
    }
    return zvtest::epsFile(width, height, samples);
}

// "W H B [W 0 0 -H 0 H] {...} image" on one line.
std::string rasterLine(const std::string& operands, const std::string& matrix,
                       const std::string& op = "image") {
    return operands + " [" + matrix + "] " + kReadProc + " " + op + "\r\n";
}

struct Discovered {
    int32_t result = 0;
    FileInfo info{};
    int32_t position = -1;
};

// Runs discovery on bytes as the identification routine would, with a work
// buffer from the module heap, and checks that every block is freed again.
Discovered discover(const std::string& bytes, zv::DiscoveryWork* work = nullptr) {
    const std::string path = zvtest::scratchPath("discovery.eps");
    zvtest::writeBytes(path, bytes);
    Discovered out;
    std::memset(&out.info, 0x5A, sizeof out.info);
    const long blocksBefore = zvtest::liveBlocks();
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    EXPECT_GE(handle, 0);
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &out.info;
    auto* buffer = static_cast<char*>(zv::moduleAlloc(zv::kStatementBufferSize));
    out.result = zv::discoverRaster(&request, buffer, work);
    out.position = coreSeekFile(handle, 0, CORE_SEEK_CUR);
    coreCloseFile(handle);
    EXPECT_EQ(zvtest::liveBlocks(), blocksBefore);
    return out;
}

struct DiscoveryCase {
    const char* name;
    std::string body;  // after the header line
    int32_t result;
    int32_t width = kUntouched;
    int32_t height = kUntouched;
    int32_t bitsPerPixel = kUntouched;
    uint32_t imageSize = static_cast<uint32_t>(kUntouched);
};

std::string definitions(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "/n" + std::to_string(i) + " " + std::to_string(i) + " def\r\n";
    }
    return text;
}

std::vector<DiscoveryCase> discoveryCases() {
    const std::string picstr = "/picstr 100 string def\r\n";
    const std::string raster100x50 = rasterLine("100 50 8", "100 0 0 -50 0 50");
    return {
        // The module's own files, less their header line.
        {"Writer100x50", writerFile(100, 50).substr(kHeader.size()), 1, 100, 50, 8, 5000},
        {"Writer1x1", writerFile(1, 1).substr(kHeader.size()), 1, 1, 1, 8, 4},
        // "[width" is neither a number nor a name.
        {"WriterZeroWidth", writerFile(0, 50).substr(kHeader.size()), 0},
        // The height falls back to the matrix's "0", a second zero: the width
        // was already written.
        {"WriterZeroHeight", writerFile(100, 0).substr(kHeader.size()), 0, 100},
        {"OneLine", picstr + rasterLine("100 100 8", "100 0 0 -100 0 100"), 1, 100, 100, 8, 10000},
        {"OperatorAloneOnItsLine",
         picstr + "100 100 8\r\n[100 0 0 -100 0 100]\r\n" + kReadProc + "\r\nimage\r\n", 0},
        {"ColorImageThreeComponents",
         rasterLine("100 50 8", "100 0 0 -50 0 50", "false 3 colorimage"), 1, 100, 50, 24, 15000},
        {"ColorImageFourBitSamples",
         rasterLine("100 50 4", "100 0 0 -50 0 50", "false 3 colorimage"), 1, 100, 50, 4, 2600},
        {"ZeroWidthFromTheMatrix", rasterLine("0 64 8", "64 0 0 -64 0 64"), 1, 64, 64, 8, 4096},
        {"ZeroHeightFromTheMatrix", rasterLine("64 0 8", "64 0 0 -64 0 64"), 1, 64, 64, 8, 4096},
        {"OperandsByName", "/w 120 def\r\n/h 80 def\r\n" + rasterLine("w h 8", "w 0 0 h neg 0 h"),
         1, 120, 80, 8, 9600},
        {"FirstDefinitionWins",
         "/w 100 def\r\n/w 200 def\r\n" + rasterLine("w 50 8", "w 0 0 -50 0 50"), 1, 100, 50, 8,
         5000},
        {"NegativeWidth", rasterLine("-100 50 8", "100 0 0 -50 0 50"), 0},
        {"FractionalWidth", rasterLine("1.5 50 8", "100 0 0 -50 0 50"), 0},
        {"UndefinedName", rasterLine("w 50 8", "w 0 0 -50 0 50"), 0},
        {"NegativeHeightAfterWidth", rasterLine("100 -50 8", "100 0 0 -50 0 50"), 0, 100},
        {"ZeroBits", rasterLine("100 50 0", "100 0 0 -50 0 50"), 0, 100, 50},
        {"GsaveShiftsTheOperands", rasterLine("gsave 100 100 8", "100 0 0 -100 0 100"), 1, 100, 100,
         8, 10000},
        // Numbers wrap in 32 bits: 2^32 + 100 is 100; 2^31 is negative.
        {"WidthWraps", rasterLine("4294967396 50 8", "100 0 0 -50 0 50"), 1, 100, 50, 8, 5000},
        {"WidthWrapsNegative", rasterLine("2147483648 50 8", "100 0 0 -50 0 50"), 0},
        // Shorthands.
        {"BindDefShorthand", "/bd {bind def} bind def\r\n/p {1 2 add} bd\r\n" + raster100x50, 1,
         100, 50, 8, 5000},
        {"ShorthandClosedDefinitionIsNotStored",
         "/bd {bind def} bind def\r\n/p {100} bd\r\n" + rasterLine("p 50 8", "p 0 0 -50 0 50"), 0},
        // Two characters after the pattern are the least that makes a
        // shorthand; with one, "/p ... ld" stays open.
        {"ShorthandWithTwoCharactersAfterThePattern",
         "/ld {load def} x def\r\n/p {1 2 add} ld\r\n" + raster100x50, 1, 100, 50, 8, 5000},
        {"NoShorthandWithOneCharacterAfterThePattern",
         "/ld {load def}x def\r\n/p {1 2 add} ld\r\n" + raster100x50, 0},
        // No word after the pattern: no shorthand, so "/p ... ld" stays open.
        {"LoadDefWithoutTrailingWord", "/ld {load def} def\r\n/p {1 2 add} ld\r\n" + raster100x50,
         0},
        {"ElevenCharacterShorthand",
         "/qqqqqqqqqqq {bind def} bind def\r\n/p {1 2 add} qqqqqqqqqqq\r\n" + raster100x50, 1, 100,
         50, 8, 5000},
        {"TwelveCharacterNameMakesNoShorthand",
         "/qqqqqqqqqqqq {bind def} bind def\r\n/p {1 2 add} qqqqqqqqqqqq\r\n" + raster100x50, 0},
        // " /b 2 def" starts with a space and is not stored.
        {"SecondDefinitionOnALine",
         "/a 1 def /b 2 def\r\n" + rasterLine("b 50 8", "b 0 0 -50 0 50"), 0},
        // The value's third word "image" shifts the operands of every later
        // raster for the rest of the scan.
        {"OperandShiftLasts", "/y 5 def\r\n/x {1 2 image y} def\r\nx\r\n" + raster100x50, 1, 50, 8,
         100, 5024},
        // A comment is skipped whole, whatever word ends it.
        {"CommentEndingInImage", "%%Title: a grey image\r\n" + raster100x50, 1, 100, 50, 8, 5000},
        // Statements that run out before a raster operator.
        {"TrailingNumbersAreNoRaster", "100 200 300", 0},
        {"CrOnlyLineEnds", "/w 100 def\rw 50 8 image\r", 0},
        // Substitution that comes back to a name already put in place.
        {"ProcedureEndingWithItsOwnName", "/p {1 2 p} def\r\np\r\n" + raster100x50, 0},
        {"ProceduresCallingEachOther", "/a {1 2 b} def\r\n/b {1 2 a} def\r\na\r\n" + raster100x50,
         0},
        {"EmptyValueEndingTheStatement", "/e def\r\ne\r\n" + raster100x50, 0},
        // Name resolution that cycles or finds no value.
        {"NameDefinedAsItself", "/w w def\r\n" + rasterLine("w 50 8", "w 0 0 -50 0 50"), 0},
        {"NamesDefinedAsEachOther",
         "/w v def\r\n/v w def\r\n" + rasterLine("w 50 8", "w 0 0 -50 0 50"), 0},
        {"NameWithoutValue", "/w def\r\n" + rasterLine("w 50 8", "w 0 0 -50 0 50"), 0},
        {"NameResolvingThroughNames",
         "/w v def\r\n/v 100 def\r\n" + rasterLine("w 50 8", "w 0 0 -50 0 50"), 1, 100, 50, 8,
         5000},
        // Zero fallbacks that are zero again, or missing.
        {"ZeroWidthAndZeroInTheMatrix", rasterLine("0 50 8", "0 0 0 -50 0 50"), 0},
        {"ZeroWidthWithNoMatrix", "0 5 image\r\n", 0},
        {"ZeroBitsNamedZero", "/b 0 def\r\n" + rasterLine("100 50 b", "100 0 0 -50 0 50"), 0, 100,
         50},
        // colorimage's count is 1, 3 or 4 or there is no raster: a statement
        // too short to hold one (even with "colorimage" defined as 8, which
        // would fill every operand), any other byte in its place, and
        // separate sources, one per component, which are not interleaved.
        {"ShortColorImageStatement", "/colorimage 8 def\r\ncolorimage\r\n", 0},
        {"ColorImageCountOfOne", rasterLine("2 2 8", "2 0 0 -2 0 2", "false 1 colorimage"), 1, 2, 2,
         8, 8},
        {"ColorImageCountOfFour", rasterLine("2 2 8", "2 0 0 -2 0 2", "false 4 colorimage"), 1, 2,
         2, 32, 16},
        {"ColorImageCountNotADigit", "2 2 8 [2 0 0 -2 0 2] {x} false ! colorimage\r\n", 0},
        {"ColorImageCountOfTwo", rasterLine("2 2 8", "2 0 0 -2 0 2", "false 2 colorimage"), 0},
        {"ColorImageCountByName",
         "/n 3 def\r\n" + rasterLine("2 2 8", "2 0 0 -2 0 2", "false n colorimage"), 0},
        // "true" before the count: one source per component for 3 or 4, one
        // source still for 1; a name bound to true is not looked up.
        {"ColorImageSeparateSources", "2 2 8 [2 0 0 -2 0 2] {r} {g} {b} true 3 colorimage\r\n", 0},
        {"ColorImageFourSeparateSources",
         "2 2 8 [2 0 0 -2 0 2] {c} {m} {y} {k} true 4 colorimage\r\n", 0},
        {"ColorImageOneSourceSaidTrue", rasterLine("2 2 8", "2 0 0 -2 0 2", "true 1 colorimage"), 1,
         2, 2, 8, 8},
        {"ColorImageSourcesByName",
         "/t true def\r\n" + rasterLine("2 2 8", "2 0 0 -2 0 2", "t 3 colorimage"), 1, 2, 2, 24,
         16},
        // Capacities: words longer than the 99-character token buffer.
        {"NinetyNineCharacterName",
         "/" + std::string(99, 'a') + " 100 def\r\n" +
             rasterLine(std::string(99, 'a') + " 50 8", "100 0 0 -50 0 50"),
         1, 100, 50, 8, 5000},
        {"LongWordDoesNotMatchByItsPrefix",
         "/" + std::string(99, 'a') + " 100 def\r\n" +
             rasterLine(std::string(100, 'a') + " 50 8", "100 0 0 -50 0 50"),
         0},
        {"LongNameMatchesNothing",
         "/" + std::string(150, 'a') + " 100 def\r\n" +
             rasterLine(std::string(150, 'a') + " 50 8", "100 0 0 -50 0 50"),
         0},
        {"LongNumberIsNoNumber", rasterLine(std::string(100, '1') + " 50 8", "100 0 0 -50 0 50"),
         0},
        {"LongLastWordIsCutWhole",
         "100 50 8 [100 0 0 -50 0 50] " + kReadProc + " image " + std::string(200, 'F') + "\r\n", 1,
         100, 50, 8, 5000},
        // Capacities: more than 500 definitions. The first 500 resolve; later
        // ones are not stored, and a shorthand made after them still works.
        {"DefinitionsBeyondTheTableResolveNot",
         definitions(500) + "/w 120 def\r\n" + rasterLine("w 50 8", "w 0 0 -50 0 50"), 0},
        {"DefinitionsWithinTheTableStillResolve",
         definitions(600) + rasterLine("n7 n500 8", "n7 0 0 -n500 0 n500"), 1, 7, 500, 8, 4000},
        {"ShorthandBeyondTheTable",
         definitions(500) + "/bd {bind def} bind def\r\n/p {1 2 add} bd\r\n" + raster100x50, 1, 100,
         50, 8, 5000},
    };
}

class DiscoveryCases : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryCases, GiveTheirRaster) {
    const DiscoveryCase& c = GetParam();
    const Discovered d = discover(kHeader + c.body);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.info.width, c.width);
    EXPECT_EQ(d.info.height, c.height);
    EXPECT_EQ(d.info.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(d.info.imageSize, c.imageSize);
    if (c.result == 1) {
        EXPECT_EQ(d.info.format, EpsFormatRaster);
        EXPECT_STREQ(d.info.compression, "None");
    } else {
        EXPECT_EQ(d.info.format, kUntouched);
        EXPECT_EQ(d.info.compression[0], 0x5A);
    }
    // Host fields are never touched.
    for (const uint8_t b : d.info.hostFields0) ASSERT_EQ(b, 0x5A);
    for (const uint8_t b : d.info.hostFields1) ASSERT_EQ(b, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Discovery, DiscoveryCases, testing::ValuesIn(discoveryCases()),
                         [](const testing::TestParamInfo<DiscoveryCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(Discovery, LeavesTheFileWhereTheSamplesBegin) {
    const std::string file = writerFile(100, 50);
    const std::string lastLine = "dopic\r\n";
    const size_t samples = file.find(lastLine) + lastLine.size();
    const Discovered d = discover(file);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.position, static_cast<int32_t>(samples));
    EXPECT_EQ(file.substr(samples, 4), std::string("0007"));
}

TEST(Discovery, OneLineRasterLeavesTheFileAfterItsLine) {
    const std::string program =
        kHeader + rasterLine("100 50 8", "100 0 0 -50 0 50", "false 3 colorimage");
    const Discovered d = discover(program + "ABCD\r\n");
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.position, static_cast<int32_t>(program.size()));
}

TEST(Discovery, NoMemoryForTheThirdEntryFreesEverything) {
    const std::string path = zvtest::scratchPath("no-memory.eps");
    zvtest::writeBytes(path, writerFile(100, 50));
    FileInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const long blocksBefore = zvtest::liveBlocks();
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    ASSERT_GE(handle, 0);
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    auto* buffer = static_cast<char*>(zv::moduleAlloc(zv::kStatementBufferSize));
    // The entries for width and height are taken; the one for pixwidth is not.
    zvtest::failAllocation(3);
    const int32_t result = zv::discoverRaster(&request, buffer);
    const long allocations = zvtest::allocationCount();
    zvtest::resetHeap();
    coreCloseFile(handle);
    EXPECT_EQ(result, ZvStatusNoMemory);
    EXPECT_EQ(allocations, 3);
    EXPECT_EQ(zvtest::liveBlocks(), blocksBefore);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
}

// Kernel calls counted through exchanged read and seek routines.
struct CallCounts {
    long reads = 0;
    long seeks = 0;
};
thread_local CallCounts counts;
thread_local CoreRoutine kernelRead = nullptr;
thread_local CoreRoutine kernelSeek = nullptr;

int32_t ZVAPI countingRead(int32_t handle, void* buffer, int32_t count, uint32_t passThrough) {
    ++counts.reads;
    return reinterpret_cast<CoreReadRoutine>(kernelRead)(handle, buffer, count, passThrough);
}

int32_t ZVAPI countingSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t passThrough) {
    ++counts.seeks;
    return reinterpret_cast<CoreSeekRoutine>(kernelSeek)(handle, offset, origin, passThrough);
}

class CountingKernel {
public:
    CountingKernel() {
        counts = {};
        kernelRead = reinterpret_cast<CoreRoutine>(&countingRead);
        kernelSeek = reinterpret_cast<CoreRoutine>(&countingSeek);
        exchange();
    }
    ~CountingKernel() { exchange(); }
    CountingKernel(const CountingKernel&) = delete;
    CountingKernel& operator=(const CountingKernel&) = delete;

private:
    static void exchange() {
        coreExchangeIoRoutines(nullptr, &kernelRead, nullptr, &kernelSeek, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    }
};

// A file built to make a scanner's work grow faster than the file: a chain
// of long procedures, each ending with the next one's name, called on line
// after line, and long statements of one-letter words.
std::string hostileFile() {
    constexpr int kProcedures = 100;
    constexpr int kWordsPerProcedure = 1000;
    constexpr int kCalls = 2000;
    constexpr int kLongLines = 50;
    std::string file = kHeader;
    std::string words;
    for (int i = 0; i < kWordsPerProcedure; ++i) words += "x ";
    for (int i = 0; i < kProcedures; ++i) {
        file += "/c" + std::to_string(i) + " {" + words + "c" + std::to_string(i + 1) + "} def\r\n";
    }
    for (int i = 0; i < kCalls; ++i) file += "c0\r\n";
    std::string letters = "y";
    while (letters.size() < 4990) letters += " y";
    for (int i = 0; i < kLongLines; ++i) file += letters + "\r\n";
    return file + rasterLine("100 50 8", "100 0 0 -50 0 50");
}

TEST(Discovery, WorkStaysInProportionToTheFile) {
    const std::string file = hostileFile();
    zv::DiscoveryWork work;
    const Discovered d = discover(file, &work);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.info.width, 100);
    // Scanning each procedure once, and each long line once, stays within
    // the file's own size; a scan per call would be a thousand times more.
    EXPECT_LE(work.wordsExamined + work.bytesSubstituted, 2 * file.size());
}

TEST(Discovery, KernelCallsStayInProportionToTheFile) {
    const std::string file = hostileFile();
    CountingKernel counting;
    const Discovered d = discover(file);
    ASSERT_EQ(d.result, 1);
    // One read per byte, plus one again for each byte read ahead and given
    // back; a step back never exceeds the statements read.
    EXPECT_LE(counts.reads, static_cast<long>(file.size()) + counts.seeks);
    EXPECT_LE(counts.seeks, static_cast<long>(file.size()) / 4);
}

TEST(Discovery, LaterDefinitionsRenewWhatAProcedureLeadsTo) {
    // "p" is used up while "q" is undefined; once "q" is defined as the
    // raster, the same call finds it.
    const std::string program = kHeader +
                                "/p {1 2 q} def\r\np\r\np\r\n/q {100 50 8 [100 0 0 -50 0 50] " +
                                kReadProc + " image} def\r\np\r\n";
    const Discovered d = discover(program);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.info.width, 100);
    EXPECT_EQ(d.info.height, 50);
    EXPECT_EQ(d.position, static_cast<int32_t>(program.size()));
}

}  // namespace
