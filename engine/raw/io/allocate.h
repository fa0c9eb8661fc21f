// Zero-filled working arrays sized from a file's claims: capped, within the budget, or the
// input's out-of-memory failure.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/base/memory.h"
#include "engine/raw/io/input.h"

namespace pelraw {

struct DecodeState;

// A zero-filled array, or the fatal out-of-memory error naming `where`.
template <class T>
std::unique_ptr<T[]> allocate_zeroed(DecodeState& state, size_t count, const char* where) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    count = count ? count : 1;
    if (count > kMaxAllocationBytes / sizeof(T) || !take_allocation(count * sizeof(T)))
        fail_out_of_memory(state, nullptr, where);
    std::unique_ptr<T[]> memory(new (std::nothrow) T[count]);
    fail_out_of_memory(state, memory.get(), where);
    zero_memory(memory.get(), count * sizeof(T));
    return memory;
}

}  // namespace pelraw
