#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/base/thread_pool.h"

namespace pelraw {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLarge = size_t{8} << 20;  // below this one thread zeroes faster
constexpr size_t kChunk = size_t{1} << 20;

// Fresh picture-sized blocks cost a page fault per 4 KB page on first touch, as much as the
// zeroing itself; large pages, where the system grants them, cut that to one per 2 MB.
void advise_large_pages(void* memory, size_t bytes) {
#ifdef MADV_HUGEPAGE
    uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)memory, (void)bytes;
#endif
}

std::atomic<size_t> allocation_budget{SIZE_MAX};

}  // namespace

void set_allocation_budget(size_t bytes) { allocation_budget = bytes; }

bool take_allocation(size_t bytes) {
    size_t left = allocation_budget.load();
    do {
        if (left == SIZE_MAX) return true;
        if (bytes > left) return false;
    } while (!allocation_budget.compare_exchange_weak(left, left - bytes));
    return true;
}

void zero_memory(void* memory, size_t bytes) {
    if (bytes < kLarge) {
        std::memset(memory, 0, bytes);
        return;
    }
    advise_large_pages(memory, bytes);
    auto* base = static_cast<uint8_t*>(memory);
    int chunks = static_cast<int>((bytes + kChunk - 1) / kChunk);
    parallel_for(0, chunks, 1, [&](int first, int last) {
        size_t from = first * kChunk, to = std::min(bytes, last * kChunk);
        std::memset(base + from, 0, to - from);
    });
}

}  // namespace pelraw
