// Wavelet denoising of the half-size buffer, then equalisation of the two greens.
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "engine/raw/io/input.h"
#include "engine/raw/process/steps.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

constexpr size_t kMaxDenoisePixels = 0x15550000;  // larger buffers count as out of memory
constexpr int kLevels = 5;
constexpr float kNoise[kLevels] = {0.8002f, 0.2735f, 0.1202f, 0.0585f, 0.0291f};

// Shrinks a value towards zero by t: with t 2, 5 becomes 3, -5 becomes -3 and anything within ±2
// becomes 0.
float soft_threshold(float value, float t) {
    if (value < -t) return value + t;
    if (value > t) return value - t;
    return 0;
}

void denoise_channel(DecodeState& state, int c, unsigned shift, float* a, float* planes[2],
                     float* scratch) {
    const int height = state.buffer_height, width = state.buffer_width;
    const size_t size = buffer_pixel_count(state);
    // Shifting by shift + 16 before the root yields 256 times the root of the levelled sample; the
    // final loop squares and divides by 65536 to undo it.
    for (size_t i = 0; i < size; i++)
        a[i] = std::sqrt(
            static_cast<float>(static_cast<uint32_t>(state.image_buffer[i][c]) << (shift + 16)));
    float* lpass = a;
    // Each level smooths the current low pass with taps 2^level apart, rows then columns, and
    // thresholds the difference; planes alternate so a level never writes the plane it reads.
    for (int level = 0; level < kLevels; level++) {
        float* hpass = planes[level & 1];
        const int spacing = 1 << level;
        for (int row = 0; row < height; row++) {
            hat_smooth(scratch, lpass + static_cast<size_t>(row) * width, 1, width, spacing);
            for (int col = 0; col < width; col++)
                hpass[static_cast<size_t>(row) * width + col] = scratch[col] * 0.25f;
        }
        for (int col = 0; col < width; col++) {
            // hpass is smoothed in place column by column; scratch holds the whole column so no
            // read sees a value already written.
            hat_smooth(scratch, hpass + col, width, height, spacing);
            for (int row = 0; row < height; row++)
                hpass[static_cast<size_t>(row) * width + col] = scratch[row] * 0.25f;
        }
        const float t = state.denoise_threshold * kNoise[level];
        for (size_t i = 0; i < size; i++) {
            lpass[i] = soft_threshold(lpass[i] - hpass[i], t);
            // On level 0 lpass is a itself, so a takes the first detail directly; later levels add
            // theirs to it, and the coarsest smooth plane is added back at the end.
            if (lpass != a) a[i] += lpass[i];
        }
        lpass = hpass;
    }
    for (size_t i = 0; i < size; i++) {
        float value = a[i] + lpass[i];
        state.image_buffer[i][c] = clip_to_u16(value * value / 65536);
    }
}

// Pulls each green site towards its diagonal neighbours' level, scaled by the multipliers.
// The window holds the original greens of rows row-1..row+1 (row k in slot k & 3).
void equalise_greens(DecodeState& state, uint16_t* window_storage) {
    const int width = state.image_width;
    float mul[2];
    // Each diagonal neighbour weighs 1/8 times the ratio of the two greens' multipliers, so with
    // equal multipliers neighbours and own site carry half each.
    for (int k = 0; k < 2; k++)
        mul[k] = 0.125f * state.preset_multipliers[pattern_colour_at(state, k + 1, 0) | 1] /
                 state.preset_multipliers[pattern_colour_at(state, k, 0) | 1];
    auto window = [&](int row) { return window_storage + static_cast<size_t>(row & 3) * width; };
    const float black = static_cast<float>(state.black_level);
    const float t = state.denoise_threshold / 512;
    int loaded = 0;
    // Rows enter the window one step ahead, each once, before the updates below overwrite their
    // greens.
    for (int row = 1; row < state.image_height - 1; row++) {
        for (; loaded <= row + 1; loaded++)
            for (int col = pattern_colour_at(state, loaded, 1) & 1; col < width; col += 2)
                window(loaded)[col] = mosaic_sample(state, loaded, col);
        const uint16_t *above = window(row - 1), *own = window(row), *below = window(row + 1);
        for (int col = (pattern_colour_at(state, row, 0) & 1) + 1; col < width - 1; col += 2) {
            float avg =
                (above[col - 1] + above[col + 1] + below[col - 1] + below[col + 1] - 4 * black) *
                    mul[row & 1] +
                (own[col] - black) * 0.5f + black;
            // The blend is clamped at zero before the root; the own site's difference from it is
            // thresholded in that domain and squared back, with 0.5 for rounding.
            avg = avg < 0 ? 0 : std::sqrt(avg);
            float diff = soft_threshold(std::sqrt(static_cast<float>(own[col])) - avg, t);
            mosaic_sample(state, row, col) = clip_to_u16((avg + diff) * (avg + diff) + 0.5f);
        }
    }
}

// Reflects a position into 0..count-1 at both ends.
int mirror(int k, int count) {
    // E.g. count 5: -2 reflects to 2, 6 to 2, and 9 to -1 then 1.
    if (count <= 1) return 0;
    while (k < 0 || k >= count) k = k < 0 ? -k : 2 * count - 2 - k;
    return k;
}

}  // namespace

// Mirrored at both ends; also for spacings beyond the line's length.
void hat_smooth(float* out, const float* base, int stride, int count, int sc) {
    // Weights 1, 2, 1 at distance sc, so outputs are four times the smoothed value; stride 1 walks
    // a row, stride width a column.
    for (int i = 0; i < count; i++)
        out[i] = 2 * base[static_cast<ptrdiff_t>(i) * stride] +
                 base[static_cast<ptrdiff_t>(mirror(i - sc, count)) * stride] +
                 base[static_cast<ptrdiff_t>(mirror(i + sc, count)) * stride];
}

void wavelet_denoise(DecodeState& state) {
    if (state.report_progress) err_printf("Wavelet denoising...\n");
    // Picks the largest shift keeping white below 65536: white 4095 stops at 5 (131040) and steps
    // back to 4, giving 65520. Black is shifted alike so the levels match the denoised samples.
    unsigned shift = 1;
    while (shift < 16 && (state.white_level << shift) < 0x10000)
        shift++;  // bounded for a zero level
    shift--;
    state.white_level <<= shift;
    state.black_level <<= shift;
    const size_t size = buffer_pixel_count(state);
    if (size >= kMaxDenoisePixels) fail_out_of_memory(state, nullptr, "wavelet_denoise()");
    // One allocation holds a, two planes and a scratch line of height + width floats, enough for
    // any row or column.
    auto storage = allocate_zeroed<float>(
        state, size * 3 + state.buffer_height + state.buffer_width, "wavelet_denoise()");
    float* planes[2] = {storage.get() + size, storage.get() + 2 * size};
    float* scratch = storage.get() + 3 * size;
    int colours = state.color_count == 3 && state.cfa_pattern ? 4 : state.color_count;
    for (int c = 0; c < colours && c < 4; c++)
        denoise_channel(state, c, shift, storage.get(), planes, scratch);
    // Four rows of the picture's width must fit in the float storage reused as 16-bit rows.
    const size_t floats = size * 3 + state.buffer_height + state.buffer_width;
    if (state.cfa_pattern && state.color_count == 3 && state.image_width * size_t{8} <= floats * 4)
        equalise_greens(state, reinterpret_cast<uint16_t*>(storage.get()));
}

}  // namespace pelraw
