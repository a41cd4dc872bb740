// The kernel's services as the module and the hosts rely on them: buffered
// reads with the one-byte step back, seeks, per-thread exchange of the file
// routines, failed writes reported, thread-local slots, bitmaps, palettes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <zvfeps/zvcore.h>

#include "test_files.h"

namespace {

// Larger than the kernel's 64 KiB read buffer several times over, and not a
// multiple of it, so that reads cross block boundaries and end mid-block.
constexpr int32_t kPatternSize = 3 * 65536 + 1000;

uint8_t patternByte(int64_t position) {
    return static_cast<uint8_t>((position * 7 + position / 251) & 0xFF);
}

std::string patternFile(const std::string& name, int32_t size = kPatternSize) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = patternByte(i);
    std::string path = zvtest::scratchPath(name);
    zvtest::writeBytes(path, bytes);
    return path;
}

// An open kernel handle, closed when the test leaves.
class KernelFile {
public:
    KernelFile(const std::string& path, int32_t flags, int32_t mode)
        : handle_(coreOpenFile(path.c_str(), flags, mode)) {}
    explicit KernelFile(const std::string& path)
        : KernelFile(path, CORE_OPEN_READ, CORE_MODE_READ) {}
    ~KernelFile() {
        if (handle_ >= 0) coreCloseFile(handle_);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    int32_t handle() const { return handle_; }
    int32_t close() {
        const int32_t result = coreCloseFile(handle_);
        handle_ = -1;
        return result;
    }

private:
    int32_t handle_;
};

int32_t readByte(int32_t handle) {
    uint8_t byte = 0;
    return coreReadFile(handle, &byte, 1) == 1 ? byte : -1;
}

void expectPattern(const std::vector<uint8_t>& bytes, int64_t from) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != patternByte(from + static_cast<int64_t>(i))) {
            ADD_FAILURE() << "byte " << from + static_cast<int64_t>(i) << " differs";
            return;
        }
    }
}

TEST(KernelRead, OneByteReadsWithStepBackAcrossEveryBlockBoundary) {
    const KernelFile file(patternFile("step-back.bin"));
    ASSERT_GE(file.handle(), 0);
    // The statement reader's walk: every byte is read, stepped back over and
    // read again, so each block boundary is crossed backwards as well.
    for (int32_t position = 0; position < kPatternSize; ++position) {
        ASSERT_EQ(readByte(file.handle()), patternByte(position)) << position;
        ASSERT_EQ(coreSeekFile(file.handle(), -1, CORE_SEEK_CUR), position);
        ASSERT_EQ(readByte(file.handle()), patternByte(position)) << position;
    }
    EXPECT_EQ(readByte(file.handle()), -1);
}

TEST(KernelRead, StepBackFurtherThanTheKeptBytesStillReadsRight) {
    const KernelFile file(patternFile("step-back-far.bin"));
    std::vector<uint8_t> block(65536 + 10);
    ASSERT_EQ(coreReadFile(file.handle(), block.data(), 10), 10);
    ASSERT_EQ(coreReadFile(file.handle(), block.data(), 65536), 65536);
    for (const int32_t back : {1, 63, 64, 65, 4096, 65546}) {
        SCOPED_TRACE(back);
        const int32_t at = coreSeekFile(file.handle(), -back, CORE_SEEK_CUR);
        ASSERT_EQ(at, 65546 - back);
        EXPECT_EQ(readByte(file.handle()), patternByte(at));
        ASSERT_EQ(coreSeekFile(file.handle(), 65546, CORE_SEEK_SET), 65546);
    }
}

TEST(KernelRead, MixedBlockSizesReturnTheFileInOrder) {
    const KernelFile file(patternFile("blocks.bin"));
    // One byte, blocks below, at and above the buffer size, and a last read
    // that asks for more than is left.
    const std::array<int32_t, 8> sizes = {1, 65535, 65536, 65537, 7, 1000, 100000, 100000};
    std::vector<uint8_t> block(100000);
    int64_t position = 0;
    for (const int32_t size : sizes) {
        const int64_t left = kPatternSize - position;
        const auto expected = static_cast<int32_t>(size < left ? size : left);
        block.assign(static_cast<size_t>(size), 0);
        ASSERT_EQ(coreReadFile(file.handle(), block.data(), size), expected) << "at " << position;
        block.resize(static_cast<size_t>(expected));
        expectPattern(block, position);
        position += expected;
    }
    EXPECT_EQ(position, kPatternSize);
    EXPECT_EQ(coreReadFile(file.handle(), block.data(), 10), 0);
}

TEST(KernelRead, RefusesWhatIsNoRead) {
    const KernelFile file(patternFile("refusals.bin", 16));
    uint8_t byte = 0;
    EXPECT_EQ(coreReadFile(file.handle(), &byte, 0), 0);
    EXPECT_EQ(coreReadFile(file.handle(), &byte, -1), 0);
    EXPECT_EQ(coreReadFile(file.handle(), nullptr, 1), 0);
    EXPECT_EQ(coreReadFile(-1, &byte, 1), 0);
    EXPECT_EQ(coreReadFile(1 << 20, &byte, 1), 0);
    EXPECT_EQ(readByte(file.handle()), patternByte(0));
}

