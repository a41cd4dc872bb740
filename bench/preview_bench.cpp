// The TIFF preview filter over a tall preview: 1024 x 15000 CMYK pixels in
// one Deflate strip of 94 KB, loaded through ZVFTIF.DLL's exports from the
// bin directory, as the module loads it. Each strip is decoded once, so the
// time follows the pixels, not their square.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

namespace {

int32_t ZVAPI takeRow(FileInfo*, HostBitmap*, uint8_t* row, uint32_t, int32_t, int32_t, uint32_t) {
    benchmark::DoNotOptimize(row[0]);
    return 1;
}

std::string binDirectory() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
    return text.substr(0, text.find_last_of('/'));
}

void BM_LoadTallCmykStrip(benchmark::State& state) {
    void* filter = dlopen((binDirectory() + "/ZVFTIF.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (filter == nullptr) {
        state.SkipWithError("ZVFTIF.DLL not found beside the benchmark");
        return;
    }
    const auto info = reinterpret_cast<FltInfoRoutine>(dlsym(filter, "fltInfo"));
    const auto load = reinterpret_cast<FltLoadRoutine>(dlsym(filter, "fltLoad"));
    const std::string path = ZV_FIXTURE_DIR "/previews/tall-cmyk-deflate-strip.tif";
    FileInfo fileInfo{};
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    InfoRequest infoRequest{};
    infoRequest.handle = handle;
    infoRequest.fileInfo = &fileInfo;
    const int32_t described = info(&infoRequest);
    coreCloseFile(handle);
    if (described != ZvStatusOk) {
        state.SkipWithError("the tall preview is not recognised");
        dlclose(filter);
        return;
    }
    for (auto _ : state) {
        HostBitmap bitmap{};
        LoadRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.rowCallback = takeRow;
        request.fileInfo = &fileInfo;
        if (load(&request) != ZvStatusOk) state.SkipWithError("fltLoad failed");
        coreFreeBitmap(&bitmap);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fileInfo.width *
                            fileInfo.height);
    dlclose(filter);
}
BENCHMARK(BM_LoadTallCmykStrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
