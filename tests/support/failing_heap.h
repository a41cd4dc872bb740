#pragma once

namespace zvtest {

// Fails the k-th module allocation from now on (counting from 1); 0 never.
void failAllocation(long k);
void resetHeap();
// Module allocations made since the last failAllocation or resetHeap.
long allocationCount();
// Module blocks not yet freed.
long liveBlocks();

}  // namespace zvtest
