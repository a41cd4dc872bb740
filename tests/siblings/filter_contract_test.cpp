// What every preview filter promises its host, run over each of them: the
// callback's answer ends a load, a bitmap the host allocated keeps its
// storage, requests without what a load needs are refused, a section
// beyond the file reads as nothing, and the kernel's pixel limit refuses a
// preview before anything is allocated for it.
#include <gtest/gtest.h>

#include <string>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "sibling_host.h"
#include "test_files.h"

namespace {

using namespace zvtest::previews;

struct Filter {
    const char* name;
    const char* module;
    const char* grey8;  // an EPS file whose preview is 40 x 30 pixels of 8-bit grey
};

const Filter kFilters[] = {
    {"tiff", "ZVFTIF.DLL", "previews/gs-gray8"},
    {"wmf", "ZVFWMF.DLL", "previews/wmf-gray8"},
};

class PreviewFilter : public testing::TestWithParam<Filter> {
protected:
    void SetUp() override {
        ASSERT_TRUE(filter_.loaded()) << GetParam().module;
        handlesBefore_ = coreOpenHandleCount();
    }
    void TearDown() override {
        coreSetPixelLimit(CORE_DEFAULT_PIXEL_LIMIT);
        EXPECT_EQ(coreOpenHandleCount(), handlesBefore_);
    }
    std::string eps() const { return zvtest::fixturePath(std::string(GetParam().grey8) + ".eps"); }
    std::string ppm() const { return zvtest::fixturePath(std::string(GetParam().grey8) + ".ppm"); }

    FilterModule filter_{GetParam().module};
    int32_t handlesBefore_ = 0;
};

// The callback's 0 after row 2 ends the load there, with a status of 0.
TEST_P(PreviewFilter, CallbacksAnswerEndsTheLoad) {
    const std::string preview = extractPreview(eps());
    FileInfo info{};
    ASSERT_EQ(describeFile(filter_, preview, info), ZvStatusOk);
    const Loaded load = loadFile(filter_, preview, info, 2);
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(load.rows.size(), 3u);
}

// A bitmap the host allocated itself is left as it is, and the rows still
// come.
TEST_P(PreviewFilter, HostAllocatedBitmapKeepsItsStorage) {
    const std::string preview = extractPreview(eps());
    FileInfo info{};
    ASSERT_EQ(describeFile(filter_, preview, info), ZvStatusOk);
    const Loaded load = loadFile(filter_, preview, info, -1, ZV_BITMAP_ALLOCATED);
    ASSERT_EQ(load.status, ZvStatusOk);
    EXPECT_EQ(load.bitmap.allocStatus, 0);
    EXPECT_EQ(load.paletteCount, 256);
    EXPECT_EQ(toRgb(load, 40, 8).rgb, readPpm(ppm()).rgb);
}

TEST_P(PreviewFilter, RequestsItCannotServe) {
    FileInfo info{};
    EXPECT_EQ(loadFile(filter_, zvtest::scratchPath("missing.preview"), info).status,
              ZvStatusNotOpened);
    LoadRequest noBitmap{};
    noBitmap.fileName = "whatever.preview";
    noBitmap.rowCallback = collectRow;
    EXPECT_EQ(filter_.load()(&noBitmap), ZvStatusUnsupported);
    LoadRequest noCallback{};
    HostBitmap bitmap{};
    noCallback.fileName = "whatever.preview";
    noCallback.bitmap = &bitmap;
    EXPECT_EQ(filter_.load()(&noCallback), ZvStatusUnsupported);
    EXPECT_EQ(filter_.load()(nullptr), ZvStatusNotOpened);
    EXPECT_EQ(filter_.info()(nullptr), ZvStatusNotRecognised);
    InfoRequest noInfo{};
    EXPECT_EQ(filter_.info()(&noInfo), ZvStatusNotRecognised);
}

// A section that the header places beyond the end of the file: the filter
// reads nothing there and rejects it.
TEST_P(PreviewFilter, SectionBeyondTheFileIsRejected) {
    const PreviewSection section = previewSection(eps());
    const RedirectedLoad r = loadThroughRedirect(filter_, eps(), 1 << 20, section.length, eps());
    EXPECT_EQ(r.described, ZvStatusNotRecognised);
    EXPECT_LT(r.load.status, 0);
    EXPECT_TRUE(r.load.rows.empty());
}

// A preview of more pixels than the kernel's limit is described but not
// loaded: no bitmap, palette or row; at the limit it loads.
TEST_P(PreviewFilter, PixelLimitRefusesBeforeAllocating) {
    EXPECT_EQ(coreGetPixelLimit(), CORE_DEFAULT_PIXEL_LIMIT);
    const std::string preview = extractPreview(eps());
    FileInfo info{};
    ASSERT_EQ(describeFile(filter_, preview, info), ZvStatusOk);
    ASSERT_EQ(info.width * info.height, 1200);

    EXPECT_EQ(coreSetPixelLimit(1199), CORE_DEFAULT_PIXEL_LIMIT);
    EXPECT_EQ(describeFile(filter_, preview, info), ZvStatusOk);
    const Loaded refused = loadFile(filter_, preview, info);
    EXPECT_EQ(refused.status, ZvStatusTooManyPixels);
    EXPECT_TRUE(refused.rows.empty());
    EXPECT_EQ(refused.bitmap.allocStatus, 0);
    EXPECT_EQ(refused.bitmap.palette, 0u);

    coreSetPixelLimit(1200);
    const Loaded loaded = loadFile(filter_, preview, info);
    EXPECT_EQ(loaded.status, ZvStatusOk);
    EXPECT_EQ(toRgb(loaded, 40, 8).rgb, readPpm(ppm()).rgb);

    // 0 is no limit to set: the one in force stays.
    EXPECT_EQ(coreSetPixelLimit(0), 1200u);
    EXPECT_EQ(coreGetPixelLimit(), 1200u);
}

INSTANTIATE_TEST_SUITE_P(Filters, PreviewFilter, testing::ValuesIn(kFilters),
                         [](const testing::TestParamInfo<Filter>& p) { return p.param.name; });

}  // namespace
