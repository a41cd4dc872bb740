#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zvfeps/zvcore.h>

#include "dll_main.h"
#include "failing_heap.h"
#include "sibling_binding.h"
#include "staged.h"

namespace {

using zv::moduleState;

struct PathCase {
    const char* modulePath;
    const char* expected;
};

TEST(SiblingPath, NameReplacesOnlyTheFileName) {
    const PathCase cases[] = {
        {"D:\\filters\\ZVFEPS.DLL", "D:\\filters\\ZVFTIF.DLL"},
        {"D:/filters/ZVFEPS.DLL", "D:/filters/ZVFTIF.DLL"},
        {"D:\\filters/sub\\ZVFEPS.DLL", "D:\\filters/sub\\ZVFTIF.DLL"},
        {"D:\\filters\\sub/ZVFEPS.DLL", "D:\\filters\\sub/ZVFTIF.DLL"},
        {"D:ZVFEPS.DLL", "D:ZVFTIF.DLL"},
        {"ZVFEPS.DLL", "ZVFTIF.DLL"},
        {"/usr/lib/zv/ZVFEPS.DLL", "/usr/lib/zv/ZVFTIF.DLL"},
        {"\\\\?\\C:\\zv\\ZVFEPS.DLL", "\\\\?\\C:\\zv\\ZVFTIF.DLL"},
        // A backslash is looked for only after the last colon.
        {"C:\\zv\\a:ZVFEPS.DLL", "C:\\zv\\a:ZVFTIF.DLL"},
        {"D:\\filters\\", "D:\\filters\\ZVFTIF.DLL"},
        {"", "ZVFTIF.DLL"},
    };
    for (const PathCase& c : cases) {
        char buffer[zv::kModulePathSize] = {};
        std::strcpy(buffer, c.modulePath);
        ASSERT_TRUE(zv::replaceFileName(buffer, zv::fileNameOffset(buffer), zv::kTiffSiblingName))
            << c.modulePath;
        EXPECT_STREQ(buffer, c.expected) << c.modulePath;
    }
}

TEST(SiblingPath, NameThatWouldNotFitIsRefused) {
    const std::size_t nameSize = std::strlen(zv::kWmfSiblingName) + 1;
    for (std::size_t offset : {zv::kModulePathSize - nameSize, zv::kModulePathSize - nameSize + 1,
                               zv::kModulePathSize}) {
        char buffer[zv::kModulePathSize + 16];
        std::memset(buffer, 'x', sizeof buffer);
        const bool fits = offset + nameSize <= zv::kModulePathSize;
        EXPECT_EQ(zv::replaceFileName(buffer, offset, zv::kWmfSiblingName), fits) << offset;
        if (fits) {
            EXPECT_STREQ(buffer + offset, zv::kWmfSiblingName);
        } else {
            for (std::size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << i;
        }
    }
}

// Leaves the module unattached before and after each test: no slot, no
// siblings, no record on this thread.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        zv::releasePreviewRecord(true);
        zvtest::resetHeap();
        baseline_ = zvtest::liveBlocks();
    }
    void TearDown() override {
        zv::freeSiblingFilters();
        zv::releasePreviewRecord(true);
        moduleState().attachCount = 0;
        zvtest::resetHeap();
    }

    static HINSTANCE asModule(void* handle) { return static_cast<HINSTANCE>(handle); }

    // Threads call the entry one at a time, as the system has them do.
    BOOL enter(void* handle, DWORD reason) {
        const std::lock_guard<std::mutex> hold(entryLock_);
        return DllMain(asModule(handle), reason, nullptr);
    }

    std::mutex entryLock_;

    long baseline_ = 0;
};

