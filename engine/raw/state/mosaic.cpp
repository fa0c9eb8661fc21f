/*
 * Maps sensor sites to colours and buffer slots: a 32-bit pattern word holds the colours of an
 * 8-row by 2-column repeat, and the pattern word 1 selects the 16x16 layout instead.
 * store_mosaic_sample folds sites into binned pixels when shrink is set, and repair_zero_sites
 * fills zero samples from same-colour neighbours.
 */
#include "engine/raw/state/mosaic.h"

#include "engine/raw/state/sites.h"

#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Colours of the 16x16 repeating layout that the pattern word 1 stands for.
// clang-format off
constexpr uint8_t kLayout16[16][16] = {
    {2, 1, 1, 3, 2, 3, 2, 0, 3, 2, 3, 0, 1, 2, 1, 0},  // 0
    {0, 3, 0, 2, 0, 1, 3, 1, 0, 1, 1, 2, 0, 3, 3, 2},  // 1
    {2, 3, 3, 2, 3, 1, 1, 3, 3, 1, 2, 1, 2, 0, 0, 3},  // 2
    {0, 1, 0, 1, 0, 2, 0, 2, 2, 0, 3, 0, 1, 3, 2, 1},  // 3
    {3, 1, 1, 2, 0, 1, 0, 2, 1, 3, 1, 3, 0, 1, 3, 0},  // 4
    {2, 0, 0, 3, 3, 2, 3, 1, 2, 0, 2, 0, 3, 2, 2, 1},  // 5
    {2, 3, 3, 1, 2, 1, 2, 1, 2, 1, 1, 2, 3, 0, 0, 1},  // 6
    {1, 0, 0, 2, 3, 0, 0, 3, 0, 3, 0, 3, 2, 1, 2, 3},  // 7
    {2, 3, 3, 1, 1, 2, 1, 0, 3, 2, 3, 0, 2, 3, 1, 3},  // 8
    {1, 0, 2, 0, 3, 0, 3, 2, 0, 1, 1, 2, 0, 1, 0, 2},  // 9
    {0, 1, 1, 3, 3, 2, 2, 1, 1, 3, 3, 0, 2, 1, 3, 2},  // 10
    {2, 3, 2, 0, 0, 1, 3, 0, 2, 0, 1, 2, 3, 0, 1, 0},  // 11
    {1, 3, 1, 2, 3, 2, 3, 2, 0, 2, 0, 1, 1, 0, 3, 0},  // 12
    {0, 2, 0, 3, 1, 0, 0, 1, 1, 3, 3, 2, 3, 2, 2, 1},  // 13
    {2, 1, 3, 2, 3, 1, 2, 1, 0, 3, 0, 2, 0, 2, 0, 2},  // 14
    {0, 3, 1, 0, 0, 2, 0, 3, 2, 1, 3, 1, 1, 3, 1, 3},  // 15
};
// clang-format on

int pattern_colour(DecodeState& state, int row, int col) {
    // Each site owns a two-bit field: rows 0..7 and columns 0..1 give a 4-bit index, doubled into
    // a bit offset; e.g. row 3, col 5 gives (6 | 1) = 7, bits 14 and 15.
    return state.cfa_pattern >> ((((row << 1) & 14) | (col & 1)) << 1) & 3;
}

}  // namespace

int sensor_colour(DecodeState& state, int row, int col) {
    // The margins turn image coordinates back into sensor coordinates before wrapping into the
    // 16x16 layout.
    if (state.cfa_pattern == 1)
        return kLayout16[(row + state.top_margin) & 15][(col + state.left_margin) & 15];
    return pattern_colour(state, row, col);
}

void store_mosaic_sample(DecodeState& state, int row, int col, uint16_t value) {
    // With shrink set to 1 each 2x2 block of sites lands in one pixel, each colour in its own
    // channel as the pattern word gives it.
    int buffer_row = row >> state.shrink, buffer_col = col >> state.shrink;
    // Callers check the image bounds; this only keeps a wrong caller inside the buffer.
    if (!state.image_buffer || row < 0 || col < 0 || buffer_row >= state.buffer_height ||
        buffer_col >= state.buffer_width)
        return;
    size_t index = static_cast<size_t>(buffer_row) * state.buffer_width + buffer_col;
    state.image_buffer[index][pattern_colour(state, row, col)] = value;
}

void repair_zero_sites(DecodeState& state) {
    const unsigned height = state.image_height, width = state.image_width;
    for (unsigned row = 0; row < height; row++) {
        for (unsigned col = 0; col < width; col++) {
            if (mosaic_sample(state, row, col)) continue;
            int colour = pattern_colour_at(state, row, col);
            unsigned sum = 0, count = 0;
            for (unsigned r = row - 2; r <= row + 2; r++) {
                for (unsigned c = col - 2; c <= col + 2; c++) {
                    // Unsigned: coordinates left of or above the picture wrap and fail.
                    if (r >= height || c >= width || pattern_colour_at(state, r, c) != colour)
                        continue;
                    if (unsigned value = mosaic_sample(state, r, c)) {
                        sum += value;
                        count++;
                    }
                }
            }
            // The mean rounds down, e.g. 300, 310 and 321 give 310; a site with no non-zero
            // neighbour of its colour stays zero.
            if (count) mosaic_sample(state, row, col) = static_cast<uint16_t>(sum / count);
        }
    }
}

}  // namespace pelraw
