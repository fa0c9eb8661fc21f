// Large working blocks: the cap and budget every allocation from file sizes passes, and
// zeroing on every core.
#pragma once

#include <cstddef>

namespace pelraw {

// Larger working buffers are refused as out of memory: no camera needs them, and sizes from
// a crafted file must not make the engine touch that much memory.
constexpr size_t kMaxAllocationBytes = size_t{1} << 31;

// A harness that must stay within its memory (a fuzzer) gives each input a budget: the bytes
// all its blocks may take together, whether freed since or not. SIZE_MAX, the default, is
// no budget.
void set_allocation_budget(size_t bytes);
// Takes `bytes` from the budget; false, taking nothing, when it cannot pay them.
bool take_allocation(size_t bytes);

// Zeroes a block; a large one on every core.
void zero_memory(void* memory, size_t bytes);

}  // namespace pelraw
