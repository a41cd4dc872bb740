// The heap seam of the unit tests and fuzz targets: counts the module's
// allocations and can fail the k-th one, or every block over a size, so
// every out-of-memory road can be walked.
#include "failing_heap.h"

#include <atomic>
#include <cstdlib>
#include <limits>

#include "module_heap.h"

namespace {

std::atomic<long> allocations{0};
std::atomic<long> live{0};
std::atomic<long> failAt{0};  // 0: never fail
std::atomic<std::size_t> largestBlock{std::numeric_limits<std::size_t>::max()};

bool shouldFail(std::size_t size) {
    const long n = allocations.fetch_add(1) + 1;
    const long target = failAt.load();
    return size > largestBlock.load() || (target != 0 && n == target);
}

}  // namespace

namespace zv {

void* moduleAlloc(std::size_t size) {
    if (shouldFail(size)) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) live.fetch_add(1);
    return block;
}

void* moduleAllocZeroed(std::size_t size) {
    if (shouldFail(size)) return nullptr;
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block != nullptr) live.fetch_add(1);
    return block;
}

void moduleFree(void* block) {
    if (block == nullptr) return;
    live.fetch_sub(1);
    std::free(block);
}

}  // namespace zv

namespace zvtest {

void failAllocation(long k) {
    allocations = 0;
    failAt = k;
}

void resetHeap() {
    allocations = 0;
    failAt = 0;
}

long allocationCount() { return allocations.load(); }

long liveBlocks() { return live.load(); }

void refuseBlocksOver(std::size_t bytes) { largestBlock = bytes; }

}  // namespace zvtest
