// White balance choice, black subtraction and scaling to the full 16-bit range, the
// chromatic-aberration correction that rides on it, and the return to a full-size mosaic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/base/rows.h"
#include "engine/raw/process/steps.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

constexpr int kBalanceBlock = 8;  // the automatic average works in 8x8 blocks
// A sample above white_level minus this margin makes add_balance_block drop its whole block from
// the average.
constexpr unsigned kNearWhiteMargin = 25;

// Sums per colour of one block; a near-white site throws the whole block away.
bool add_balance_block(DecodeState& state, unsigned top, unsigned left, unsigned bottom,
                       unsigned right, double totals[8]) {
    unsigned sum[8] = {};
    const unsigned limit = state.white_level - kNearWhiteMargin;
    for (unsigned row = top; row < bottom; row++) {
        for (unsigned col = left; col < right; col++) {
            for (int c = 0; c < 4; c++) {
                unsigned value;
                int colour = c;
                // A mosaic site carries one colour, taken from the pattern, so the loop breaks
                // after one pass; a full-colour buffer adds all four channels of each pixel.
                if (state.cfa_pattern) {
                    colour = pattern_colour_at(state, row, col);
                    value = mosaic_sample(state, row, col);
                } else {
                    value =
                        state.image_buffer[static_cast<size_t>(row) * state.image_width + col][c];
                }
                if (value > limit) return false;
                value = value > state.black_level ? value - state.black_level : 0;
                sum[colour] += value;
                sum[colour + 4]++;
                if (state.cfa_pattern) break;
            }
        }
    }
    for (int c = 0; c < 8; c++) totals[c] += sum[c];
    return true;
}

// Each multiplier becomes sites counted over summed signal, the inverse of the colour's mean; e.g.
// a mean of 500 gives 0.002. Colours with no accepted signal keep their previous multiplier.
void average_white_balance(DecodeState& state) {
    double totals[8] = {};
    const unsigned* box = state.balance_box;
    // The 64-bit sum keeps a large origin plus size from wrapping before it is clamped to the
    // picture; balance_box holds left, top, width and height.
    unsigned bottom =
        static_cast<unsigned>(std::min<uint64_t>(uint64_t{box[1]} + box[3], state.image_height));
    unsigned right =
        static_cast<unsigned>(std::min<uint64_t>(uint64_t{box[0]} + box[2], state.image_width));
    for (unsigned row = box[1]; row < bottom; row += kBalanceBlock)
        for (unsigned col = box[0]; col < right; col += kBalanceBlock)
            add_balance_block(state, row, col, std::min(row + kBalanceBlock, bottom),
                              std::min(col + kBalanceBlock, right), totals);
    for (int c = 0; c < 4; c++)
        if (totals[c]) state.preset_multipliers[c] = static_cast<float>(totals[c + 4] / totals[c]);
}

void camera_white_balance(DecodeState& state) {
    unsigned sum[8] = {};
    for (int row = 0; row < 8; row++) {
        for (int col = 0; col < 8; col++) {
            int colour = pattern_colour_at(state, row, col);
            int value = state.white_sample_block[row][col] - static_cast<int>(state.black_level);
            if (value > 0) sum[colour] += value;
            sum[colour + 4]++;
        }
    }
    // All four colours need signal; failing that, the camera multipliers are taken when the first
    // and third are set, and otherwise the multipliers stay as they were.
    if (sum[0] && sum[1] && sum[2] && sum[3]) {
        for (int c = 0; c < 4; c++)
            state.preset_multipliers[c] = static_cast<float>(sum[c + 4]) / sum[c];
    } else if (state.camera_multipliers[0] && state.camera_multipliers[2]) {
        std::memcpy(state.preset_multipliers, state.camera_multipliers,
                    sizeof state.preset_multipliers);
    } else {
        err_printf("%s: Cannot use camera white balance.\n", state.input_name);
    }
}

