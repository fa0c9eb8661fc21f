// The picture as foveon_interpolate sees it: three signed 16-bit values per pixel.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/raw/state/state.h"

namespace pelraw {

inline int16_t* foveon_row(DecodeState& state, int row) {
    return reinterpret_cast<int16_t*>(
        state.image_buffer[static_cast<size_t>(row) * state.image_width]);
}

// Float to int truncating toward zero; calibration data from a file may make any value, and
// out-of-range or NaN values must not reach a plain conversion.
inline int foveon_int(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

inline int foveon_floor(double value) { return foveon_int(std::floor(value)); }

}  // namespace pelraw