TEST_F(Lifecycle, BindsBothSiblingsFromTheModulesDirectory) {
    zvtest::Anchor anchor(zvtest::stagedPath("recorder", "ANCHOR.DLL"));
    ASSERT_NE(anchor.handle, nullptr);
    const UINT before = SetErrorMode(0x0002);
    zv::loadSiblingFilters(asModule(anchor.handle));
    // The mode in force before the loads is back after them.
    EXPECT_EQ(SetErrorMode(before), 0x0002u);

    const zv::ModuleState& state = moduleState();
    ASSERT_NE(state.tiff.module, nullptr);
    ASSERT_NE(state.wmf.module, nullptr);
    EXPECT_NE(state.tiff.module, state.wmf.module);
    EXPECT_NE(state.tiff.info, nullptr);
    EXPECT_NE(state.tiff.load, nullptr);
    EXPECT_NE(state.wmf.info, nullptr);
    EXPECT_NE(state.wmf.load, nullptr);
    EXPECT_TRUE(zvtest::libraryLoaded(zvtest::stagedPath("recorder", "ZVFWMF.DLL")));
#if defined(_WIN32)
    // Seen by the WMF double while it loaded: no error boxes.
    auto errorModeAtLoad =
        zvtest::libraryRoutine<uint32_t(WINAPI*)()>(state.wmf.module, "zvDoubleErrorModeAtLoad");
    ASSERT_NE(errorModeAtLoad, nullptr);
    EXPECT_EQ(errorModeAtLoad(), 0x8001u);
#endif

    zv::freeSiblingFilters();
    EXPECT_EQ(state.tiff.module, nullptr);
    EXPECT_EQ(state.tiff.info, nullptr);
    EXPECT_EQ(state.tiff.load, nullptr);
    EXPECT_EQ(state.wmf.module, nullptr);
    EXPECT_EQ(state.wmf.info, nullptr);
    EXPECT_EQ(state.wmf.load, nullptr);
    EXPECT_FALSE(zvtest::libraryLoaded(zvtest::stagedPath("recorder", "ZVFWMF.DLL")));
}

struct BindingCase {
    const char* set;
    bool tiffInfo, tiffLoad, wmfInfo, wmfLoad;
};

TEST_F(Lifecycle, BindsWhatEachSetOffers) {
    const BindingCase cases[] = {
        // A sibling without fltLoad keeps its fltInfo.
        {"noload", true, false, true, false},
        {"reject", true, true, true, true},
        // Without the TIFF sibling the WMF one is not even tried.
        {"wmfonly", false, false, false, false},
        {"none", false, false, false, false},
    };
    for (const BindingCase& c : cases) {
        zvtest::Anchor anchor(zvtest::stagedPath(c.set, "ANCHOR.DLL"));
        ASSERT_NE(anchor.handle, nullptr) << c.set;
        zv::loadSiblingFilters(asModule(anchor.handle));
        const zv::ModuleState& state = moduleState();
        EXPECT_EQ(state.tiff.module != nullptr, c.tiffInfo || c.tiffLoad) << c.set;
        EXPECT_EQ(state.tiff.info != nullptr, c.tiffInfo) << c.set;
        EXPECT_EQ(state.tiff.load != nullptr, c.tiffLoad) << c.set;
        EXPECT_EQ(state.wmf.module != nullptr, c.wmfInfo || c.wmfLoad) << c.set;
        EXPECT_EQ(state.wmf.info != nullptr, c.wmfInfo) << c.set;
        EXPECT_EQ(state.wmf.load != nullptr, c.wmfLoad) << c.set;
        if (std::string(c.set) == "wmfonly") {
            EXPECT_FALSE(zvtest::libraryLoaded(zvtest::stagedPath(c.set, "ZVFWMF.DLL")));
        }
        zv::freeSiblingFilters();
    }
}

#if !defined(_WIN32)
// A module path longer than the path buffer comes back cut short. Cut inside
// a directory name, it would name a file one directory up; nothing is loaded.
TEST_F(Lifecycle, TruncatedModulePathBindsNothing) {
    namespace fs = std::filesystem;
    fs::path upper = fs::absolute("scratch") / "deep";
    while (upper.string().size() < zv::kModulePathSize - 60) upper /= std::string(40, 'd');
    fs::path lower = upper / std::string(200, 'e');
    fs::create_directories(lower);
    fs::copy_file(zvtest::stagedPath("recorder", "ANCHOR.DLL"), lower / "ANCHOR.DLL",
                  fs::copy_options::overwrite_existing);
    // Where the cut path would send the binding.
    for (const char* sibling : {"ZVFTIF.DLL", "ZVFWMF.DLL"}) {
        fs::copy_file(zvtest::stagedPath("recorder", sibling), upper / sibling,
                      fs::copy_options::overwrite_existing);
    }
    zvtest::Anchor anchor((lower / "ANCHOR.DLL").string());
    ASSERT_NE(anchor.handle, nullptr);
    zv::loadSiblingFilters(asModule(anchor.handle));
    EXPECT_EQ(moduleState().tiff.module, nullptr);
    EXPECT_EQ(moduleState().wmf.module, nullptr);
}
#endif

