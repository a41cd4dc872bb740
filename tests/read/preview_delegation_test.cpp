/*
 * Tests the hand-over of a preview EPS to a TIFF or WMF sibling filter, during which open, seek
 * and close are redirected so that the sibling sees its section as a whole file. Table cases call
 * fltInfo and fltLoad with fake siblings bound in moduleState(); the fakes note what they saw in
 * globals that the case then checks. Because that state is shared, a case runs startCase, then
 * bind, then the call, then expectKernelRestored. The PreviewSeek tests use no sibling: they call
 * the redirect functions directly over a seek that records its arguments.
 */
#include "preview_delegation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zvfeps/zvcore.h>

#include "sibling_binding.h"
#include "sibling_double.h"
#include "test_files.h"

namespace {

using zv::moduleState;

// What a fake sibling saw of the file while it ran.
struct Seen {
    int calls = 0;
    int32_t positionAtEntry = 0;
    int32_t seekStart = 0;
    int32_t seekEnd = 0;
    std::string firstBytes;
    // Starts at a value the checks reject, as readAfterClose does: a passing load needs 0 here and
    // 1 there, so a fake that never ran cannot pass by default.
    int32_t closeResult = -1;
    int32_t readAfterClose = 0;
};

Seen tiffSeen;
Seen wmfSeen;
// What both fakes return. Each table row sets it after startCase, which puts it back to 1.
int32_t siblingResult = 1;

// Probes the handle through the same kernel calls a real sibling would make. The order matters:
// the entry position has to be taken before the first absolute seek destroys it.
int32_t fakeInfo(InfoRequest* request, Seen& seen) {
    ++seen.calls;
    const int32_t handle = request->handle;
    seen.positionAtEntry = coreSeekFile(handle, 0, CORE_SEEK_CUR);
    seen.seekStart = coreSeekFile(handle, 0, CORE_SEEK_SET);
    char bytes[4] = {};
    coreReadFile(handle, bytes, 4);
    // Takes all four bytes whatever the read returned. A short read leaves zeros from the
    // initialiser, so the comparison with the section's start fails cleanly.
    seen.firstBytes.assign(bytes, 4);
    seen.seekEnd = coreSeekFile(handle, 0, CORE_SEEK_END);
    // Fills every field the test later looks at except format. A format seen after the call must
    // therefore come from the module.
    FileInfo* info = request->fileInfo;
    info->width = 11;
    info->height = 22;
    info->bitsPerPixel = 24;
    info->imageSize = 999;
    std::strcpy(info->compression, "fake");
    return siblingResult;
}

int32_t fakeLoad(LoadRequest* request, Seen& seen) {
    ++seen.calls;
    const int32_t handle = coreOpenFile(request->fileName, CORE_OPEN_READ, CORE_MODE_READ);
    // No seek: the open itself must leave the handle at the section.
    char bytes[4] = {};
    coreReadFile(handle, bytes, 4);
    seen.firstBytes.assign(bytes, 4);
    seen.closeResult = coreCloseFile(handle);
    // Reads a fifth byte through the handle just closed. It arrives only if the close was
    // swallowed and the position still stands after the first four.
    seen.readAfterClose = coreReadFile(handle, bytes, 1);
    return siblingResult;
}

// The sibling entry points carry no context argument, so each needs its own function to select the
// record it writes to.
int32_t ZVAPI tiffInfo(InfoRequest* request) { return fakeInfo(request, tiffSeen); }
int32_t ZVAPI wmfInfo(InfoRequest* request) { return fakeInfo(request, wmfSeen); }
int32_t ZVAPI tiffLoad(LoadRequest* request) { return fakeLoad(request, tiffSeen); }
int32_t ZVAPI wmfLoad(LoadRequest* request) { return fakeLoad(request, wmfSeen); }

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The two sections differ in their first four bytes and in length (18 and 37 bytes), so a redirect
// to the wrong one shows in both firstBytes and seekEnd.
const std::string kTiffSection = "TIFF section bytes";
const std::string kWmfSection = "WMF section, longer than the TIFF one";

struct KernelRoutines {
    CoreRoutine open = nullptr;
    CoreRoutine seek = nullptr;
    CoreRoutine close = nullptr;
};

// The open, seek and close in force on this thread. Exchanging null slots
// puts the kernel's own routines in force and hands back those that were.
KernelRoutines routinesInForce() {
    // Looking is also a reset. A case that leaves a redirect in force fails its own check, but the
    // next case starts from the kernel's routines again.
    KernelRoutines r;
    coreExchangeIoRoutines(&r.open, nullptr, nullptr, &r.seek, &r.close, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    return r;
}

class PreviewDelegation : public ::testing::Test {
protected:
    void SetUp() override {
        // The bindings live in module state that outlasts the test, so they are saved here and put
        // back in TearDown, which googletest runs even after a failed ASSERT.
        savedTiff_ = moduleState().tiff;
        savedWmf_ = moduleState().wmf;
    }
    void TearDown() override {
        moduleState().tiff = savedTiff_;
        moduleState().wmf = savedWmf_;
    }

    // Called for each table row, not from SetUp, because one test body loops over many cases. It
    // must come before bind, since it clears the bindings, and before any file is opened, since it
    // takes the handle count that expectKernelRestored compares with.
    void startCase() {
        moduleState().tiff = {};
        moduleState().wmf = {};
        tiffSeen = {};
        wmfSeen = {};
        siblingResult = 1;
        kernel_ = routinesInForce();
        handles_ = coreOpenHandleCount();
    }

    void bind(bool tiffInfoBound, bool tiffLoadBound, bool wmfInfoBound, bool wmfLoadBound) {
        // An entry that is not bound is a null pointer. That alone sets the "not bound" cases
        // apart.
        moduleState().tiff = {nullptr, tiffInfoBound ? tiffInfo : nullptr,
                              tiffLoadBound ? tiffLoad : nullptr};
        moduleState().wmf = {nullptr, wmfInfoBound ? wmfInfo : nullptr,
                             wmfLoadBound ? wmfLoad : nullptr};
    }

    // The kernel's own routines are in force again, and every handle opened
    // by the call is closed.
    void expectKernelRestored(const std::string& road) {
        const KernelRoutines now = routinesInForce();
        EXPECT_EQ(now.open, kernel_.open) << road;
        EXPECT_EQ(now.seek, kernel_.seek) << road;
        EXPECT_EQ(now.close, kernel_.close) << road;
        EXPECT_EQ(coreOpenHandleCount(), handles_) << road;
    }

    KernelRoutines kernel_;
    int32_t handles_ = 0;
    zv::SiblingFilter savedTiff_{};
    zv::SiblingFilter savedWmf_{};
};

struct InfoCase {
    const char* road;
    bool tiffSection, wmfSection;
    bool tiffBound, wmfBound;
    // The fake's return value, followed by what fltInfo must make of it. Only 1 counts as success:
    // both -1 and 2 come out as 0.
    int32_t siblingResult;
    int32_t expected;
    int tiffCalls, wmfCalls;
};

TEST_F(PreviewDelegation, InfoRoads) {
    const InfoCase cases[] = {
        {"TIFF section read through the TIFF sibling", true, true, true, true, 1, 1, 1, 0},
        {"TIFF rejected: WMF never tried", true, true, true, true, 0, 0, 1, 0},
        {"TIFF sibling error becomes 0", true, true, true, true, -1, 0, 1, 0},
        {"TIFF sibling result other than 1", true, false, true, true, 2, 0, 1, 0},
        {"TIFF sibling not bound", true, true, false, true, 1, 0, 0, 0},
        {"WMF section alone", false, true, true, true, 1, 1, 0, 1},
        {"WMF sibling not bound", false, true, true, false, 1, 0, 0, 0},
        {"neither section", false, false, true, true, 1, 0, 0, 0},
    };
    for (const InfoCase& c : cases) {
        startCase();
        // The load entries stay null, so the successful rows also show that identification does
        // not depend on them.
        bind(c.tiffBound, false, c.wmfBound, false);
        siblingResult = c.siblingResult;
        const zvtest::BinaryEps file =
            zvtest::binaryEps(c.tiffSection ? bytesOf(kTiffSection) : std::vector<uint8_t>{},
                              c.wmfSection ? bytesOf(kWmfSection) : std::vector<uint8_t>{});
        const std::string path = zvtest::scratchPath("preview.eps");
        zvtest::writeBytes(path, file.bytes);

        const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
        ASSERT_GE(handle, 0);
        FileInfo info{};
        // A marker that is no format under test. It must survive each failing case, even one where
        // the sibling ran and filled the other fields.
        info.format = -5;
        InfoRequest request{};
        request.handle = handle;
        request.fileInfo = &info;
        EXPECT_EQ(fltInfo(&request), c.expected) << c.road;
        // The handle belongs to the caller. It is closed before expectKernelRestored, whose count
        // was taken before the open.
        coreCloseFile(handle);

        EXPECT_EQ(tiffSeen.calls, c.tiffCalls) << c.road;
        EXPECT_EQ(wmfSeen.calls, c.wmfCalls) << c.road;
        expectKernelRestored(c.road);
        if (c.expected != 1) {
            EXPECT_EQ(info.format, -5) << c.road;
            continue;
        }
        const bool tiff = c.tiffCalls == 1;
        const Seen& seen = tiff ? tiffSeen : wmfSeen;
        const std::string& section = tiff ? kTiffSection : kWmfSection;
        // Offset of the section in the file, signed because the position seen at entry may be
        // negative: a section at 100, with the header read to 30, gives -70.
        const int32_t base = static_cast<int32_t>(tiff ? file.tiffOffset : file.wmfOffset);
        EXPECT_EQ(info.format, tiff ? EpsFormatTiffPreview : EpsFormatWmfPreview) << c.road;
        // The sibling starts where the header read left the file, and sees
        // the section as a file of its own.
        EXPECT_EQ(seen.positionAtEntry, 30 - base) << c.road;
        EXPECT_EQ(seen.seekStart, 0) << c.road;
        EXPECT_EQ(seen.firstBytes, section.substr(0, 4)) << c.road;
        // The section's own size, not the file's: 18 for TIFF, 37 for WMF.
        EXPECT_EQ(seen.seekEnd, static_cast<int32_t>(section.size())) << c.road;
        // Every other field is the sibling's.
        EXPECT_EQ(info.width, 11);
        EXPECT_EQ(info.height, 22);
        EXPECT_EQ(info.bitsPerPixel, 24);
        EXPECT_EQ(info.imageSize, 999u);
        EXPECT_STREQ(info.compression, "fake");
    }
}

int rowsDelivered = 0;
int32_t ZVAPI countRow(FileInfo*, HostBitmap*, uint8_t*, uint32_t, int32_t, int32_t, uint32_t) {
    ++rowsDelivered;
    return 1;
}

// MagicGone has its first four bytes zeroed, ShortHeader is cut to 29 bytes, Missing is not
// written at all, and Raster holds a PostScript program with no preview.
enum class FileKind { Whole, MagicGone, ShortHeader, Missing, Raster };

// A PostScript program whose raster the module loads as format 16.
const std::string kRasterProgram =
    "%!PS-Adobe-3.0 EPSF-3.0\r\n/picstr 2 string def\r\n"
    "2 1 8 [2 0 0 -1 0 1] {currentfile picstr readhexstring pop} image\r\nA007\r\n";

struct LoadCase {
    const char* road;
    FileKind file;
    int32_t format;
    bool loadBound;
    // Unlike fltInfo, fltLoad returns the sibling's status unchanged: -77 stays -77 and 5 stays 5.
    int32_t siblingResult;
    int32_t expected;
};

TEST_F(PreviewDelegation, LoadRoads) {
    const LoadCase cases[] = {
        {"TIFF preview load", FileKind::Whole, EpsFormatTiffPreview, true, 1, 1},
        {"WMF preview load", FileKind::Whole, EpsFormatWmfPreview, true, 1, 1},
        {"sibling failure passes through", FileKind::Whole, EpsFormatTiffPreview, true, -77, -77},
        {"sibling status other than 1", FileKind::Whole, EpsFormatWmfPreview, true, 5, 5},
        {"magic overwritten: TIFF fields still used", FileKind::MagicGone, EpsFormatTiffPreview,
         true, 1, 1},
        // Checked before the file is touched: the missing file is never opened.
        {"no sibling fltLoad", FileKind::Missing, EpsFormatTiffPreview, false, 1,
         ZvStatusNoPreviewLoader},
        {"no WMF sibling fltLoad", FileKind::Whole, EpsFormatWmfPreview, false, 1,
         ZvStatusNoPreviewLoader},
        {"file not opened", FileKind::Missing, EpsFormatWmfPreview, true, 1, ZvStatusNotOpened},
        {"short header", FileKind::ShortHeader, EpsFormatTiffPreview, true, 1,
         ZvStatusShortPreviewHeader},
        // A format the module does not handle loads neither a preview nor a
        // raster, whichever the file holds.
        {"format 0 on a preview file", FileKind::Whole, 0, true, 1, ZvStatusUnsupported},
        {"format 0 on a raster file", FileKind::Raster, 0, true, 1, ZvStatusUnsupported},
        {"format 99 on a preview file", FileKind::Whole, 99, true, 1, ZvStatusUnsupported},
        {"format 99 on a raster file", FileKind::Raster, 99, true, 1, ZvStatusUnsupported},
    };
    for (const LoadCase& c : cases) {
        startCase();
        const bool preview = c.format == EpsFormatTiffPreview || c.format == EpsFormatWmfPreview;
        const bool tiff = c.format == EpsFormatTiffPreview;
        // Both siblings for other formats, so that a call to either shows.
        bind(false, c.loadBound && (tiff || !preview), false, c.loadBound && !tiff);
        siblingResult = c.siblingResult;
        zvtest::BinaryEps file = zvtest::binaryEps(bytesOf(kTiffSection), bytesOf(kWmfSection));
        // Done after the header is built, so the section offsets and lengths behind the magic stay
        // intact.
        if (c.file == FileKind::MagicGone) std::memset(file.bytes.data(), 0, 4);
        // One byte short of the 30-byte header.
        if (c.file == FileKind::ShortHeader) file.bytes.resize(29);
        const std::string path = zvtest::scratchPath("preview-load.eps");
        if (c.file == FileKind::Raster) {
            zvtest::writeBytes(path, kRasterProgram);
        } else if (c.file != FileKind::Missing) {
            zvtest::writeBytes(path, file.bytes);
        }

        FileInfo info{};
        // The format chooses the road; the load does not identify the file again, which is why the
        // MagicGone case still succeeds.
        info.format = c.format;
        // A bitmap and a callback, so that a format taken for a raster
        // shows in the rows rather than in a crash.
        HostBitmap bitmap{};
        rowsDelivered = 0;
        LoadRequest request{};
        request.fileName = path.c_str();
        request.fileInfo = &info;
        request.bitmap = &bitmap;
        request.rowCallback = countRow;
        request.readBufferSize = 4096;
        EXPECT_EQ(fltLoad(&request), c.expected) << c.road;
        coreFreeBitmap(&bitmap);
        EXPECT_EQ(rowsDelivered, 0) << c.road;
        expectKernelRestored(c.road);

        const Seen& seen = tiff ? tiffSeen : wmfSeen;
        // The sibling runs only for a preview format, with its load entry bound and a complete
        // header in the file. For other formats seen is wmfSeen, and the check on the other record
        // covers TIFF, so both must stay at 0.
        const bool reached =
            preview && c.loadBound && (c.file == FileKind::Whole || c.file == FileKind::MagicGone);
        EXPECT_EQ(seen.calls, reached ? 1 : 0) << c.road;
        EXPECT_EQ((tiff ? wmfSeen : tiffSeen).calls, 0) << c.road;
        if (!reached) continue;
        EXPECT_EQ(seen.firstBytes, (tiff ? kTiffSection : kWmfSection).substr(0, 4)) << c.road;
        // The sibling's close did nothing: its handle still read on.
        EXPECT_EQ(seen.closeResult, 0) << c.road;
        EXPECT_EQ(seen.readAfterClose, 1) << c.road;
    }
}

// A host may hand over a handle at any position, or one that an earlier
// call left anywhere: identification reads from the first byte each time.
TEST_F(PreviewDelegation, InfoRewindsTheHandleFirst) {
    startCase();
    bind(true, false, true, false);
    const std::string preview = zvtest::scratchPath("rewind-preview.eps");
    zvtest::writeBytes(preview, zvtest::binaryEps(bytesOf(kTiffSection), {}).bytes);
    const std::string raster = zvtest::scratchPath("rewind-raster.eps");
    zvtest::writeBytes(raster, kRasterProgram);
    for (const std::string& path : {preview, raster}) {
        const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
        ASSERT_GE(handle, 0);
        for (int call = 0; call < 3; ++call) {
            // The second call finds the handle where the first left it.
            if (call == 2) coreSeekFile(handle, 0, CORE_SEEK_END);
            FileInfo info{};
            InfoRequest request{};
            request.handle = handle;
            request.fileInfo = &info;
            EXPECT_EQ(fltInfo(&request), ZvStatusOk) << path << " call " << call;
            // The loop's list holds copies of the two strings, so the path is compared by content.
            const bool isPreview = path == preview;
            EXPECT_EQ(info.format, isPreview ? EpsFormatTiffPreview : EpsFormatRaster) << call;
            EXPECT_EQ(info.width, isPreview ? 11 : 2) << call;
        }
        coreCloseFile(handle);
    }
    // Three calls on the preview file and none on the raster file, whose width of 2 comes from its
    // own image operands.
    EXPECT_EQ(tiffSeen.calls, 3);
    expectKernelRestored("rewind");
}

// A kernel seek that records how it was called.
struct SeekCall {
    int32_t handle = 0;
    int32_t position = 0;
    int32_t origin = 0;
    uint32_t passThrough = 0;
    int calls = 0;
};
SeekCall lastSeek;
// The real file position the recording seek claims to have reached. Each test sets it before
// calling.
int32_t seekAnswer = 0;

int32_t ZVAPI recordingSeek(int32_t handle, int32_t position, int32_t origin,
                            uint32_t passThrough) {
    // The right side is built in full before the assignment, so calls still reads the old count
    // and goes up by one.
    lastSeek = {handle, position, origin, passThrough, lastSeek.calls + 1};
    return seekAnswer;
}

constexpr int32_t kRecordHandle = 7;
constexpr uint32_t kPassThrough = 0xABCD1234u;

// Fills the record that the redirect functions look up for themselves, and clears lastSeek so that
// a count of 1 means exactly one kernel seek.
zv::PreviewRedirect* redirectTo(uint32_t base, uint32_t length) {
    zv::PreviewRedirect* record = zv::previewRecord();
    record->handle = kRecordHandle;
    record->sectionBase = base;
    record->sectionLength = length;
    // Stored under the generic routine type, so it has to be cast back to the seek signature
    // before it is called.
    record->seekSlot = reinterpret_cast<CoreRoutine>(recordingSeek);
    lastSeek = {};
    return record;
}

struct SeekCase {
    uint32_t base, length;
    int32_t offset, origin;
    int32_t answer;
    // What the kernel must receive. Start and end seeks become absolute: base 100, length 50 and
    // offset -4 from the end give 146. Current-position seeks and the unknown origin 7 go through
    // unchanged.
    int32_t position, passedOrigin;
    // The answer less the base, so 146 gives 46. A difference that does not fit 32 bits is
    // expected as -1: -1 less 0x80000000 does not fit, while -1 less 0x7FFFFFFF is exactly
    // INT32_MIN.
    int32_t expected;
};

TEST(PreviewSeek, ShiftsPositionsIntoTheSection) {
    const SeekCase cases[] = {
        {100, 50, 0, CORE_SEEK_SET, 100, 100, CORE_SEEK_SET, 0},
        {100, 50, 0, CORE_SEEK_END, 150, 150, CORE_SEEK_SET, 50},
        {100, 50, -4, CORE_SEEK_END, 146, 146, CORE_SEEK_SET, 46},
        // From the real position: the result is that position less the base.
        {100, 50, 5, CORE_SEEK_CUR, 115, 5, CORE_SEEK_CUR, 15},
        {100, 50, -30, CORE_SEEK_CUR, 90, -30, CORE_SEEK_CUR, -10},
        {100, 50, 9, 7, 9, 9, 7, -91},
        // Section fields from a hostile header: positions a 32-bit seek
        // cannot express reach the kernel as -1, which it refuses.
        {0xFFFFFFF0u, 16, 0x20, CORE_SEEK_SET, -1, -1, CORE_SEEK_SET, -1},
        {0x7FFFFFFFu, 0x7FFFFFFFu, 0, CORE_SEEK_END, -1, -1, CORE_SEEK_SET, INT32_MIN},
        {0x80000000u, 0, 0, CORE_SEEK_SET, -1, -1, CORE_SEEK_SET, -1},
    };
    for (const SeekCase& c : cases) {
        redirectTo(c.base, c.length);
        seekAnswer = c.answer;
        // The handle argument is not used: the record's is.
        EXPECT_EQ(zv::previewSeek(99, c.offset, c.origin, kPassThrough), c.expected)
            << c.base << " " << c.offset << " " << c.origin;
        EXPECT_EQ(lastSeek.calls, 1);
        EXPECT_EQ(lastSeek.handle, kRecordHandle);
        EXPECT_EQ(lastSeek.position, c.position) << c.offset << " " << c.origin;
        EXPECT_EQ(lastSeek.origin, c.passedOrigin);
        EXPECT_EQ(lastSeek.passThrough, kPassThrough);
    }
}

TEST(PreviewSeek, OpenHandsBackTheRecordsHandleAtTheSection) {
    redirectTo(100, 50);
    seekAnswer = 100;
    // Name, flags and mode have no effect on the outcome: the open is a single absolute seek to
    // the base, and the record's handle is returned.
    EXPECT_EQ(zv::previewOpen("any name at all", 0x8302, 0x80, kPassThrough), kRecordHandle);
    EXPECT_EQ(lastSeek.calls, 1);
    EXPECT_EQ(lastSeek.handle, kRecordHandle);
    EXPECT_EQ(lastSeek.position, 100);
    EXPECT_EQ(lastSeek.origin, CORE_SEEK_SET);
    EXPECT_EQ(lastSeek.passThrough, kPassThrough);

    // Cleared so that the zero count below shows that the close makes no seek of its own.
    lastSeek = {};
    EXPECT_EQ(zv::previewClose(kRecordHandle, kPassThrough), 0);
    EXPECT_EQ(lastSeek.calls, 0);
}

}  // namespace