// The view of the read buffer, walked as the statement reader walks it: a
// run of bytes taken in place and skipped, a one-byte read where the view
// ends (which refills the buffer), and a seek back, across every block; the
// position each time is the one one-byte reads would give.
TEST(KernelView, ViewedBytesAreTheFileAndSkipsMoveAsReadsWould) {
    const KernelFile file(patternFile("view.bin"));
    ASSERT_GE(file.handle(), 0);
    const uint8_t* bytes = nullptr;
    // Nothing is buffered before the first read.
    EXPECT_EQ(coreViewReadBuffer(file.handle(), &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
    int64_t position = 0;
    while (position < kPatternSize) {
        ASSERT_EQ(readByte(file.handle()), patternByte(position)) << position;
        ++position;
        const int32_t count = coreViewReadBuffer(file.handle(), &bytes);
        ASSERT_EQ(count > 0, position < kPatternSize) << position;
        if (count == 0) break;
        const std::vector<uint8_t> seen(bytes, bytes + count);
        expectPattern(seen, position);
        // Most of the view taken, a few bytes left for the reads.
        const int32_t taken = count > 3 ? count - 3 : count;
        ASSERT_EQ(coreSkipReadBuffer(file.handle(), taken), taken);
        position += taken;
        ASSERT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_CUR), position);
        if (position < kPatternSize) {
            ASSERT_EQ(readByte(file.handle()), patternByte(position));
            ASSERT_EQ(coreSeekFile(file.handle(), -1, CORE_SEEK_CUR), position);
        }
    }
    EXPECT_EQ(position, kPatternSize);
    EXPECT_EQ(readByte(file.handle()), -1);
}

TEST(KernelView, RefusesWhatTheBufferDoesNotHold) {
    const KernelFile file(patternFile("view-refusals.bin", 16));
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(readByte(file.handle()), patternByte(0));
    ASSERT_EQ(coreViewReadBuffer(file.handle(), &bytes), 15);
    EXPECT_EQ(coreSkipReadBuffer(file.handle(), 16), -1);
    EXPECT_EQ(coreSkipReadBuffer(file.handle(), -1), -1);
    EXPECT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_CUR), 1) << "a refused skip moved";
    EXPECT_EQ(coreSkipReadBuffer(file.handle(), 0), 0);
    EXPECT_EQ(coreViewReadBuffer(file.handle(), nullptr), 0);
    for (const int32_t handle : {-1, 4096, 4095}) {
        EXPECT_EQ(coreViewReadBuffer(handle, &bytes), 0) << handle;
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(coreSkipReadBuffer(handle, 0), -1) << handle;
    }
    // Up to the end, and nothing past it.
    ASSERT_EQ(coreSkipReadBuffer(file.handle(), 15), 15);
    EXPECT_EQ(coreViewReadBuffer(file.handle(), &bytes), 0);
    EXPECT_EQ(readByte(file.handle()), -1);
}

TEST(KernelSeek, OriginsAndResults) {
    constexpr int32_t kSize = 1000;
    const KernelFile file(patternFile("seek.bin", kSize));
    struct Case {
        int32_t start;  // position before the seek
        int32_t offset;
        int32_t origin;
        int32_t result;  // new position, or -1 with the position unchanged
    };
    const Case cases[] = {
        {500, 0, CORE_SEEK_SET, 0},          {500, 10, CORE_SEEK_SET, 10},
        {500, -1, CORE_SEEK_SET, -1},        {500, 1, CORE_SEEK_CUR, 501},
        {500, -1, CORE_SEEK_CUR, 499},       {500, -500, CORE_SEEK_CUR, 0},
        {500, -501, CORE_SEEK_CUR, -1},      {500, 0, CORE_SEEK_END, kSize},
        {500, -4, CORE_SEEK_END, kSize - 4}, {500, -kSize - 1, CORE_SEEK_END, -1},
        {500, 5, CORE_SEEK_END, kSize + 5},  {500, 0, 3, -1},
        {500, INT32_MAX, CORE_SEEK_CUR, -1}, {0, INT32_MAX, CORE_SEEK_SET, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from origin " << c.origin);
        ASSERT_EQ(coreSeekFile(file.handle(), c.start, CORE_SEEK_SET), c.start);
        EXPECT_EQ(coreSeekFile(file.handle(), c.offset, c.origin), c.result);
        const int32_t now = c.result >= 0 ? c.result : c.start;
        EXPECT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_CUR), now);
        EXPECT_EQ(readByte(file.handle()), now < kSize ? patternByte(now) : -1);
    }
    EXPECT_EQ(coreSeekFile(-1, 0, CORE_SEEK_SET), -1);
}

TEST(KernelFiles, OpenFailuresAndHandleCount) {
    const int32_t before = coreOpenHandleCount();
    EXPECT_LT(
        coreOpenFile(zvtest::scratchPath("missing.bin").c_str(), CORE_OPEN_READ, CORE_MODE_READ),
        0);
    EXPECT_LT(coreOpenFile(nullptr, CORE_OPEN_READ, CORE_MODE_READ), 0);
    {
        const KernelFile first(patternFile("count-a.bin", 4));
        const KernelFile second(patternFile("count-b.bin", 4));
        EXPECT_NE(first.handle(), second.handle());
        EXPECT_EQ(coreOpenHandleCount(), before + 2);
    }
    EXPECT_EQ(coreOpenHandleCount(), before);
    EXPECT_NE(coreCloseFile(-1), 0);
}

// Handles the kernel's table holds.
constexpr int32_t kTableHandles = 4096;

