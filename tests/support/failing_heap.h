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
// Refuses every block larger than bytes from now on, as a host's heap of
// bounded size refuses what it cannot give.
void refuseBlocksOver(std::size_t bytes);

}  // namespace zvtest
