// Drives staged copies of the module, loaded at run time as a host loads it,
// over the sibling doubles beside them. The system's loader (on Linux, the
// module's own glue) runs the module's attach and detach.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "sibling_double.h"
#include "staged.h"
#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Blocks allocated while this lives are not reported as leaks.
struct ScopedLeakCheckOff {
#if defined(__SANITIZE_ADDRESS__)
    ScopedLeakCheckOff() { __lsan_disable(); }
    ~ScopedLeakCheckOff() { __lsan_enable(); }
#else
    ~ScopedLeakCheckOff() {}
#endif
};

using zvtest::binaryEps;
using zvtest::doublePreview;

// One staged module copy, loaded for the life of the object.
class StagedModule {
public:
    explicit StagedModule(const std::string& set)
        : set_(set), library_(zvtest::loadLibrary(zvtest::stagedPath(set, "ZVFEPS.DLL"))) {
        if (library_ == nullptr) return;
        info_ = zvtest::libraryRoutine<FltInfoRoutine>(library_, "fltInfo");
        load_ = zvtest::libraryRoutine<FltLoadRoutine>(library_, "fltLoad");
    }
    ~StagedModule() { unload(); }
    StagedModule(const StagedModule&) = delete;
    StagedModule& operator=(const StagedModule&) = delete;

    bool ready() const { return info_ != nullptr && load_ != nullptr; }
    void unload() {
        if (library_ != nullptr) zvtest::freeLibrary(library_);
        library_ = nullptr;
    }

    // fltInfo on a handle the host opened and closes.
    int32_t info(const std::string& path, FileInfo& fileInfo) const {
        const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
        if (handle < 0) return -1000;
        InfoRequest request{};
        request.handle = handle;
        request.fileInfo = &fileInfo;
        const int32_t result = info_(&request);
        coreCloseFile(handle);
        return result;
    }

    int32_t load(LoadRequest& request) const { return load_(&request); }

private:
    std::string set_;
    void* library_ = nullptr;
    FltInfoRoutine info_ = nullptr;
    FltLoadRoutine load_ = nullptr;
};

// Rows a load delivered, one collector per loading thread, picked by the
// request's userData.
struct Rows {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint32_t> flags;
    bool ordered = true;
};
constexpr int kMaxCollectors = 16;
std::array<Rows, kMaxCollectors> collectors;

int32_t ZVAPI collectRow(FileInfo* info, HostBitmap* /*bitmap*/, uint8_t* row, uint32_t flags,
                         int32_t rowIndex, int32_t rowCount, uint32_t userData) {
    Rows& rows = collectors[userData];
    if (rowCount != 1 || rowIndex != static_cast<int32_t>(rows.rows.size())) rows.ordered = false;
    rows.rows.emplace_back(row, row + info->width);
    rows.flags.push_back(flags);
    return 1;
}

// Loads path with the given FileInfo and checks every row against the
// double's preview pattern.
void expectLoadsPreview(const StagedModule& module, const std::string& path, FileInfo& info,
                        uint32_t width, uint32_t height, uint32_t seed, uint32_t collector) {
    collectors[collector] = {};
    HostBitmap bitmap{};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = collectRow;
    request.userData = collector;
    request.fileInfo = &info;
    EXPECT_EQ(module.load(request), 1) << path;
    coreFreeBitmap(&bitmap);
    const Rows& rows = collectors[collector];
    ASSERT_EQ(rows.rows.size(), height) << path;
    EXPECT_TRUE(rows.ordered) << path;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t flags = 0x3 | (y == 0 ? 0x4 : 0) | (y + 1 == height ? 0x8 : 0);
        EXPECT_EQ(rows.flags[y], flags);
        ASSERT_EQ(rows.rows[y].size(), width);
        for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(rows.rows[y][x], zvtest::doublePixel(x, y, seed))
                << path << " row " << y << " column " << x;
        }
    }
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = zvtest::scratchPath(name);
    zvtest::writeBytes(path, bytes);
    return path;
}

// The kernel's open, seek and close in force on this thread.
std::array<CoreRoutine, 3> routinesInForce() {
    std::array<CoreRoutine, 3> r{};
    coreExchangeIoRoutines(&r[0], nullptr, nullptr, &r[1], &r[2], nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    return r;
}

class StagedSets : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_ = routinesInForce();
        handles_ = coreOpenHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(routinesInForce(), kernel_);
        EXPECT_EQ(coreOpenHandleCount(), handles_);
    }

    std::array<CoreRoutine, 3> kernel_{};
    int32_t handles_ = 0;
};