// Handle 4096 would be read from one entry past the table: the sanitizer
// builds report that read, and the native build most often crashes on it.
TEST(KernelFiles, HandlesOutsideTheTableAreRefusedByEveryService) {
    const KernelFile file(patternFile("outside.bin", 16));
    const int32_t open = coreOpenHandleCount();
    for (const int32_t handle : {kTableHandles, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(handle);
        uint8_t byte = 0;
        EXPECT_EQ(coreReadFile(handle, &byte, 1), 0);
        EXPECT_EQ(coreWriteFile(handle, "x", 1), 0);
        EXPECT_EQ(coreSeekFile(handle, 0, CORE_SEEK_SET), -1);
        EXPECT_EQ(coreCloseFile(handle), -1);
        EXPECT_EQ(coreOpenHandleCount(), open);
    }
    EXPECT_EQ(readByte(file.handle()), patternByte(0));
}

// A slot of the table that holds no file, here one just closed, stands for
// nothing to every service, and a read of it, one byte or a block, gives
// nothing into the caller's buffer.
TEST(KernelFiles, AClosedHandleIsRefusedByEveryService) {
    const KernelFile open(patternFile("still-open.bin", 16));
    KernelFile closing(patternFile("closed.bin", 16));
    const int32_t handle = closing.handle();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(readByte(handle), patternByte(0));
    ASSERT_EQ(closing.close(), 0);
    const int32_t count = coreOpenHandleCount();
    std::array<uint8_t, 8> bytes{};
    bytes.fill(0x5A);
    EXPECT_EQ(coreReadFile(handle, bytes.data(), 1), 0);
    EXPECT_EQ(coreReadFile(handle, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    for (const uint8_t b : bytes) EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(coreWriteFile(handle, "x", 1), 0);
    EXPECT_EQ(coreSeekFile(handle, 0, CORE_SEEK_SET), -1);
    EXPECT_EQ(coreCloseFile(handle), -1);
    EXPECT_EQ(coreOpenHandleCount(), count);
    EXPECT_EQ(readByte(open.handle()), patternByte(0));
}

#if !defined(_WIN32)
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(KernelFiles, OpeningMoreFilesThanTheTableHoldsFailsCleanly) {
    // Descriptors enough for a full table, where the system allows them.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct LimitBack {
        rlimit saved;
        ~LimitBack() { setrlimit(RLIMIT_NOFILE, &saved); }
    } limitBack{limit};
    const rlim_t wanted = kTableHandles + 256;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) GTEST_SKIP() << "the system allows too few descriptors";
        limit.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    const std::string path = patternFile("full-table.bin", 16);
    const int32_t before = coreOpenHandleCount();
    std::vector<int32_t> handles;
    while (handles.size() < static_cast<size_t>(kTableHandles)) {
        const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
        if (handle < 0) break;
        handles.push_back(handle);
    }
    EXPECT_EQ(handles.size() + static_cast<size_t>(before), static_cast<size_t>(kTableHandles));

    const int descriptors = openDescriptors();
    EXPECT_LT(coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ), 0);
    EXPECT_EQ(openDescriptors(), descriptors) << "a refused open kept its descriptor";
    EXPECT_EQ(coreOpenHandleCount(), kTableHandles);
    // A handle given back is the next one given out.
    if (!handles.empty()) {
        EXPECT_EQ(coreCloseFile(handles.back()), 0);
        const int32_t again = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
        EXPECT_EQ(again, handles.back());
        if (again >= 0) {
            handles.back() = again;
        } else {
            handles.pop_back();
        }
    }

    for (const int32_t handle : handles) coreCloseFile(handle);
    EXPECT_EQ(coreOpenHandleCount(), before);
}
#endif

TEST(KernelWrite, ReadsSeeWhatWasWrittenOnTheSameHandle) {
    const std::string path = patternFile("read-write.bin", 100);
    KernelFile file(path, CORE_OPEN_BINARY | CORE_OPEN_READWRITE, CORE_MODE_WRITE);
    ASSERT_GE(file.handle(), 0);
    std::vector<uint8_t> bytes(10);
    // The read buffer now holds the old bytes 0..99; the write must not be
    // hidden behind it, nor lost in the write buffer.
    ASSERT_EQ(coreReadFile(file.handle(), bytes.data(), 10), 10);
    ASSERT_EQ(coreSeekFile(file.handle(), 2, CORE_SEEK_SET), 2);
    ASSERT_EQ(coreWriteFile(file.handle(), "XY", 2), 2);
    ASSERT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_SET), 0);
    ASSERT_EQ(coreReadFile(file.handle(), bytes.data(), 5), 5);
    EXPECT_EQ(bytes[1], patternByte(1));
    EXPECT_EQ(bytes[2], 'X');
    EXPECT_EQ(bytes[3], 'Y');
    EXPECT_EQ(bytes[4], patternByte(4));
    // Writing at the end after a seek from the end, then closing, keeps both.
    ASSERT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_END), 100);
    ASSERT_EQ(coreWriteFile(file.handle(), "END", 3), 3);
    EXPECT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_END), 103);
    ASSERT_EQ(file.close(), 0);
    const std::string stored = zvtest::readBytes(path);
    ASSERT_EQ(stored.size(), 103U);
    EXPECT_EQ(stored.substr(2, 2), "XY");
    EXPECT_EQ(stored.substr(100), "END");
}

TEST(KernelWrite, CreateTruncatesAndLargeWritesArriveWhole) {
    const std::string path = patternFile("create.bin", 5000);
    KernelFile file(path, CORE_OPEN_CREATE, CORE_MODE_WRITE);
    ASSERT_GE(file.handle(), 0);
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = patternByte(static_cast<int64_t>(i));
    // A line, a block larger than the write buffer, then lines again.
    ASSERT_EQ(coreWriteFile(file.handle(), big.data(), 100), 100);
    ASSERT_EQ(coreWriteFile(file.handle(), big.data() + 100, 150000), 150000);
    for (int32_t at = 150100; at < 200000; at += 100) {
        ASSERT_EQ(coreWriteFile(file.handle(), big.data() + at, 100), 100);
    }
    ASSERT_EQ(file.close(), 0);
    EXPECT_EQ(zvtest::readBytes(path), std::string(big.begin(), big.end()));
}

TEST(KernelWrite, WritesOfEveryShortLengthArriveWhole) {
    // Writes that join the buffered bytes are copied, on Windows, piece by
    // piece, with pieces that overlap at a length that is no multiple of
    // theirs: every length from 1 to past the short copy's bound, each
    // after a write that leaves the buffer at another offset.
    const std::string path = zvtest::scratchPath("short-writes.bin");
    KernelFile file(path, CORE_OPEN_CREATE, CORE_MODE_WRITE);
    ASSERT_GE(file.handle(), 0);
    std::string expected;
    for (int32_t length = 1; length <= 300; ++length) {
        std::string bytes;
        for (int32_t i = 0; i < length; ++i) {
            bytes += static_cast<char>(patternByte(static_cast<int64_t>(expected.size()) + i));
        }
        ASSERT_EQ(coreWriteFile(file.handle(), bytes.data(), length), length);
        expected += bytes;
    }
    ASSERT_EQ(file.close(), 0);
    EXPECT_EQ(zvtest::readBytes(path), expected);
}

