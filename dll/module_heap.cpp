/*
 * Hands out C heap blocks, null on failure, which moduleFree must release.
 */
#include "module_heap.h"

#include <cstdlib>

namespace zv {

void* moduleAlloc(std::size_t size) { return std::malloc(size); }

void* moduleAllocZeroed(std::size_t size) { return std::calloc(1, size); }

void moduleFree(void* block) { std::free(block); }

}  // namespace zv
