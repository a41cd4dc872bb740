// The statement reader over a long prologue, in bytes of PostScript text per
// second:
//
//   ReadStatements     readStatement from the first byte to the end of a
//                      1 MB prologue: procedure definitions, drawing
//                      statements and comments, one kernel read per byte
//   IdentifyPrologue   fltInfo of an EPS whose raster follows that prologue:
//                      the reader, the definition table and the substitution
//                      of raster discovery
//
// Run: build/bench/bin/bench_reader
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include <zvfeps/host_records.h>
#include <zvfeps/zvcore.h>

#include "prologue_text.h"
#include "statement_reader.h"

namespace {

using zvbench::kPrologueBytes;
using zvbench::prologue;

bool writeFile(const std::string& path, const std::string& bytes) {
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_CREATE, CORE_MODE_WRITE);
    if (handle < 0) return false;
    const auto count = static_cast<int32_t>(bytes.size());
    const bool written = coreWriteFile(handle, bytes.data(), count) == count;
    return coreCloseFile(handle) == 0 && written;
}

void BM_ReadStatements(benchmark::State& state) {
    const std::string text = prologue();
    const std::string path = "bench_reader_prologue.ps";
    if (!writeFile(path, text)) {
        state.SkipWithError("prologue not written");
        return;
    }
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    char statement[zv::kStatementBufferSize] = {};
    int64_t statements = 0;
    while (state.KeepRunning()) {
        coreSeekFile(handle, 0, CORE_SEEK_SET);
        while (zv::readStatement(handle, statement, "")) ++statements;
    }
    coreCloseFile(handle);
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["statements"] =
        static_cast<double>(statements) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadStatements)->Unit(benchmark::kMillisecond);

void BM_IdentifyPrologue(benchmark::State& state) {
    // The writer's header and definitions around the prologue, and a raster
    // of 4 x 2 samples after dopic.
    const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 3 1\r\n";
    const std::string text = prologue();
    const std::string tail =
        "/width 4 def\r\n/height 2 def\r\n/picstr width string def\r\n/dopic {\r\ngsave\r\n"
        "width height 8\r\n[width 0 0 height neg 0 height]\r\n"
        "{currentfile picstr readhexstring pop}\r\nimage\r\ngrestore\r\n} def\r\ndopic\r\n"
        "00112233\r\n44556677\r\nshowpage\r\n";
    const std::string path = "bench_reader_prologue.eps";
    if (!writeFile(path, head + text + tail)) {
        state.SkipWithError("file not written");
        return;
    }
    const int32_t handle = coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    FileInfo info{};
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &info;
    while (state.KeepRunning()) {
        if (fltInfo(&request) != ZvStatusOk || info.width != 4) {
            state.SkipWithError("fltInfo did not find the raster");
            break;
        }
    }
    coreCloseFile(handle);
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(head.size() + text.size() + tail.size()));
}
BENCHMARK(BM_IdentifyPrologue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