TEST(KernelWrite, LinesReachTheSystemInPiecesThatEndOnAPage) {
    // What has reached the file while the handle is open is what the
    // buffer flushed: from the start, and from a seek to an odd place, it
    // ends on a page boundary, however the lines fall over the buffer's end.
    constexpr uint64_t kPage = 4096;
    constexpr int32_t kLine = 122;
    // Three of the kernel's 256 KiB write buffers.
    constexpr uint64_t kWritten = uint64_t{3} * 256 * 1024;
    for (const int32_t start : {0, 1000}) {
        SCOPED_TRACE(start);
        const std::string path = zvtest::scratchPath("whole-pieces.bin");
        KernelFile file(path, CORE_OPEN_CREATE, CORE_MODE_WRITE);
        ASSERT_GE(file.handle(), 0);
        ASSERT_EQ(coreSeekFile(file.handle(), start, CORE_SEEK_SET), start);
        std::string expected(static_cast<size_t>(start), '\0');
        uint64_t flushed = 0;
        for (int32_t n = 0; flushed < kWritten; ++n) {
            std::string line(kLine - 2, static_cast<char>('A' + n % 26));
            line += "\r\n";
            ASSERT_EQ(coreWriteFile(file.handle(), line.data(), kLine), kLine);
            expected += line;
            const uint64_t size = std::filesystem::file_size(path);
            if (size != flushed) {
                EXPECT_EQ(size % kPage, 0U) << "a piece ends at " << size;
                flushed = size;
            }
        }
        ASSERT_EQ(file.close(), 0);
        EXPECT_EQ(zvtest::readBytes(path), expected);
    }
}

TEST(KernelWrite, WritesLandWhereTheSeeksPutThem) {
    struct Step {
        int32_t at;  // the position sought before the write; -1 writes on
        std::string bytes;
    };
    struct Case {
        std::vector<Step> steps;
        std::string stored;
    };
    const Case cases[] = {
        {{{-1, "0123456789"}, {2, "ab"}}, "01ab456789"},
        {{{-1, "0123456789"}, {2, "ab"}, {-1, "cd"}}, "01abcd6789"},
        {{{-1, "0123456789"}, {12, "x"}}, std::string("0123456789\0\0x", 13)},
        {{{5, "tail"}, {0, "head"}}, std::string("head\0tail", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string path = zvtest::scratchPath("seek-write.bin");
        KernelFile file(path, CORE_OPEN_CREATE, CORE_MODE_WRITE);
        ASSERT_GE(file.handle(), 0);
        for (const Step& step : c.steps) {
            if (step.at >= 0) {
                ASSERT_EQ(coreSeekFile(file.handle(), step.at, CORE_SEEK_SET), step.at);
            }
            const auto size = static_cast<int32_t>(step.bytes.size());
            ASSERT_EQ(coreWriteFile(file.handle(), step.bytes.data(), size), size);
        }
        ASSERT_EQ(file.close(), 0);
        EXPECT_EQ(zvtest::readBytes(path), c.stored);
    }
}

TEST(KernelWrite, AWriteMayEndAtTheLargestPositionButNotPastIt) {
    const std::string path = zvtest::scratchPath("largest.bin");
    KernelFile file(path, CORE_OPEN_CREATE, CORE_MODE_WRITE);
    ASSERT_GE(file.handle(), 0);
    ASSERT_EQ(coreSeekFile(file.handle(), INT32_MAX - 2, CORE_SEEK_SET), INT32_MAX - 2);
    EXPECT_EQ(coreWriteFile(file.handle(), "ab", 2), 2);
    EXPECT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_CUR), INT32_MAX);
    EXPECT_EQ(coreWriteFile(file.handle(), "c", 1), 0);
    ASSERT_EQ(coreSeekFile(file.handle(), INT32_MAX - 1, CORE_SEEK_SET), INT32_MAX - 1);
    EXPECT_EQ(coreWriteFile(file.handle(), "cd", 2), 0);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(INT32_MAX));
    std::filesystem::remove(path);
}

TEST(KernelWrite, CreatedFilesAreWritableOnlyWhenAsked) {
    namespace fs = std::filesystem;
    // Tests run as root, whom a read-only file does not stop: only the mode
    // bits show it.
    for (const int32_t mode : {CORE_MODE_WRITE, CORE_MODE_READ | CORE_MODE_WRITE, CORE_MODE_READ}) {
        SCOPED_TRACE(mode);
        const std::string path = zvtest::scratchPath("mode.bin");
        KernelFile file(path, CORE_OPEN_CREATE, mode);
        ASSERT_GE(file.handle(), 0);
        ASSERT_EQ(file.close(), 0);
        const fs::perms perms = fs::status(path).permissions();
        EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
        EXPECT_EQ((perms & fs::perms::owner_write) != fs::perms::none,
                  (mode & CORE_MODE_WRITE) != 0);
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(path);
    }
}

TEST(KernelWrite, ReadOnlyHandleRefusesWrites) {
    const KernelFile file(patternFile("read-only.bin", 8));
    EXPECT_EQ(coreWriteFile(file.handle(), "x", 1), 0);
}

