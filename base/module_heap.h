// Every heap block the module takes comes from here. The shipped DLL links
// module_heap.cpp; the unit tests link a seam of their own that can fail the
// k-th allocation, so no test hook is ever exported from the DLL.
#pragma once

#include <cstddef>

namespace zv {

// Null when the block cannot be had.
void* moduleAlloc(std::size_t size);
void* moduleAllocZeroed(std::size_t size);
void moduleFree(void* block);

}  // namespace zv
