/*
 * Damps chroma noise with a 3x3 median over colour differences. On each pass, red and then blue
 * are first copied into channel 3 across all rows. Every interior site of that channel then
 * becomes green plus the median of (channel 3 minus green) over its window. The copy finishes
 * before filtering starts, so filtering reads only channel 3 and green while it writes channel c.
 * Each band keeps a three-row ring of differences.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

using demosaic_detail::clip16;

constexpr int kRowGrain = 32;

// The 19 compare-exchange pairs that leave the median of nine values at index 4, on
// registers; min and max rather than a branch, as noisy values come in no predictable order.
inline void order(int& a, int& b) {
    int low = std::min(a, b);
    b = std::max(a, b);
    a = low;
}

inline int median9(int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7, int v8) {
    order(v1, v2), order(v4, v5), order(v7, v8), order(v0, v1), order(v3, v4), order(v6, v7);
    order(v1, v2), order(v4, v5), order(v7, v8), order(v0, v3), order(v5, v8), order(v4, v7);
    order(v3, v6), order(v1, v4), order(v2, v5), order(v4, v7), order(v4, v2), order(v6, v4);
    order(v4, v2);
    return v4;
}

Pixel* row_start(DecodeState& state, int row) {
    return state.image_buffer.get() + static_cast<size_t>(row) * state.image_width;
}

void copy_to_scratch(DecodeState& state, int c, int first, int last) {
    for (int row = first; row < last; row++) {
        Pixel* pix = row_start(state, row);
        for (int col = 0; col < state.image_width; col++) pix[col][3] = pix[col][c];
    }
}

// Channel c becomes green plus the median of (scratch - green) over the 3 x 3 window.
void filter_rows(DecodeState& state, int c, int first, int last) {
    const int width = state.image_width;
    std::vector<int> lines[3];
    auto load = [&state, width](std::vector<int>& line, int row) {
        line.resize(width);
        const Pixel* pix = row_start(state, row);
        for (int col = 0; col < width; col++) line[col] = pix[col][3] - pix[col][1];
    };
    load(lines[0], first - 1);
    load(lines[1], first);
    for (int row = first; row < last; row++) {
        // The ring slot (row - first + 2) % 3 receives row + 1. At row == first, slots 0 and 1
        // already hold first - 1 and first; the outer range from 1 to height - 1 keeps both
        // neighbours inside the image.
        load(lines[(row + 1 - first + 1) % 3], row + 1);
        const int* up = lines[(row - first) % 3].data();
        const int* mid = lines[(row - first + 1) % 3].data();
        const int* down = lines[(row - first + 2) % 3].data();
        Pixel* pix = row_start(state, row);
        // The first and last columns keep their values because they lack a full window.
        for (int col = 1; col < width - 1; col++) {
            int m = median9(up[col - 1], up[col], up[col + 1], mid[col - 1], mid[col], mid[col + 1],
                            down[col - 1], down[col], down[col + 1]);
            pix[col][c] = static_cast<uint16_t>(clip16(m + pix[col][1]));
        }
    }
}

}  // namespace

void median_chroma_filter(DecodeState& state) {
    const int height = state.image_height;
    for (int pass = 1; pass <= state.median_passes; pass++) {
        if (state.report_progress) err_printf("Median filter pass %d...\n", pass);
        for (int c : {0, 2}) {
            parallel_for(0, height, kRowGrain, [&state, c](int first, int last) {
                copy_to_scratch(state, c, first, last);
            });
            parallel_for(1, height - 1, kRowGrain,
                         [&state, c](int first, int last) { filter_rows(state, c, first, last); });
        }
    }
}

}  // namespace pelraw