TEST_F(Lifecycle, ProcessAttachAndDetach) {
    zvtest::Anchor anchor(zvtest::stagedPath("recorder", "ANCHOR.DLL"));
    ASSERT_NE(anchor.handle, nullptr);
    const zv::ModuleState& state = moduleState();

    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(state.attachCount, 1);
    EXPECT_NE(state.previewSlot.load(), -1);
    EXPECT_NE(state.tiff.load, nullptr);
    EXPECT_NE(state.wmf.load, nullptr);
    // The attaching thread has its record, zero-filled.
    auto* own = static_cast<zv::PreviewRedirect*>(coreTlsGetValue(state.previewSlot.load()));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->handle, 0);
    EXPECT_EQ(own->openSlot, nullptr);
    EXPECT_EQ(zv::previewRecord(), own);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_ + 1);

    EXPECT_EQ(DllMain(asModule(anchor.handle), DLL_THREAD_ATTACH, nullptr), 1);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_ + 1);

    EXPECT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(state.attachCount, 0);
    EXPECT_EQ(state.previewSlot.load(), -1);
    EXPECT_EQ(state.tiff.module, nullptr);
    EXPECT_EQ(state.wmf.module, nullptr);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_);
    EXPECT_FALSE(zvtest::libraryLoaded(zvtest::stagedPath("recorder", "ZVFWMF.DLL")));
}

TEST_F(Lifecycle, SiblingsStayBoundUntilTheLastDetach) {
    zvtest::Anchor anchor(zvtest::stagedPath("recorder", "ANCHOR.DLL"));
    const zv::ModuleState& state = moduleState();
    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 1);
    const HMODULE tiff = state.tiff.module;
    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(state.attachCount, 2);
    EXPECT_EQ(state.tiff.module, tiff);
    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(state.tiff.module, tiff);
    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(state.attachCount, 0);
    EXPECT_EQ(state.tiff.module, nullptr);
    // Bound once, by the first attach, so the last detach frees them.
    EXPECT_FALSE(zvtest::libraryLoaded(zvtest::stagedPath("recorder", "ZVFTIF.DLL")));
    EXPECT_FALSE(zvtest::libraryLoaded(zvtest::stagedPath("recorder", "ZVFWMF.DLL")));
}

TEST_F(Lifecycle, AttachWithoutARecordFailsAndBindsNothing) {
    zvtest::Anchor anchor(zvtest::stagedPath("recorder", "ANCHOR.DLL"));
    const zv::ModuleState& state = moduleState();

    zvtest::failAllocation(1);
    EXPECT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 0);
    zvtest::resetHeap();
    EXPECT_EQ(state.attachCount, 0);
    EXPECT_EQ(state.tiff.module, nullptr);
    // The slot taken before the allocation failed stays until the detach.
    EXPECT_NE(state.previewSlot.load(), -1);
    zv::releasePreviewRecord(true);

    // No slot left in the kernel.
    std::vector<int32_t> taken;
    for (int32_t slot = coreTlsAlloc(); slot != -1; slot = coreTlsAlloc()) taken.push_back(slot);
    EXPECT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 0);
    EXPECT_EQ(state.attachCount, 0);
    EXPECT_EQ(state.tiff.module, nullptr);
    EXPECT_EQ(state.previewSlot.load(), -1);
    // A thread that cannot have a record of its own works on the shared one.
    zv::PreviewRedirect* fallback = zv::previewRecord();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(zv::activePreviewRecord(), fallback);
    for (int32_t slot : taken) coreTlsFree(slot);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_);
}

TEST_F(Lifecycle, RecordThatCannotBeMadeFallsBackToTheSharedOne) {
    ASSERT_TRUE(zv::createPreviewRecord(true));
    zv::releasePreviewRecord(false);

    zvtest::failAllocation(1);
    zv::PreviewRedirect* fallback = zv::previewRecord();
    zvtest::resetHeap();
    EXPECT_NE(fallback, nullptr);
    EXPECT_EQ(zv::activePreviewRecord(), fallback);
    // Once memory is back the thread gets a record of its own; the shared
    // one is never what previewRecord makes.
    zv::PreviewRedirect* fresh = zv::previewRecord();
    EXPECT_NE(fresh, fallback);
    EXPECT_EQ(zv::activePreviewRecord(), fresh);
}

// The kernel's slots free now: each is taken and handed back.
int32_t freeKernelSlots() {
    std::vector<int32_t> taken;
    for (int32_t slot = coreTlsAlloc(); slot != -1; slot = coreTlsAlloc()) taken.push_back(slot);
    for (const int32_t slot : taken) coreTlsFree(slot);
    return static_cast<int32_t>(taken.size());
}

