// The image processing steps between a loader and the image writer, in the order the
// pipeline runs them. Each works on the engine state's image buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <new>

#include "engine/raw/io/allocate.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

// Chromatic aberration is a fraction of a percent: magnifications outside this range are
// taken as its ends (no float position then leaves the range of int).
constexpr double kMinAberrationScale = 0.25, kMaxAberrationScale = 4;
inline double bounded_aberration_scale(double scale) {
    return scale == scale ? std::clamp(scale, kMinAberrationScale, kMaxAberrationScale) : 1;
}

// Pixel shapes stretched to square lie in this range; a ratio outside is taken as its end.
constexpr double kMinPixelAspect = 0.01, kMaxPixelAspect = 100;

// Pre-processing.
void fix_dead_pixels(DecodeState& state, const char* path);
void subtract(DecodeState& state, const char* path);

// Colour scaling.
void scale_colors(DecodeState& state);
void wavelet_denoise(DecodeState& state);
void hat_smooth(float* out, const float* base, int stride, int count, int spacing);
void unshrink(DecodeState& state);

// Highlights, colour conversion and geometry.
void blend_clipped_highlights(DecodeState& state);
void recover_highlights(DecodeState& state);
void fuji_rotate(DecodeState& state);
void convert_to_rgb(DecodeState& state);
void stretch(DecodeState& state);

}  // namespace pelraw
