// Per-pixel steps run their rows through this helper, so that a row range is the unit of
// work whether one thread or several run it.
#pragma once

#include "engine/base/thread_pool.h"

namespace pelraw {

// Rows per band: enough work per band to outweigh handing it to a thread.
constexpr int kRowGrain = 16;

// Calls work(first, last) over [0, rows) in bands on the engine's threads. Each band writes
// only its own rows, so the result does not depend on the thread count.
template <class Work>
void for_each_row_range(int rows, Work&& work) {
    if (rows > 0) parallel_for(0, rows, kRowGrain, work);
}

}  // namespace pelraw