// Holds each racing thread, once the kernel has given it a slot, until the
// other has one too, so that both have found the module without a slot and
// taken one before either can store its own.
struct SlotRace {
    std::mutex mutex;
    std::condition_variable changed;
    int slotsTaken = 0;
};
SlotRace slotRace;
thread_local bool racing = false;

void ZVAPI holdUntilBothHaveASlot(int32_t lock, int32_t event) {
    if (!racing || lock != CORE_LOCK_SLOTS || event != CORE_LOCK_RELEASED) return;
    racing = false;
    std::unique_lock<std::mutex> hold(slotRace.mutex);
    ++slotRace.slotsTaken;
    slotRace.changed.notify_all();
    // Bounded, so that a module that takes no slot here fails the test
    // rather than hanging it.
    slotRace.changed.wait_for(hold, std::chrono::seconds(10),
                              [] { return slotRace.slotsTaken == 2; });
}

TEST_F(Lifecycle, OfTwoThreadsThatFindNoSlotTheLoserHandsItsSlotBack) {
    ASSERT_EQ(moduleState().previewSlot.load(), -1);
    const int32_t slotsFree = freeKernelSlots();
    slotRace.slotsTaken = 0;
    const CoreLockHook previous = coreSetLockHook(holdUntilBothHaveASlot);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([this] {
            racing = true;
            zv::previewRecord();
            // As the thread's detach would, one detach at a time.
            const std::lock_guard<std::mutex> hold(entryLock_);
            zv::releasePreviewRecord(false);
        });
    }
    for (std::thread& t : threads) t.join();
    coreSetLockHook(previous);
    EXPECT_EQ(slotRace.slotsTaken, 2);
    EXPECT_NE(moduleState().previewSlot.load(), -1);
    EXPECT_EQ(freeKernelSlots(), slotsFree - 1);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_);
}

TEST_F(Lifecycle, EachThreadHasItsOwnRecordUntilItDetaches) {
    zvtest::Anchor anchor(zvtest::stagedPath("none", "ANCHOR.DLL"));
    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 1);
    zv::PreviewRedirect* mainRecord = zv::previewRecord();
    const long attached = zvtest::liveBlocks();

    // A thread that never reads a preview gets no record; its detach frees
    // nothing.
    std::thread idle([&] {
        EXPECT_EQ(DllMain(asModule(anchor.handle), DLL_THREAD_ATTACH, nullptr), 1);
        EXPECT_EQ(coreTlsGetValue(moduleState().previewSlot.load()), nullptr);
        EXPECT_EQ(DllMain(asModule(anchor.handle), DLL_THREAD_DETACH, nullptr), 1);
    });
    idle.join();
    EXPECT_EQ(zvtest::liveBlocks(), attached);

    constexpr int kThreads = 8;
    std::vector<zv::PreviewRedirect*> records(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            zv::PreviewRedirect* record = zv::previewRecord();
            EXPECT_EQ(zv::previewRecord(), record);
            records[i] = record;
            EXPECT_EQ(enter(anchor.handle, DLL_THREAD_DETACH), 1);
            EXPECT_EQ(coreTlsGetValue(moduleState().previewSlot.load()), nullptr);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(zvtest::liveBlocks(), attached);
    for (int i = 0; i < kThreads; ++i) EXPECT_NE(records[i], mainRecord);

    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_);
}

TEST_F(Lifecycle, ProcessDetachFreesTheRecordsOfThreadsStillRunning) {
    zvtest::Anchor anchor(zvtest::stagedPath("none", "ANCHOR.DLL"));
    ASSERT_EQ(DllMain(asModule(anchor.handle), DLL_PROCESS_ATTACH, nullptr), 1);
    constexpr int kThreads = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int withRecord = 0;
    bool unloaded = false;
    std::vector<std::thread> threads;
    // Two threads end before the unload, in the middle of the list, two
    // are still running when it comes.
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ASSERT_NE(zv::previewRecord(), nullptr);
            if (i % 2 == 1) {
                EXPECT_EQ(enter(anchor.handle, DLL_THREAD_DETACH), 1);
            }
            std::unique_lock<std::mutex> lock(mutex);
            ++withRecord;
            changed.notify_all();
            changed.wait(lock, [&] { return unloaded; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return withRecord == kThreads; });
    }
    EXPECT_EQ(enter(anchor.handle, DLL_PROCESS_DETACH), 1);
    EXPECT_EQ(zvtest::liveBlocks(), baseline_);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        unloaded = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
}

}  // namespace