TEST_F(StagedSets, RecorderReadsEachPreviewThroughItsSibling) {
    StagedModule module("recorder");
    ASSERT_TRUE(module.ready());
    const auto tiff = binaryEps(doublePreview(5, 3, 1), {});
    const auto wmf = binaryEps({}, doublePreview(6, 2, 2));
    const auto both = binaryEps(doublePreview(4, 4, 3), doublePreview(7, 7, 4));
    const std::string tiffPath = writeFile("staged-tiff.eps", tiff.bytes);
    const std::string wmfPath = writeFile("staged-wmf.eps", wmf.bytes);
    const std::string bothPath = writeFile("staged-both.eps", both.bytes);

    FileInfo info{};
    ASSERT_EQ(module.info(tiffPath, info), 1);
    EXPECT_EQ(info.format, EpsFormatTiffPreview);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.imageSize, 24u);
    // What the sibling read at its byte 0: the section's first 12 bytes.
    EXPECT_STREQ(info.compression, "TIF:44424C380500000003000000");
    expectLoadsPreview(module, tiffPath, info, 5, 3, 1, 0);

    FileInfo wmfInfo{};
    ASSERT_EQ(module.info(wmfPath, wmfInfo), 1);
    EXPECT_EQ(wmfInfo.format, EpsFormatWmfPreview);
    EXPECT_STREQ(wmfInfo.compression, "WMF:44424C380600000002000000");
    expectLoadsPreview(module, wmfPath, wmfInfo, 6, 2, 2, 0);

    FileInfo bothInfo{};
    ASSERT_EQ(module.info(bothPath, bothInfo), 1);
    EXPECT_EQ(bothInfo.format, EpsFormatTiffPreview);
    EXPECT_EQ(std::string(bothInfo.compression).substr(0, 4), "TIF:");
    expectLoadsPreview(module, bothPath, bothInfo, 4, 4, 3, 0);
    // The host's format chooses the section: 64 loads the WMF one.
    bothInfo.format = EpsFormatWmfPreview;
    bothInfo.width = 7;
    expectLoadsPreview(module, bothPath, bothInfo, 7, 7, 4, 0);
}

TEST_F(StagedSets, FormatTiffLoadIgnoresAnOverwrittenMagic) {
    StagedModule module("recorder");
    ASSERT_TRUE(module.ready());
    auto file = binaryEps(doublePreview(3, 5, 9), doublePreview(2, 2, 8));
    std::memcpy(file.bytes.data(), "%!PS", 4);
    const std::string path = writeFile("staged-magic-gone.eps", file.bytes);
    FileInfo info{};
    info.format = EpsFormatTiffPreview;
    info.width = 3;
    expectLoadsPreview(module, path, info, 3, 5, 9, 0);
}