#if defined(_WIN32)
TEST(KernelWrite, FailedFlushIsReported) {
    GTEST_SKIP() << "no device on Windows refuses every write as /dev/full does";
}
#else
TEST(KernelWrite, FailedFlushIsReported) {
    // /dev/full takes the open and refuses every byte. The first writes only
    // fill the buffer; once it has to be flushed, that write and every later
    // one on the handle come up short, and the close reports the loss.
    KernelFile file("/dev/full", CORE_OPEN_CREATE, CORE_MODE_WRITE);
    ASSERT_GE(file.handle(), 0);
    const std::string line(100, 'A');
    int32_t accepted = 0;
    while (accepted < 10000 && coreWriteFile(file.handle(), line.data(), 100) == 100) ++accepted;
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 10000) << "a lost write was reported as success";
    EXPECT_EQ(coreWriteFile(file.handle(), line.data(), 100), 0);
    EXPECT_EQ(coreWriteFile(file.handle(), line.data(), 1), 0);
    EXPECT_NE(file.close(), 0);

    // Bytes that only the close would flush are reported by the close.
    KernelFile small("/dev/full", CORE_OPEN_CREATE, CORE_MODE_WRITE);
    ASSERT_EQ(coreWriteFile(small.handle(), "x\r\n", 3), 3);
    EXPECT_NE(small.close(), 0);
}
#endif

// Routines that record what reaches them, then hand on to the routines that
// were in force before them.
struct Seen {
    int calls = 0;
    uint32_t passThrough = 0;
    int32_t handle = -2;
    int32_t count = -2;
};
thread_local std::array<Seen, 5> seen{};
thread_local std::array<CoreRoutine, 5> handOn{};

template <typename Routine>
Routine before(int position) {
    return reinterpret_cast<Routine>(handOn[static_cast<size_t>(position - 1)]);
}

int32_t ZVAPI recordOpen(const char* name, int32_t flags, int32_t mode, uint32_t passThrough) {
    seen[0] = {seen[0].calls + 1, passThrough, -1, flags};
    return before<CoreOpenRoutine>(1)(name, flags, mode, passThrough);
}
int32_t ZVAPI recordRead(int32_t handle, void* buffer, int32_t count, uint32_t passThrough) {
    seen[1] = {seen[1].calls + 1, passThrough, handle, count};
    return before<CoreReadRoutine>(2)(handle, buffer, count, passThrough);
}
int32_t ZVAPI recordWrite(int32_t handle, const void* buffer, int32_t count, uint32_t passThrough) {
    seen[2] = {seen[2].calls + 1, passThrough, handle, count};
    return before<CoreWriteRoutine>(3)(handle, buffer, count, passThrough);
}
int32_t ZVAPI recordSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t passThrough) {
    seen[3] = {seen[3].calls + 1, passThrough, handle, offset};
    return before<CoreSeekRoutine>(4)(handle, offset, origin, passThrough);
}
int32_t ZVAPI recordClose(int32_t handle, uint32_t passThrough) {
    seen[4] = {seen[4].calls + 1, passThrough, handle, 0};
    return before<CoreCloseRoutine>(5)(handle, passThrough);
}

template <typename Routine>
CoreRoutine asRoutine(Routine routine) {
    return reinterpret_cast<CoreRoutine>(routine);
}

// Exchanges the given slots (positions 1 to 10); null entries are passed as
// null slot addresses.
void exchange(std::array<CoreRoutine*, 10> slots) {
    coreExchangeIoRoutines(slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6],
                           slots[7], slots[8], slots[9]);
}

// Puts the five recording routines in force for the calling thread until it
// is destroyed; handOn holds what they replaced.
class Recording {
public:
    Recording() {
        handOn = {asRoutine(recordOpen), asRoutine(recordRead), asRoutine(recordWrite),
                  asRoutine(recordSeek), asRoutine(recordClose)};
        seen = {};
        swap();
    }
    ~Recording() { swap(); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    static void swap() { exchange({&handOn[0], &handOn[1], &handOn[2], &handOn[3], &handOn[4]}); }
};

TEST(KernelExchange, EveryReplacedRoutineGetsItsArgumentsAndThePassThroughValue) {
    const std::string path = patternFile("pass-through.bin", 100);
    std::array<CoreRoutine, 5> kernelOwn{};
    {
        const Recording recording;
        kernelOwn = handOn;
        const int32_t handle =
            coreOpenFile(path.c_str(), CORE_OPEN_BINARY | CORE_OPEN_READWRITE, CORE_MODE_WRITE);
        ASSERT_GE(handle, 0);
        uint8_t bytes[4] = {};
        EXPECT_EQ(coreReadFile(handle, bytes, 4), 4);
        EXPECT_EQ(coreSeekFile(handle, -3, CORE_SEEK_CUR), 1);
        EXPECT_EQ(coreWriteFile(handle, "ab", 2), 2);
        EXPECT_EQ(coreCloseFile(handle), 0);

        const std::array<int32_t, 5> counts = {CORE_OPEN_BINARY | CORE_OPEN_READWRITE, 4, 2, -3, 0};
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "position " << i + 1);
            EXPECT_EQ(seen[i].calls, 1);
            EXPECT_EQ(seen[i].passThrough, CORE_PASS_THROUGH);
            if (i > 0) {
                EXPECT_EQ(seen[i].handle, handle);
            }
            EXPECT_EQ(seen[i].count, counts[i]);
        }
    }
    // The slots gave back the kernel's own routines, and they are in force
    // again: the recorders see nothing more.
    for (const CoreRoutine routine : kernelOwn) EXPECT_NE(routine, nullptr);
    seen = {};
    const KernelFile file(path);
    EXPECT_EQ(readByte(file.handle()), patternByte(0));
    for (const Seen& s : seen) EXPECT_EQ(s.calls, 0);
    EXPECT_EQ(zvtest::readBytes(path).substr(1, 2), "ab");
}

int32_t ZVAPI refuseRead(int32_t, void*, int32_t, uint32_t) { return 0; }
int32_t ZVAPI refuseOpen(const char*, int32_t, int32_t, uint32_t) { return -1; }

