#pragma once

#include <cstddef>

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

}  // namespace zvtest
