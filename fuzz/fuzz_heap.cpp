// The module's heap under the fuzz targets: a host heap of bounded size. A
// file may declare a row many times wider than itself, and the loader's row
// buffer is sized by that width; a block beyond kLargestBlock is refused, as
// a host's heap refuses what it cannot give, so that the fuzzers walk the
// out-of-memory road instead of paying the sanitizer's cost of poisoning a
// gigabyte they never touch. Live blocks are counted for the leak check, and
// the k-th allocation can be failed.
#include <atomic>
#include <cstdlib>

#include "fuzz_support.h"
#include "module_heap.h"

namespace {

constexpr std::size_t kLargestBlock = 64u << 20;

std::atomic<long> allocations{0};
std::atomic<long> live{0};
std::atomic<long> failAt{0};  // 0: never fail

bool refused(std::size_t size) {
    const long n = allocations.fetch_add(1) + 1;
    const long target = failAt.load();
    return size > kLargestBlock || (target != 0 && n == target);
}

}  // namespace

namespace zv {

void* moduleAlloc(std::size_t size) {
    if (refused(size)) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) live.fetch_add(1);
    return block;
}

void* moduleAllocZeroed(std::size_t size) {
    if (refused(size)) return nullptr;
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

namespace zvfuzz {

void failAllocation(long k) {
    allocations = 0;
    failAt = k;
}

long liveBlocks() { return live.load(); }

}  // namespace zvfuzz