TEST(KernelExchange, SecondCallWithTheSameSlotsUndoesTheFirst) {
    const std::string path = patternFile("undo.bin", 16);
    const KernelFile file(path);
    CoreRoutine readSlot = asRoutine(refuseRead);
    CoreRoutine reserved = asRoutine(refuseOpen);
    const CoreRoutine readGiven = readSlot;
    const CoreRoutine reservedGiven = reserved;

    exchange({nullptr, &readSlot, nullptr, nullptr, nullptr, &reserved});
    EXPECT_EQ(readByte(file.handle()), -1) << "the exchanged read is not in force";
    EXPECT_NE(readSlot, readGiven);
    // Positions whose slot address is null are left alone.
    EXPECT_EQ(coreSeekFile(file.handle(), 0, CORE_SEEK_SET), 0);
    const KernelFile other(path);
    EXPECT_GE(other.handle(), 0);

    exchange({nullptr, &readSlot, nullptr, nullptr, nullptr, &reserved});
    EXPECT_EQ(readSlot, readGiven);
    EXPECT_EQ(reserved, reservedGiven);
    EXPECT_EQ(readByte(file.handle()), patternByte(0));
}

TEST(KernelExchange, NullRoutinePutsTheKernelsOwnInForce) {
    const KernelFile file(patternFile("null-routine.bin", 16));
    CoreRoutine slot = asRoutine(refuseRead);
    exchange({nullptr, &slot});
    ASSERT_EQ(readByte(file.handle()), -1);
    CoreRoutine none = nullptr;
    exchange({nullptr, &none});
    EXPECT_EQ(none, asRoutine(refuseRead));
    EXPECT_EQ(readByte(file.handle()), patternByte(0));
}

// A routine of its own in force on any thread must see each read, so the
// kernel shows no buffer meanwhile, on this thread or another.
TEST(KernelExchange, NoBufferIsShownWhileAThreadHasARoutineOfItsOwn) {
    const KernelFile file(patternFile("view-exchanged.bin", 16));
    ASSERT_EQ(readByte(file.handle()), patternByte(0));
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(coreViewReadBuffer(file.handle(), &bytes), 15);
    CoreRoutine slot = asRoutine(refuseRead);
    std::thread([&] {
        exchange({nullptr, &slot});
        EXPECT_EQ(coreViewReadBuffer(file.handle(), &bytes), 0);
        std::thread([&] { EXPECT_EQ(coreViewReadBuffer(file.handle(), &bytes), 0); }).join();
        exchange({nullptr, &slot});
    }).join();
    EXPECT_EQ(coreViewReadBuffer(file.handle(), &bytes), 15);
}

TEST(KernelExchange, AnExchangeOnOneThreadNeverChangesAnothersFileWork) {
    const std::string path = patternFile("threads.bin");
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1: exchanged on the first thread, 2: the second has read
    auto waitFor = [&](int wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stage >= wanted; });
    };
    auto advance = [&](int to) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stage = to;
        }
        changed.notify_all();
    };

    std::atomic<int> exchangedReadsRefused{0};
    std::thread exchanging([&] {
        CoreRoutine openSlot = asRoutine(refuseOpen);
        CoreRoutine readSlot = asRoutine(refuseRead);
        exchange({&openSlot, &readSlot});
        if (coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ) < 0) ++exchangedReadsRefused;
        advance(1);
        waitFor(2);
        exchange({&openSlot, &readSlot});
    });
    std::thread reading([&] {
        waitFor(1);
        // The other thread's routines are in force there, not here: this
        // thread opens and reads the whole file through the kernel's own.
        const KernelFile file(path);
        std::vector<uint8_t> bytes(kPatternSize);
        EXPECT_GE(file.handle(), 0);
        EXPECT_EQ(coreReadFile(file.handle(), bytes.data(), kPatternSize), kPatternSize);
        expectPattern(bytes, 0);
        advance(2);
    });
    exchanging.join();
    reading.join();
    EXPECT_EQ(exchangedReadsRefused.load(), 1);

    // A thread started while this one has routines exchanged starts with the
    // kernel's own.
    CoreRoutine readSlot = asRoutine(refuseRead);
    exchange({nullptr, &readSlot});
    int32_t fresh = -1;
    std::thread([&] {
        const KernelFile file(path);
        fresh = readByte(file.handle());
    }).join();
    exchange({nullptr, &readSlot});
    EXPECT_EQ(fresh, patternByte(0));
}

TEST(KernelTls, SlotsHoldOneValuePerThreadAndComeBackEmpty) {
    const int32_t slot = coreTlsAlloc();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(coreTlsGetValue(slot), nullptr);
    int mine = 0;
    int theirs = 0;
    coreTlsSetValue(slot, &mine);
    void* seenThere = &mine;
    void* seenAfterSet = nullptr;
    std::thread([&] {
        seenThere = coreTlsGetValue(slot);
        coreTlsSetValue(slot, &theirs);
        seenAfterSet = coreTlsGetValue(slot);
    }).join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(seenAfterSet, &theirs);
    EXPECT_EQ(coreTlsGetValue(slot), &mine);

    // A freed slot holds nothing, and given out again it starts empty on
    // every thread.
    EXPECT_EQ(coreTlsFree(slot), 1);
    EXPECT_EQ(coreTlsGetValue(slot), nullptr);
    const int32_t again = coreTlsAlloc();
    ASSERT_GE(again, 0);
    EXPECT_EQ(coreTlsGetValue(again), nullptr);
    coreTlsFree(again);
    // Slots outside the table: -1 and the first past its 64.
    for (const int32_t outside : {-1, 64}) {
        EXPECT_EQ(coreTlsSetValue(outside, &mine), 0) << outside;
        EXPECT_EQ(coreTlsGetValue(outside), nullptr) << outside;
        EXPECT_EQ(coreTlsFree(outside), 0) << outside;
    }
}