// Section fields are not checked: one that lies past the end of the file,
// or past what a 32-bit position can reach, leaves the sibling reading
// nothing it knows, and it rejects the file.
TEST_F(StagedSets, SectionPastTheEndIsRejectedBySibling) {
    StagedModule module("recorder");
    ASSERT_TRUE(module.ready());
    for (const uint32_t offset : {0x00010000u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
        auto file = binaryEps(doublePreview(2, 2, 1), {});
        zvtest::putLittleEndian32(file.bytes, 20, offset);
        zvtest::putLittleEndian32(file.bytes, 24, 0xFFFFFFFFu);
        const std::string path = writeFile("staged-past-end.eps", file.bytes);
        FileInfo info{};
        EXPECT_EQ(module.info(path, info), 0) << offset;
        info.format = EpsFormatTiffPreview;
        HostBitmap bitmap{};
        LoadRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = collectRow;
        request.fileInfo = &info;
        EXPECT_EQ(module.load(request), ZvStatusBadPreview) << offset;
    }
}

TEST_F(StagedSets, LoadFailuresCloseTheFile) {
    StagedModule module("recorder");
    ASSERT_TRUE(module.ready());
    const std::string shortPath = writeFile("staged-short.eps", std::vector<uint8_t>(29, 0xC5));
    const std::string missing = zvtest::scratchPath("staged-missing.eps");
    struct Case {
        const std::string* path;
        int32_t format;
        int32_t expected;
    } cases[] = {
        {&shortPath, EpsFormatTiffPreview, ZvStatusShortPreviewHeader},
        {&missing, EpsFormatWmfPreview, ZvStatusNotOpened},
    };
    for (const Case& c : cases) {
        FileInfo info{};
        info.format = c.format;
        HostBitmap bitmap{};
        LoadRequest request{};
        request.fileName = c.path->c_str();
        request.bitmap = &bitmap;
        request.rowCallback = collectRow;
        request.fileInfo = &info;
        EXPECT_EQ(module.load(request), c.expected) << *c.path;
        EXPECT_EQ(coreOpenHandleCount(), handles_);
    }
}

TEST_F(StagedSets, TiffRejectionNeverFallsToTheWmfSection) {
    StagedModule module("reject");
    ASSERT_TRUE(module.ready());
    const auto both = binaryEps(doublePreview(4, 4, 1), doublePreview(4, 4, 2));
    const auto wmf = binaryEps({}, doublePreview(4, 4, 2));
    const std::string bothPath = writeFile("staged-reject-both.eps", both.bytes);
    const std::string wmfPath = writeFile("staged-reject-wmf.eps", wmf.bytes);

    FileInfo info{};
    EXPECT_EQ(module.info(bothPath, info), 0);  // the TIFF double answered -1
    EXPECT_EQ(info.format, 0);
    FileInfo wmfInfo{};
    EXPECT_EQ(module.info(wmfPath, wmfInfo), 1);
    EXPECT_EQ(wmfInfo.format, EpsFormatWmfPreview);

    info.format = EpsFormatTiffPreview;
    HostBitmap bitmap{};
    LoadRequest request{};
    request.fileName = bothPath.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = collectRow;
    request.fileInfo = &info;
    EXPECT_EQ(module.load(request), kDoubleLoadFailed);
}

TEST_F(StagedSets, MissingSiblingsAndEntryPoints) {
    const auto tiff = binaryEps(doublePreview(2, 2, 1), {});
    const auto wmf = binaryEps({}, doublePreview(2, 2, 1));
    const std::string tiffPath = writeFile("staged-missing-tiff.eps", tiff.bytes);
    const std::string wmfPath = writeFile("staged-missing-wmf.eps", wmf.bytes);
    struct Case {
        const char* set;
        int32_t tiffInfo, wmfInfo;
    } cases[] = {
        // fltInfo bound without fltLoad.
        {"noload", 1, 1},
        // The WMF double is there, but not beside a TIFF one.
        {"wmfonly", 0, 0},
        {"none", 0, 0},
    };
    for (const Case& c : cases) {
        StagedModule module(c.set);
        ASSERT_TRUE(module.ready()) << c.set;
        FileInfo info{};
        EXPECT_EQ(module.info(tiffPath, info), c.tiffInfo) << c.set;
        FileInfo wmfInfo{};
        EXPECT_EQ(module.info(wmfPath, wmfInfo), c.wmfInfo) << c.set;
        for (int32_t format : {EpsFormatTiffPreview, EpsFormatWmfPreview}) {
            FileInfo loadInfo{};
            loadInfo.format = format;
            LoadRequest request{};
            request.fileName = tiffPath.c_str();
            request.fileInfo = &loadInfo;
            EXPECT_EQ(module.load(request), ZvStatusNoPreviewLoader) << c.set << " " << format;
        }
    }
}

TEST_F(StagedSets, UnloadingTheModuleFreesItsSiblings) {
    const std::string tiffSibling = zvtest::stagedPath("recorder", "ZVFTIF.DLL");
    const std::string wmfSibling = zvtest::stagedPath("recorder", "ZVFWMF.DLL");
    ASSERT_FALSE(zvtest::libraryLoaded(tiffSibling));
    {
        StagedModule module("recorder");
        ASSERT_TRUE(module.ready());
        EXPECT_TRUE(zvtest::libraryLoaded(tiffSibling));
        EXPECT_TRUE(zvtest::libraryLoaded(wmfSibling));
        // A second copy of the module has bindings of its own.
        StagedModule other("reject");
        ASSERT_TRUE(other.ready());
        EXPECT_TRUE(zvtest::libraryLoaded(zvtest::stagedPath("reject", "ZVFTIF.DLL")));
        other.unload();
        EXPECT_FALSE(zvtest::libraryLoaded(zvtest::stagedPath("reject", "ZVFTIF.DLL")));
        EXPECT_TRUE(zvtest::libraryLoaded(tiffSibling));
    }
    EXPECT_FALSE(zvtest::libraryLoaded(tiffSibling));
    EXPECT_FALSE(zvtest::libraryLoaded(wmfSibling));
}

// The kernel's slots free now: each is taken and handed back.
int32_t freeTlsSlots() {
    std::vector<int32_t> taken;
    for (int32_t slot = coreTlsAlloc(); slot != -1; slot = coreTlsAlloc()) taken.push_back(slot);
    for (const int32_t slot : taken) coreTlsFree(slot);
    return static_cast<int32_t>(taken.size());
}

// Every load attaches and every unload detaches, more often than the kernel
// has slots: each attach binds the siblings afresh, and each detach hands
// its slot back and frees them.
TEST_F(StagedSets, LoadsAndUnloadsBeyondTheSlotCountEachBindAndFreeTheSiblings) {
    const std::string tiffSibling = zvtest::stagedPath("recorder", "ZVFTIF.DLL");
    const std::string wmfSibling = zvtest::stagedPath("recorder", "ZVFWMF.DLL");
    const int32_t slotsFree = freeTlsSlots();
    ASSERT_GT(slotsFree, 0);
    for (int cycle = 0; cycle <= 64; ++cycle) {
        SCOPED_TRACE(cycle);
        StagedModule module("recorder");
        ASSERT_TRUE(module.ready());
        ASSERT_TRUE(zvtest::libraryLoaded(tiffSibling));
        ASSERT_TRUE(zvtest::libraryLoaded(wmfSibling));
        ASSERT_EQ(freeTlsSlots(), slotsFree - 1);
        module.unload();
        ASSERT_FALSE(zvtest::libraryLoaded(tiffSibling));
        ASSERT_FALSE(zvtest::libraryLoaded(wmfSibling));
        ASSERT_EQ(freeTlsSlots(), slotsFree);
    }
}

// A thread that read a preview outlives the module: its end must not reach
// the unloaded module's detach.
TEST_F(StagedSets, ThreadThatOutlivesTheModuleEndsQuietly) {
    auto module = std::make_unique<StagedModule>("recorder");
    ASSERT_TRUE(module->ready());
    const std::string path =
        writeFile("staged-outlive.eps", binaryEps(doublePreview(2, 2, 5), {}).bytes);
    std::promise<void> used;
    std::promise<void> unloaded;
    std::thread worker([&] {
        {
            // That thread's record is lost with the module, as on Windows,
            // where an unload sends no thread detach to other threads.
            ScopedLeakCheckOff leaksExpected;
            FileInfo info{};
            EXPECT_EQ(module->info(path, info), 1);
        }
        used.set_value();
        unloaded.get_future().wait();
    });
    used.get_future().wait();
    module.reset();
    unloaded.set_value();
    worker.join();
}

// Many threads read previews at once, each its own file of its own size:
// every thread's handle, section and saved routines stay its own.
TEST_F(StagedSets, ThreadsReadTheirOwnPreviewsAtOnce) {
    StagedModule module("recorder");
    ASSERT_TRUE(module.ready());
    constexpr int kThreads = 12;
    constexpr int kRounds = 20;
    static_assert(kThreads <= kMaxCollectors);
    std::vector<std::string> paths;
    for (int i = 0; i < kThreads; ++i) {
        const auto side = static_cast<uint32_t>(3 + i);
        const auto file =
            i % 3 == 2 ? binaryEps({}, doublePreview(side, side + 1, i))
                       : binaryEps(doublePreview(side, side + 1, i), doublePreview(1, 1, 99));
        paths.push_back(writeFile("staged-thread.eps", file.bytes));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const auto side = static_cast<uint32_t>(3 + i);
            for (int round = 0; round < kRounds; ++round) {
                FileInfo info{};
                ASSERT_EQ(module.info(paths[i], info), 1) << i;
                ASSERT_EQ(info.format, i % 3 == 2 ? EpsFormatWmfPreview : EpsFormatTiffPreview);
                ASSERT_EQ(info.width, static_cast<int32_t>(side));
                expectLoadsPreview(module, paths[i], info, side, side + 1, static_cast<uint32_t>(i),
                                   static_cast<uint32_t>(i));
            }
            EXPECT_EQ(routinesInForce(), kernel_);
        });
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace
