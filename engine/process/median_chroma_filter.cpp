/*
 * Smooths channels 0 and 2 by setting each to channel 1 plus the 3 x 3 median of its difference
 * from channel 1, repeated state.median_passes times. For each channel, copy_to_scratch copies it
 * into slot 3 first, and filter_rows then reads only slot 3 and channel 1 while writing channel c,
 * so no window sees a value already filtered.
 */
#include <cstdio>
#include <utility>

#include "engine/process/demosaic.h"
#include "engine/state.h"
#include "engine/thread_pool.h"

namespace pelraw {

namespace {

using demosaic_detail::clip16;

constexpr int kRowGrain = 32;

// Compare-exchange pairs that leave the median of nine values at index 4.
constexpr std::pair<int, int> kMedianNet[19] = {
    {1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 3},
    {5, 8}, {4, 7}, {3, 6}, {1, 4}, {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};

Pixel* row_start(int row) {
    // The offset is formed in size_t so that row times width cannot overflow int.
    return state.image_buffer.get() + static_cast<size_t>(row) * state.image_width;
}

void copy_to_scratch(int c, int first, int last) {
    for (int row = first; row < last; row++) {
        Pixel* pix = row_start(row);
        for (int col = 0; col < state.image_width; col++) pix[col][3] = pix[col][c];
    }
}

// Channel c becomes green plus the median of (scratch - green) over the 3 x 3 window.
void filter_rows(int c, int first, int last) {
    const int width = state.image_width;
    for (int row = first; row < last; row++) {
        Pixel* pix = row_start(row);
        // Only interior sites are filtered: the first and last rows and columns keep their values,
        // since their windows would reach outside the buffer.
        for (int col = 1; col < width - 1; col++) {
            int v[9], k = 0;
            for (int y = -1; y <= 1; y++)
                for (const Pixel* p = pix + y * width + col - 1; p != pix + y * width + col + 2; p++)
                    v[k++] = (*p)[3] - (*p)[1];
            for (auto [a, b] : kMedianNet)
                if (v[a] > v[b]) std::swap(v[a], v[b]);
            // Example: differences whose median is 80, at a site whose channel 1 is 400, give 480,
            // clipped to 16 bits.
            pix[col][c] = static_cast<uint16_t>(clip16(v[4] + pix[col][1]));
        }
    }
}

}  // namespace

void median_chroma_filter() {
    const int height = state.image_height;
    for (int pass = 1; pass <= state.median_passes; pass++) {
        if (state.report_progress) std::fprintf(stderr, "Median filter pass %d...\n", pass);
        for (int c : {0, 2}) {
            parallel_for(0, height, kRowGrain, [c](int first, int last) { copy_to_scratch(c, first, last); });
            parallel_for(1, height - 1, kRowGrain, [c](int first, int last) { filter_rows(c, first, last); });
        }
    }
}

}  // namespace pelraw
