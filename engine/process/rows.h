// Per-pixel steps run their rows through this helper, so that a row range is the unit of
// work whether one thread or several run it.
#pragma once

namespace pelraw {

// Calls work(first, last) over [0, rows); today on the calling thread in one range.
template <class Work>
void for_each_row_range(int rows, Work&& work) {
    if (rows > 0) work(0, rows);
}

}  // namespace pelraw