// Each channel maps black to 0 and white to 65535: with white level 3840 after subtraction, black
// 256 and multiplier 1, scale is 17.07 and a sample of 4096 gives (4096 - 256) × 17.07 ≈ 65535.
void apply_multipliers(DecodeState& state, const float scale[4]) {
    const uint32_t black = state.black_level;
    for_each_row_range(state.buffer_height, [&](int first, int last) {
        for (int row = first; row < last; row++) {
            Pixel* pixel = &state.image_buffer[static_cast<size_t>(row) * state.buffer_width];
            for (int col = 0; col < state.buffer_width; col++) {
                for (int c = 0; c < 4; c++) {
                    unsigned value = pixel[col][c];
                    // Zero marks a channel holding no sample; it is left at zero rather than
                    // shifted by black.
                    if (!value) continue;
                    float scaled = (static_cast<float>(value) - black) * scale[c];
                    pixel[col][c] = clip_to_u16(scaled);
                }
            }
        }
    });
}

// Where site `i` of an axis of `n` sites takes its value from: the site below and the weight
// of the one above. False when that pair falls outside the axis; an axis of one site keeps it.
bool source_site(unsigned i, unsigned n, double scale, unsigned& low, float& weight) {
    low = 0;
    weight = 0;
    if (n < 2) return true;
    // Maps the site through a magnification about the axis centre; e.g. n 100, scale 1.01, site 60
    // gives 10 × 1.01 + 50 = 60.1, so low 60 and weight about 0.1.
    float position = static_cast<float>((i - n * 0.5) * scale + n * 0.5);
    low = static_cast<unsigned>(static_cast<int>(position));
    // Both low and low + 1 must lie on the axis: site 99 of 100 maps to 99.49, low 99 exceeds 98,
    // and the caller skips that site, leaving its value.
    if (low > n - 2) return false;
    weight = position - static_cast<float>(low);
    return true;
}

// Resamples one channel about the picture centre by the channel's magnification.
void magnify_channel(DecodeState& state, int c, double scale) {
    // The channel is copied to its own plane first so each interpolation reads unmodified values
    // while the buffer is overwritten in place.
    const size_t size = buffer_pixel_count(state);
    auto plane = allocate_zeroed<uint16_t>(state, size, "scale_colors()");
    for (size_t i = 0; i < size; i++) plane[i] = state.image_buffer[i][c];
    const unsigned height = state.buffer_height, width = state.buffer_width;
    auto at = [&](unsigned r, unsigned col) { return static_cast<float>(plane[r * width + col]); };
    for (unsigned row = 0; row < height; row++) {
        unsigned ur;
        float fr;
        if (!source_site(row, height, scale, ur, fr)) continue;
        const unsigned ur1 = std::min(ur + 1, height - 1);
        for (unsigned col = 0; col < width; col++) {
            unsigned uc;
            float fc;
            if (!source_site(col, width, scale, uc, fc)) continue;
            const unsigned uc1 = std::min(uc + 1, width - 1);
            float value = (at(ur1, uc1) * fc + (1 - fc) * at(ur1, uc)) * fr +
                          (1 - fr) * (at(ur, uc1) * fc + (1 - fc) * at(ur, uc));
            state.image_buffer[row * width + col][c] = clip_to_u16(value);
        }
    }
}

void correct_aberration(DecodeState& state) {
    if (state.report_progress) err_printf("Correcting chromatic aberration...\n");
    for (int c = 0; c <= 2; c += 2) {
        const double scale = bounded_aberration_scale(state.aberration_scale[c]);
        if (scale != 1) magnify_channel(state, c, scale);
    }
}

}  // namespace

