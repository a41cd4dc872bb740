#pragma once

#include <cstddef>
#include <functional>

namespace zvtest {

// Fails the k-th module allocation from now on (counting from 1); 0 never.
void failAllocation(long k);
void resetHeap();
// Module allocations made since the last failAllocation or resetHeap.
long allocationCount();
// Module blocks not yet freed.
long liveBlocks();
// Module blocks found written past their end (or before their start) when
// they were freed, since the program started. Without AddressSanitizer,
// which reports such writes itself, guard bytes behind every block show
// even a one-byte overrun that the system allocator's rounding would hide.
long damagedBlocks();
// The size asked for a live module block, given the address the module got.
std::size_t blockSize(const void* block);
// Refuses every block larger than bytes from now on, as a host's heap of
// bounded size refuses what it cannot give.
void refuseBlocksOver(std::size_t bytes);

// What the module asks of the heap, as it happens on the calling thread.
struct HeapEvent {
    enum class Kind { Taken, Refused, Freed } kind;
    std::size_t size;  // asked for; for a free, the block's
};
// Sees every module allocation and free made on the calling thread from now
// on, in order; an empty observer sees nothing.
void observeHeap(std::function<void(const HeapEvent&)> observer);

}  // namespace zvtest
