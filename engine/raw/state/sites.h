// Sites of the image buffer: the pattern colour of a site and its sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/raw/state/state.h"

namespace pelraw {

// Pattern colour of image site (row, col) as the pattern word gives it (no 16x16 table).
inline int pattern_colour_at(DecodeState& state, int row, int col) {
    return state.cfa_pattern >> ((((row << 1) & 14) | (col & 1)) << 1) & 3;
}

// The sample of image site (row, col) in its pattern colour's channel.
inline uint16_t& mosaic_sample(DecodeState& state, int row, int col) {
    size_t index =
        static_cast<size_t>(row >> state.shrink) * state.buffer_width + (col >> state.shrink);
    return state.image_buffer[index][pattern_colour_at(state, row, col)];
}

// Truncates toward zero into 0..65535; NaN (from a crafted level or multiplier) gives 0.
inline uint16_t clip_to_u16(double value) {
    if (!(value > 0)) return 0;
    return value >= 65535 ? 65535 : static_cast<uint16_t>(value);
}

// Index in the image buffer of output position (row, col) under the output orientation.
inline ptrdiff_t output_index(DecodeState& state, int row, int col) {
    if (state.orientation & 4) std::swap(row, col);
    if (state.orientation & 2) row = state.buffer_height - 1 - row;
    if (state.orientation & 1) col = state.buffer_width - 1 - col;
    return static_cast<ptrdiff_t>(row) * state.buffer_width + col;
}

inline size_t buffer_pixel_count(DecodeState& state) {
    return static_cast<size_t>(state.buffer_height) * state.buffer_width;
}

}  // namespace pelraw
