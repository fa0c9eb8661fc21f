// The image processing steps between a loader and the image writer, in the order the
// pipeline runs them. Each works on the engine state's image buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <new>

#include "engine/load/input.h"
#include "engine/state.h"

namespace pelraw {

// Pattern colour of image site (row, col) as the pattern word gives it (no 16x16 table).
inline int pattern_colour_at(int row, int col) {
    return state.cfa_pattern >> ((((row << 1) & 14) | (col & 1)) << 1) & 3;
}

// The sample of image site (row, col) in its pattern colour's channel.
inline uint16_t& mosaic_sample(int row, int col) {
    size_t index =
        static_cast<size_t>(row >> state.shrink) * state.buffer_width + (col >> state.shrink);
    return state.image_buffer[index][pattern_colour_at(row, col)];
}

// Truncates toward zero into 0..65535; NaN (from a crafted level or multiplier) gives 0.
inline uint16_t clip_to_u16(double value) {
    if (!(value > 0)) return 0;
    return value >= 65535 ? 65535 : static_cast<uint16_t>(value);
}

inline size_t buffer_pixel_count() {
    return static_cast<size_t>(state.buffer_height) * state.buffer_width;
}

// Larger working buffers are refused as out of memory: no camera needs them, and sizes from
// a crafted file must not make the engine touch that much memory.
constexpr size_t kMaxAllocationBytes = size_t{1} << 31;

// A harness that must stay within its memory (a fuzzer) gives each input a budget: the bytes
// all its blocks may take together, whether freed since or not. SIZE_MAX, the default, is
// no budget.
void set_allocation_budget(size_t bytes);
// Takes `bytes` from the budget; false, taking nothing, when it cannot pay them.
bool take_allocation(size_t bytes);

// Zeroes a block; a large one on every core.
void zero_memory(void* memory, size_t bytes);

// A zero-filled array, or the fatal out-of-memory error naming `where`.
template <class T>
std::unique_ptr<T[]> allocate_zeroed(size_t count, const char* where) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    count = count ? count : 1;
    if (count > kMaxAllocationBytes / sizeof(T) || !take_allocation(count * sizeof(T)))
        fail_out_of_memory(nullptr, where);
    std::unique_ptr<T[]> memory(new (std::nothrow) T[count]);
    fail_out_of_memory(memory.get(), where);
    zero_memory(memory.get(), count * sizeof(T));
    return memory;
}

// Chromatic aberration is a fraction of a percent: magnifications outside this range are
// taken as its ends (no float position then leaves the range of int).
constexpr double kMinAberrationScale = 0.25, kMaxAberrationScale = 4;
inline double bounded_aberration_scale(double scale) {
    return scale == scale ? std::clamp(scale, kMinAberrationScale, kMaxAberrationScale) : 1;
}

// Pixel shapes stretched to square lie in this range; a ratio outside is taken as its end.
constexpr double kMinPixelAspect = 0.01, kMaxPixelAspect = 100;

// Pre-processing.
void repair_zero_sites();
void fix_dead_pixels(const char* path);
void subtract(const char* path);

// Colour scaling.
void scale_colors();
void wavelet_denoise();
void hat_smooth(float* out, const float* base, int stride, int count, int spacing);
void unshrink();

// Highlights, colour conversion and geometry.
void blend_clipped_highlights();
void recover_highlights();
void fuji_rotate();
void convert_to_rgb();
void stretch();

// Index in the image buffer of output position (row, col) under the output orientation.
ptrdiff_t output_index(int row, int col);

}  // namespace pelraw