// The count of values held is the leak check of the slots: it follows every
// value set and cleared, keeps a value that a thread ended with, and lets go
// of a slot's values when the slot is freed.
TEST(KernelTls, ValuesHeldAreCountedUntilClearedOrTheSlotIsFreed) {
    const int32_t before = coreTlsValueCount();
    const int32_t slot = coreTlsAlloc();
    ASSERT_GE(slot, 0);
    int first = 0;
    int second = 0;
    coreTlsSetValue(slot, &first);
    coreTlsSetValue(slot, &second);
    EXPECT_EQ(coreTlsValueCount(), before + 1);
    coreTlsSetValue(slot, nullptr);
    coreTlsSetValue(slot, nullptr);
    EXPECT_EQ(coreTlsValueCount(), before);
    std::thread([&] { coreTlsSetValue(slot, &first); }).join();
    EXPECT_EQ(coreTlsValueCount(), before + 1);
    coreTlsFree(slot);
    EXPECT_EQ(coreTlsValueCount(), before);
}

TEST(KernelTls, RunningOutOfSlotsGivesMinusOne) {
    std::vector<int32_t> slots;
    for (int32_t slot = coreTlsAlloc(); slot >= 0 && slots.size() < 10000; slot = coreTlsAlloc()) {
        slots.push_back(slot);
    }
    EXPECT_FALSE(slots.empty());
    EXPECT_LT(slots.size(), 10000U);
    EXPECT_EQ(coreTlsAlloc(), -1);
    for (const int32_t slot : slots) coreTlsFree(slot);
    const int32_t slot = coreTlsAlloc();
    EXPECT_GE(slot, 0);
    coreTlsFree(slot);
}

// One kernel lock under watch. The first thread to take it is held there,
// while it holds it, until a second thread has set out to take it and a
// while has passed, or until that second thread holds it too: the race a
// lock must settle, made to happen every time.
struct LockWatch {
    int32_t lock = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id first;
    bool firstHolds = false;
    bool firstLetGo = false;  // it goes on from here to release the lock
    bool secondSetOut = false;
    bool secondHolds = false;
    bool heldTogether = false;
};

// How long the first thread goes on holding the lock once the second has set
// out for it: ample for a thread that no lock stops to take it as well.
constexpr auto kHoldAfterSecondSetsOut = std::chrono::milliseconds(200);

std::atomic<LockWatch*> activeWatch{nullptr};

void ZVAPI watchLock(int32_t lock, int32_t event) {
    LockWatch* watch = activeWatch.load();
    if (watch == nullptr || lock != watch->lock || event != CORE_LOCK_TAKEN) return;
    std::unique_lock<std::mutex> hold(watch->mutex);
    if (!watch->firstHolds) {
        watch->firstHolds = true;
        watch->first = std::this_thread::get_id();
        watch->changed.notify_all();
        watch->changed.wait(hold, [&] { return watch->secondSetOut; });
        watch->changed.wait_for(hold, kHoldAfterSecondSetsOut, [&] { return watch->secondHolds; });
        watch->firstLetGo = true;
    } else if (std::this_thread::get_id() != watch->first && !watch->secondHolds) {
        watch->secondHolds = true;
        watch->heldTogether = !watch->firstLetGo;
        watch->changed.notify_all();
    }
}

// Each of the kernel's locks keeps a second thread out while a first holds
// it, whichever thread comes first and however long it holds the lock.
TEST(KernelLocks, ASecondThreadWaitsUntilTheFirstLetsGo) {
    const std::string path = patternFile("locks.bin", 16);
    const int32_t slot = coreTlsAlloc();
    ASSERT_GE(slot, 0);
    const std::array<uint8_t, 4> entry{};
    struct Service {
        int32_t lock;
        const char* name;
        std::function<void()> call;  // takes and gives back what it takes
    };
    const Service services[] = {
        {CORE_LOCK_FILES, "open and close",
         [&] { coreCloseFile(coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ)); }},
        {CORE_LOCK_SLOTS, "slot taken and freed", [] { coreTlsFree(coreTlsAlloc()); }},
        {CORE_LOCK_PALETTES, "palette made and freed",
         [&] { coreFreePalette(coreCreatePalette(entry.data(), 1)); }},
#if defined(_WIN32)
        // A thread's first slot value makes the kernel's state for it.
        {CORE_LOCK_THREADS, "a thread's first slot value",
         [slot] {
             int value = 0;
             coreTlsSetValue(slot, &value);
             coreTlsSetValue(slot, nullptr);
         }},
#endif
    };
    for (const Service& service : services) {
        SCOPED_TRACE(service.name);
        LockWatch watch;
        watch.lock = service.lock;
        activeWatch = &watch;
        const CoreLockHook previous = coreSetLockHook(watchLock);
        std::thread first(service.call);
        bool firstHolds = false;
        {
            std::unique_lock<std::mutex> hold(watch.mutex);
            firstHolds = watch.changed.wait_for(hold, std::chrono::seconds(10),
                                                [&] { return watch.firstHolds; });
        }
        std::thread second([&] {
            {
                const std::lock_guard<std::mutex> hold(watch.mutex);
                watch.secondSetOut = true;
            }
            watch.changed.notify_all();
            service.call();
        });
        first.join();
        second.join();
        coreSetLockHook(previous);
        activeWatch = nullptr;
        EXPECT_TRUE(firstHolds) << "no lock was taken";
        EXPECT_TRUE(watch.secondHolds) << "the second thread never took the lock";
        EXPECT_FALSE(watch.heldTogether) << "two threads held the lock at once";
    }
    coreTlsFree(slot);
}

// What the kernel wrote into a bitmap, copied out of the packed record so
// that no assertion binds a reference to a misaligned field.
struct Storage {
    uint8_t* bits;
    int32_t stride, width, height, bitsPerPixel, allocStatus;
};

Storage storageOf(const HostBitmap& bitmap) {
    return {bitmap.bits,   bitmap.stride,       bitmap.width,
            bitmap.height, bitmap.bitsPerPixel, bitmap.allocStatus};
}

