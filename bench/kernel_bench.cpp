// The kernel's file services at the grain the module uses them:
//
//   ReadOneByte       coreReadFile(handle, &byte, 1) over a file, as the
//                     statement reader reads every byte of a prologue
//   ReadAheadStepBack two one-byte reads and coreSeekFile(handle, -1, 1), the
//                     reader's look past a closing def
//   ReadBlocks        block reads of the loader's read-buffer size
//   WriteLines        one coreWriteFile per 122-byte line, as the writer
//                     writes its sample text, to /dev/null
//
// Each in bytes per second. Run: build/bench/bin/bench_kernel
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zvfeps/zvcore.h>

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 20;  // large enough to pass many kernel blocks
constexpr int32_t kLineBytes = 122;               // 120 digits, CR, LF
constexpr int64_t kKiB = 1024;

const std::string& oneMegabyteFile() {
    static std::string path;
    if (path.empty()) {
        const std::string name = "bench_kernel_1MB.bin";
        const int32_t handle = coreOpenFile(name.c_str(), CORE_OPEN_CREATE, CORE_MODE_WRITE);
        std::vector<uint8_t> block(static_cast<std::size_t>(64 * kKiB));
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
        bool written = handle >= 0;
        for (int64_t at = 0; written && at < kFileBytes; at += static_cast<int64_t>(block.size())) {
            const auto count = static_cast<int32_t>(block.size());
            written = coreWriteFile(handle, block.data(), count) == count;
        }
        if (handle >= 0 && coreCloseFile(handle) == 0 && written) path = name;
    }
    return path;
}

int32_t openForReading(benchmark::State& state) {
    const std::string& path = oneMegabyteFile();
    const int32_t handle =
        path.empty() ? -1 : coreOpenFile(path.c_str(), CORE_OPEN_READ, CORE_MODE_READ);
    if (handle < 0) state.SkipWithError("no test file");
    return handle;
}

void BM_ReadOneByte(benchmark::State& state) {
    const int32_t handle = openForReading(state);
    if (handle < 0) return;
    uint8_t byte = 0;
    uint32_t sum = 0;
    while (state.KeepRunning()) {
        coreSeekFile(handle, 0, CORE_SEEK_SET);
        while (coreReadFile(handle, &byte, 1) == 1) sum += byte;
    }
    benchmark::DoNotOptimize(sum);
    coreCloseFile(handle);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadOneByte)->Unit(benchmark::kMicrosecond);

void BM_ReadAheadStepBack(benchmark::State& state) {
    const int32_t handle = openForReading(state);
    if (handle < 0) return;
    uint8_t byte = 0;
    uint8_t ahead = 0;
    uint32_t sum = 0;
    while (state.KeepRunning()) {
        coreSeekFile(handle, 0, CORE_SEEK_SET);
        while (coreReadFile(handle, &byte, 1) == 1 && coreReadFile(handle, &ahead, 1) == 1) {
            coreSeekFile(handle, -1, CORE_SEEK_CUR);
            sum += byte + ahead;
        }
    }
    benchmark::DoNotOptimize(sum);
    coreCloseFile(handle);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadAheadStepBack)->Unit(benchmark::kMicrosecond);

void BM_ReadBlocks(benchmark::State& state) {
    const int32_t handle = openForReading(state);
    if (handle < 0) return;
    std::vector<uint8_t> block(static_cast<std::size_t>(state.range(0)));
    const auto count = static_cast<int32_t>(block.size());
    while (state.KeepRunning()) {
        coreSeekFile(handle, 0, CORE_SEEK_SET);
        while (coreReadFile(handle, block.data(), count) == count) {
        }
        benchmark::DoNotOptimize(block.data());
    }
    coreCloseFile(handle);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadBlocks)
    ->ArgName("readBuffer")
    ->Arg(4 * kKiB)
    ->Arg(64 * kKiB)
    ->Unit(benchmark::kMicrosecond);

void BM_WriteLines(benchmark::State& state) {
    const int32_t handle = coreOpenFile("/dev/null", CORE_OPEN_CREATE, CORE_MODE_WRITE);
    if (handle < 0) {
        state.SkipWithError("/dev/null not opened");
        return;
    }
    std::string line(kLineBytes - 2, '7');
    line += "\r\n";
    constexpr int64_t kLines = kFileBytes / kLineBytes;
    int64_t shortWrites = 0;
    while (state.KeepRunning()) {
        // Back to the start, so that positions stay within what a seek reports.
        coreSeekFile(handle, 0, CORE_SEEK_SET);
        for (int64_t i = 0; i < kLines; ++i) {
            if (coreWriteFile(handle, line.data(), kLineBytes) != kLineBytes) ++shortWrites;
        }
    }
    coreCloseFile(handle);
    if (shortWrites != 0) state.SkipWithError("a line write came up short");
    state.SetBytesProcessed(state.iterations() * kLines * kLineBytes);
}
BENCHMARK(BM_WriteLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
