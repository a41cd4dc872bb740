// The heap seam of the unit tests and fuzz targets: counts the module's
// allocations and can fail the k-th one, or every block over a size, so
// every out-of-memory road can be walked. Each block carries its size in
// front and guard bytes behind, so that a write past its end is seen when
// the block is freed, however the system allocator rounds the size up.
#include "failing_heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "module_heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_TEST_HEAP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZV_TEST_HEAP_SANITIZED 1
#endif

namespace {

// The size record in front of each block: 16 bytes keep the block at the
// alignment malloc gives.
constexpr std::size_t kHeaderBytes = 16;
constexpr uint32_t kHeaderMark = 0x5EA1B10Cu;
// Under AddressSanitizer no guard is added: the sanitizer sees every read
// and write past a block at once, and guard bytes would hide them from it.
#if defined(ZV_TEST_HEAP_SANITIZED)
constexpr std::size_t kGuardBytes = 0;
#else
constexpr std::size_t kGuardBytes = 16;
#endif
constexpr unsigned char kGuardByte = 0xFD;

struct Header {
    std::size_t size;
    uint32_t mark;
};
static_assert(sizeof(Header) <= kHeaderBytes);

std::atomic<long> allocations{0};
std::atomic<long> live{0};
std::atomic<long> damaged{0};
std::atomic<long> failAt{0};  // 0: never fail
std::atomic<std::size_t> largestBlock{std::numeric_limits<std::size_t>::max()};
// Per thread, so that a test on one thread never sees another's blocks.
thread_local std::function<void(const zvtest::HeapEvent&)> heapObserver;

void notify(zvtest::HeapEvent::Kind kind, std::size_t size) {
    if (heapObserver) heapObserver(zvtest::HeapEvent{kind, size});
}

bool shouldFail(std::size_t size) {
    const long n = allocations.fetch_add(1) + 1;
    const long target = failAt.load();
    return size > largestBlock.load() || (target != 0 && n == target);
}

void* take(std::size_t size, bool zeroed) {
    using Kind = zvtest::HeapEvent::Kind;
    if (shouldFail(size) ||
        size > std::numeric_limits<std::size_t>::max() - kHeaderBytes - kGuardBytes) {
        notify(Kind::Refused, size);
        return nullptr;
    }
    const std::size_t total = kHeaderBytes + size + kGuardBytes;
    auto* raw = static_cast<unsigned char*>(zeroed ? std::calloc(1, total) : std::malloc(total));
    if (raw == nullptr) {
        notify(Kind::Refused, size);
        return nullptr;
    }
    notify(Kind::Taken, size);
    const Header header{size, kHeaderMark};
    std::memcpy(raw, &header, sizeof header);
    std::memset(raw + kHeaderBytes + size, kGuardByte, kGuardBytes);
    live.fetch_add(1);
    return raw + kHeaderBytes;
}

unsigned char* rawOf(const void* block) {
    return static_cast<unsigned char*>(const_cast<void*>(block)) - kHeaderBytes;
}

Header headerOf(const void* block) {
    Header header{};
    std::memcpy(&header, rawOf(block), sizeof header);
    return header;
}

}  // namespace

namespace zv {

void* moduleAlloc(std::size_t size) { return take(size, false); }

void* moduleAllocZeroed(std::size_t size) { return take(size, true); }

void moduleFree(void* block) {
    if (block == nullptr) return;
    const Header header = headerOf(block);
    notify(zvtest::HeapEvent::Kind::Freed, header.size);
    const unsigned char* guard = static_cast<unsigned char*>(block) + header.size;
    bool intact = header.mark == kHeaderMark;
    for (std::size_t i = 0; intact && i < kGuardBytes; ++i) intact = guard[i] == kGuardByte;
    if (!intact) damaged.fetch_add(1);
    live.fetch_sub(1);
    std::free(rawOf(block));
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

long damagedBlocks() { return damaged.load(); }

std::size_t blockSize(const void* block) { return headerOf(block).size; }

void refuseBlocksOver(std::size_t bytes) { largestBlock = bytes; }

void observeHeap(std::function<void(const HeapEvent&)> observer) {
    heapObserver = std::move(observer);
}

}  // namespace zvtest