// User multipliers are taken first; the average or camera balance then overwrite them when asked
// for, and a camera_multipliers[0] of -1 sends a camera-balance request to the average instead.
void scale_colors(DecodeState& state) {
    if (state.user_multipliers[0])
        std::memcpy(state.preset_multipliers, state.user_multipliers,
                    sizeof state.preset_multipliers);
    if (state.auto_white_balance ||
        (state.camera_white_balance && state.camera_multipliers[0] == -1))
        average_white_balance(state);
    if (state.camera_white_balance && state.camera_multipliers[0] != -1)
        camera_white_balance(state);
    // A zero fourth multiplier copies channel 1's for three-colour images, so channel 3 is scaled
    // alike, and is 1 otherwise.
    if (state.preset_multipliers[3] == 0)
        state.preset_multipliers[3] = state.color_count < 4 ? state.preset_multipliers[1] : 1;
    // Saved before wavelet_denoise shifts both levels left, so the report shows them as loaded.
    const uint32_t darkness = state.black_level, saturation = state.white_level;
    if (state.denoise_threshold != 0) wavelet_denoise(state);
    // A black level at or above white (a crafted file) would divide by zero below.
    state.white_level =
        state.white_level > state.black_level ? state.white_level - state.black_level : 1;

    float* multipliers = state.preset_multipliers;
    float low = *std::min_element(multipliers, multipliers + 4);
    float high = *std::max_element(multipliers, multipliers + 4);
    // Mode 0 divides by the smallest, so every multiplier is at least 1; other modes divide by the
    // largest, so all are at most 1. E.g. {2, 1, 1.5, 1} stays in mode 0 and becomes {1, 0.5,
    // 0.75, 0.5} otherwise.
    float divisor = state.highlight_mode == 0 ? low : high;
    float scale[4];
    for (int c = 0; c < 4; c++) {
        multipliers[c] /= divisor;
        scale[c] = multipliers[c] * 65535 / state.white_level;
    }
    if (state.report_progress) {
        err_printf("Scaling with darkness %d, saturation %d, and\nmultipliers", darkness,
                   saturation);
        for (float m : state.preset_multipliers) err_printf(" %f", m);
        err_printf("\n");
    }
    apply_multipliers(state, scale);
    if (state.color_count == 3 &&
        (state.aberration_scale[0] != 1 || state.aberration_scale[2] != 1))
        correct_aberration(state);
}

void unshrink(DecodeState& state) {
    if (state.shrink && state.half_size_output) {
        state.image_height = state.buffer_height;
        state.image_width = state.buffer_width;
    } else if (state.shrink) {
        size_t size = static_cast<size_t>(state.image_height) * state.image_width;
        auto full = allocate_zeroed<Pixel>(state, size, "unshrink()");
        for (int row = 0; row < state.image_height; row++) {
            for (int col = 0; col < state.image_width; col++) {
                // Each full-size site takes only its own colour's channel from the binned pixel
                // over its 2x2 block; the other channels stay zero from the allocation.
                int c = sensor_colour(state, row, col);
                full[static_cast<size_t>(row) * state.image_width + col][c] =
                    state.image_buffer[static_cast<size_t>(row >> 1) * state.buffer_width +
                                       (col >> 1)][c];
            }
        }
        state.image_buffer = std::move(full);
        state.shrink = 0;
        state.buffer_height = state.image_height;
        state.buffer_width = state.image_width;
    }
    // For a three-colour mosaic, channel 3 stays a fourth colour in four_colour_mode or is copied
    // into channel 1.
    if (state.cfa_pattern && state.color_count == 3) {
        state.average_greens = state.four_colour_mode;
        if (state.four_colour_mode) {
            state.color_count = 4;
        } else {
            for (int row = pattern_colour_at(state, 1, 0) >> 1; row < state.buffer_height; row += 2)
                for (int col = pattern_colour_at(state, row, 1) & 1; col < state.buffer_width;
                     col += 2) {
                    Pixel& pixel =
                        state.image_buffer[static_cast<size_t>(row) * state.buffer_width + col];
                    pixel[1] = pixel[3];
                }
            // Each two-bit pattern field with its low bit set loses its high bit, so colour 3
            // reads as 1: field 11 becomes 01, while 10 and 00 are untouched.
            state.cfa_pattern &= ~((state.cfa_pattern & 0x55555555) << 1);
        }
    }
    // The half-size buffer holds full pixels, so the pattern is cleared and later steps treat it
    // as not a mosaic.
    if (state.half_size_output) state.cfa_pattern = 0;
}

}  // namespace pelraw
