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

// The sides the geometry steps give, for callers that need them before a decode: fuji_rotate
// of a 45-degree layout `layout_width` wide (binned already) in a picture `height` high, and
// stretch of a picture whose pixels have this aspect ratio.
PictureSides upright_layout_sides(unsigned layout_width, unsigned height);
PictureSides stretched_sides(double pixel_aspect_ratio, PictureSides sides);

}  // namespace pelraw