TEST(KernelBitmap, StorageRowsArePaddedToFourBytes) {
    struct Case {
        int32_t width, height, bitsPerPixel, stride;
    };
    const Case cases[] = {
        {1, 1, 1, 4}, {32, 2, 1, 4},  {33, 2, 1, 8}, {7, 3, 4, 4}, {9, 3, 4, 8}, {3, 2, 8, 4},
        {5, 1, 8, 8}, {3, 2, 24, 12}, {1, 1, 32, 4}, {0, 5, 8, 0}, {5, 0, 8, 8}, {101, 50, 8, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitsPerPixel);
        HostBitmap bitmap{};
        coreAllocBitmap(&bitmap, c.width, c.height, c.bitsPerPixel);
        const Storage storage = storageOf(bitmap);
        EXPECT_EQ(storage.allocStatus, 1);
        ASSERT_NE(storage.bits, nullptr);
        EXPECT_EQ(storage.stride, c.stride);
        EXPECT_EQ(storage.width, c.width);
        EXPECT_EQ(storage.height, c.height);
        EXPECT_EQ(storage.bitsPerPixel, c.bitsPerPixel);
        // Every byte of every row is the bitmap's to write (the sanitizers
        // see a short allocation).
        for (int32_t i = 0; i < c.stride * c.height; ++i) storage.bits[i] = 0xA5;
        coreFreeBitmap(&bitmap);
        EXPECT_EQ(storageOf(bitmap).bits, nullptr);
        EXPECT_EQ(storageOf(bitmap).allocStatus, 0);
    }
}

TEST(KernelBitmap, StorageTheHostOwnsIsLeftAlone) {
    // The host's own storage, from the heap the kernel frees to.
    constexpr size_t kBytes = 64;
    struct FreeBlock {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    std::unique_ptr<uint8_t, FreeBlock> owned(static_cast<uint8_t*>(std::malloc(kBytes)));
    ASSERT_NE(owned, nullptr);
    uint8_t* const storage = owned.get();
    std::memset(storage, 0xA5, kBytes);
    HostBitmap bitmap{};
    bitmap.bits = storage;
    bitmap.width = 16;
    bitmap.height = 4;
    bitmap.bitsPerPixel = 8;
    bitmap.stride = 16;
    bitmap.allocStatus = 0;
    coreFreeBitmap(&bitmap);
    EXPECT_EQ(storageOf(bitmap).bits, nullptr);
    // A block freed would hold the heap's own links in its first bytes, or
    // be the next one handed out.
    bool untouched = true;
    for (size_t i = 0; i < kBytes; ++i) untouched = untouched && storage[i] == 0xA5;
    EXPECT_TRUE(untouched) << "the kernel freed storage the host owns";
    void* next = std::malloc(kBytes);
    EXPECT_NE(next, storage) << "the kernel freed storage the host owns";
    // Handed out again, the block is freed once, as next.
    if (next == storage) static_cast<void>(owned.release());
    std::free(next);
}

TEST(KernelBitmap, SizesBeyondTheLimitAreRefusedInTheBitmap) {
    struct Case {
        int32_t width, height, bitsPerPixel;
    };
    // Past 2 GiB of storage, a row past it, and values no bitmap has.
    const Case cases[] = {
        {46341, 46341, 8}, {100000, 100000, 24}, {INT32_MAX, 1, 32}, {INT32_MAX, INT32_MAX, 1},
        {-1, 1, 8},        {1, -1, 8},           {1, 1, 0},          {1, 1, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitsPerPixel);
        HostBitmap bitmap{};
        coreAllocBitmap(&bitmap, c.width, c.height, c.bitsPerPixel);
        EXPECT_EQ(storageOf(bitmap).allocStatus, -1);
        EXPECT_EQ(storageOf(bitmap).bits, nullptr);
        coreFreeBitmap(&bitmap);
    }
    // A second allocation over a refused or a live one leaves nothing behind.
    HostBitmap bitmap{};
    coreAllocBitmap(&bitmap, 10, 10, 8);
    coreAllocBitmap(&bitmap, 100000, 100000, 24);
    EXPECT_EQ(storageOf(bitmap).allocStatus, -1);
    coreAllocBitmap(&bitmap, 4, 4, 8);
    EXPECT_EQ(storageOf(bitmap).allocStatus, 1);
    coreFreeBitmap(&bitmap);
}

TEST(KernelPalette, EntriesComeBackAsGiven) {
    // Entries are blue, green, red and a zero byte.
    constexpr size_t kEntry = 4;
    std::array<uint8_t, 256 * kEntry> grey{};
    for (size_t i = 0; i < 256; ++i) {
        for (size_t c = 0; c < 3; ++c) grey[i * kEntry + c] = static_cast<uint8_t>(i);
    }
    const uint32_t full = coreCreatePalette(grey.data(), 256);
    const uint32_t single = coreCreatePalette(&grey[255 * kEntry], 1);
    ASSERT_NE(full, 0U);
    ASSERT_NE(single, 0U);
    EXPECT_NE(full, single);

    std::array<uint8_t, 256 * kEntry> back{};
    EXPECT_EQ(corePaletteEntries(full, back.data(), 256), 256);
    EXPECT_EQ(back, grey);
    // A smaller table gets the first entries; the count is still the whole.
    std::array<uint8_t, 2 * kEntry> firstTwo{};
    EXPECT_EQ(corePaletteEntries(full, firstTwo.data(), 2), 256);
    EXPECT_EQ(firstTwo[4], 1);
    EXPECT_EQ(corePaletteEntries(single, nullptr, 0), 1);

    coreFreePalette(full);
    coreFreePalette(single);
    EXPECT_EQ(corePaletteEntries(full, back.data(), 256), -1);
    EXPECT_EQ(coreCreatePalette(grey.data(), 0), 0U);
    EXPECT_EQ(coreCreatePalette(grey.data(), 257), 0U);
    EXPECT_EQ(coreCreatePalette(nullptr, 2), 0U);
}

}  // namespace
