// The smoothing stages of foveon_interpolate. Each reads filtered rows computed from the
// values as they were before the stage, so that rows can be split over threads and the
// result stays that of one thread.
#include <algorithm>
#include <cstddef>

#include "engine/raw/foveon/foveon.h"
#include "engine/raw/foveon/foveon_image.h"
#include "engine/base/rows.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

// Ceiling for the sharpened channel-0 value in foveon_smooth_red, where only the upper side is
// clamped.
constexpr int kCap = 32000;
constexpr int kBorder = 2;  // the five-tap filters leave two rows and columns on each side

int16_t to_pixel(int64_t value) { return static_cast<int16_t>(value); }

// Calls work(row) for rows [first, last) split over the engine's threads.
template <class Work>
void rows_between(int first, int last, Work&& work) {
    for_each_row_range(last - first, [&](int band_first, int band_last) {
        // Band bounds are offsets from first.
        for (int row = first + band_first; row < first + band_last; row++) work(row);
    });
}

// Per pixel and channel, horizontally filtered values of the whole picture.
std::unique_ptr<int32_t[]> filtered_rows(DecodeState& state, int taps) {
    const int width = state.image_width;
    // Zero-filled, so the kBorder columns at each edge, which the loop skips, read as 0.
    auto out = allocate_zeroed<int32_t>(state, size_t{state.image_height} * width * 3,
                                        "foveon_interpolate()");
    rows_between(0, state.image_height, [&](int row) {
        const int16_t* p = foveon_row(state, row);
        // Three int32 per pixel here, while image rows hold four int16 per pixel, hence the stride
        // of 4 below.
        int32_t* o = out.get() + size_t{3} * static_cast<size_t>(width) * row;
        for (int col = kBorder; col < width - kBorder; col++)
            for (int c = 0; c < 3; c++) {
                const int16_t* s = p + 4 * col + c;
                // Three taps weigh 1,2,1 and divide by 4, keeping the level: all-100 gives
                // (100+200+100+2)>>2 = 100. Five taps weigh all equally but still divide by 4, so
                // all-100 gives 502>>2 = 125.
                o[3 * col + c] = taps == 3 ? (s[-4] + 2 * s[0] + s[4] + 2) >> 2
                                           : (s[-8] + s[-4] + s[0] + s[4] + s[8] + 2) >> 2;
            }
    });
    return out;
}

}  // namespace

void foveon_smooth_red(DecodeState& state) {
    const int width = state.image_width, height = state.image_height;
    // Both filters reach two samples each way, so fewer than five rows or columns leave nothing to
    // filter.
    if (width <= 2 * kBorder || height <= 2 * kBorder) return;
    // Horizontal 1-4-6-4-1 pass on channel 0 only, kept apart from the image so the vertical pass
    // reads pre-stage values even on rows other threads are already rewriting.
    auto across = allocate_zeroed<int32_t>(state, static_cast<size_t>(height) * width,
                                           "foveon_interpolate()");
    rows_between(0, height, [&](int row) {
        const int16_t* p = foveon_row(state, row);
        int32_t* o = across.get() + static_cast<size_t>(width) * row;
        for (int col = kBorder; col < width - kBorder; col++)
            o[col] = (p[4 * col - 8] + 4 * p[4 * col - 4] + 6 * p[4 * col] + 4 * p[4 * col + 4] +
                      p[4 * col + 8] + 8) >>
                     4;
    });
    // Vertical 1-4-6-4-1 over across; h[col ± 2*width] reaches two rows up and down, hence the row
    // range.
    rows_between(kBorder, height - kBorder, [&](int row) {
        const int32_t* h = across.get() + static_cast<size_t>(width) * row;
        int16_t* p = foveon_row(state, row);
        int s = 0;
        for (int col = kBorder; col < width - kBorder; col++) {
            const int v = (h[col - 2 * width] + 4 * h[col - width] + 6 * h[col] +
                           4 * h[col + width] + h[col + 2 * width] + 8) >>
                          4;
            // s holds the previous column's blurred value; at the first column it is seeded with
            // that column's own.
            if (col == kBorder) s = v;
            const int value = p[4 * col];
            // Moves the sample away from a blur weighted 7:1 between this and the previous column,
            // by an eighth of the difference: value 1000 with v = s = 960 gives 1000 + (40 >> 3) =
            // 1005.
            p[4 * col] = to_pixel(std::min(value + ((value - ((v * 7 + s) >> 3)) >> 3), kCap));
            s = v;
        }
    });
}

void foveon_soften_highlights(DecodeState& state, int limit) {
    const int width = state.image_width;
    rows_between(0, state.image_height, [&](int row) {
        int16_t* p = foveon_row(state, row);
        for (int col = 0; col < width; col++, p += 4) {
            // Only pixels with all three channels above limit are touched.
            if (p[0] <= limit || p[1] <= limit || p[2] <= limit) continue;
            const int64_t dmin = std::min({p[0], p[1], p[2]}), dmax = std::max({p[0], p[1], p[2]});
            // From twice the limit up, the pixel becomes neutral at its largest channel.
            if (dmin >= 2 * int64_t{limit}) {
                p[0] = p[1] = p[2] = to_pixel(dmax);
                continue;
            }
            // i is the Q14 weight toward dmax: it runs from 0 when dmin is just above limit to
            // 16384 as dmin nears 2*limit, meeting the branch above. With limit 1000 and dmin
            // 1500: 16384 - 8192 = 8192, then 16384 - 4096 = 12288, then 9216, so each channel
            // moves about 56% of the way to dmax.
            int64_t i = 0x4000 - ((dmin - limit) << 14) / limit;
            i = 0x4000 - (i * i >> 14);
            i = i * i >> 14;
            for (int c = 0; c < 3; c++) p[c] = to_pixel(p[c] + ((dmax - p[c]) * i >> 14));
        }
    });
}

void foveon_smooth_noise(DecodeState& state, const FoveonCurve& curve6, const FoveonCurve& curve7) {
    const int width = state.image_width, height = state.image_height;
    if (width <= 2 * kBorder || height <= 2 * kBorder) return;
    // Filtered rows hold three int32 per pixel; up is that stride as a signed offset for m[-up].
    const size_t stride = size_t{3} * static_cast<size_t>(width);
    const ptrdiff_t up = static_cast<ptrdiff_t>(stride);
    // Filtered 1-2-1 horizontally; with the vertical 1-2-1 below it forms a 3x3 binomial blur at
    // the sample level.
    std::unique_ptr<int32_t[]> w = filtered_rows(state, 3);
    rows_between(kBorder, height - kBorder, [&](int row) {
        int16_t* p = foveon_row(state, row);
        const int32_t* mid = w.get() + stride * row;
        for (int col = kBorder; col < width - kBorder; col++) {
            int d[3];
            for (int c = 0; c < 3; c++) {
                const int32_t* m = mid + 3 * col + c;
                const int smooth = (m[-up] + 2 * m[0] + m[up]) >> 2;
                d[c] = -foveon_curve_lookup(curve7, p[4 * col + c] - smooth);
            }
            // An eighth of the summed corrections is taken back from each channel.
            const int s = (d[0] + d[1] + d[2]) >> 3;
            for (int c = 0; c < 3; c++) p[4 * col + c] = to_pixel(p[4 * col + c] + d[c] - s);
        }
    });
    // Rebuilt after the first pass, so the second pass sees its results for every row.
    w = filtered_rows(state, 5);
    rows_between(kBorder, height - kBorder, [&](int row) {
        int16_t* p = foveon_row(state, row);
        for (int col = kBorder; col < width - kBorder; col++) {
            int64_t t[3] = {};
            // Five rows of five-tap sums: 25 samples per channel, scaled by 1/4.
            for (int r = row - 2; r <= row + 2; r++)
                for (int c = 0; c < 3; c++) t[c] += w[stride * r + 3 * col + c];
            int16_t* q = p + 4 * col;
            const int64_t total = 375 + t[0] + t[1] + t[2];
            const int64_t sum = std::max<int64_t>(60 + q[0] + q[1] + q[2], 0);
            // j is the pixel's brightness over its neighbourhood's, in Q16. When the neighbourhood
            // sums to 0 or less, total is at most 375 and j = sum * 174, about sum << 16 divided
            // by 376. Example: channel sums of 300 with every neighbour at 100 give t = 625 each,
            // total 2250, sum 360, j = 10485, target (10485*625 + 32768) >> 16 = 100.
            const int64_t j = total < 376 ? sum * 174 : (sum << 16) / total;
            for (int c = 0; c < 3; c++) {
                const int64_t target = (j * t[c] + 0x8000) >> 16;
                // The difference is clamped to ±65536 before the curve lookup.
                q[c] = to_pixel(q[c] +
                                foveon_curve_lookup(curve6, static_cast<int>(std::clamp<int64_t>(
                                                                target - q[c], -65536, 65536))));
            }
        }
    });
}

void foveon_transform_colours(DecodeState& state, const FoveonCurve curves[3],
                              const float trans[3][3]) {
    const int width = state.image_width;
    rows_between(0, state.image_height, [&](int row) {
        int16_t* p = foveon_row(state, row);
        for (int col = 0; col < width; col++, p += 4) {
            int v[3];
            for (int c = 0; c < 3; c++) v[c] = p[c] - foveon_curve_lookup(curves[c], p[c]);
            const int sum = (v[0] + 2 * v[1] + v[2]) >> 2;
            // A second curve step, on each channel's departure from the weighted mean where the
            // middle channel counts twice.
            for (int c = 0; c < 3; c++) v[c] -= foveon_curve_lookup(curves[c], v[c] - sum);
            for (int c = 0; c < 3; c++) {
                float out = 0;
                for (int i = 0; i < 3; i++) out += trans[c][i] * v[i];
                out = out > 24000 ? 24000 : out > 0 ? out : 0;  // NaN clips to 0 too
                p[c] = to_pixel(foveon_int(out + 0.5f));
            }
        }
    });
}

void foveon_smooth_chroma(DecodeState& state, const FoveonCurve curves[3]) {
    const int width = state.image_width, cells_wide = width / 4,
              cells_high = state.image_height / 4;
    // Works on 4x4 cells; rows and columns past the last whole cell are left unsmoothed, and an
    // image under 4 pixels either way is left as is.
    if (!cells_wide || !cells_high) return;
    const size_t cell_row = size_t{3} * static_cast<size_t>(cells_wide);
    auto sums = allocate_zeroed<int32_t>(state, cell_row * cells_high, "foveon_interpolate()");
    // Each band owns whole cell rows, so the += on a cell never meets another thread.
    rows_between(0, cells_high, [&](int cy) {
        for (int r = 4 * cy; r < 4 * cy + 4; r++) {
            const int16_t* p = foveon_row(state, r);
            for (int col = 0; col < 4 * cells_wide; col++)
                for (int c = 0; c < 3; c++)
                    sums[cell_row * cy + 3 * (col / 4) + c] += p[4 * col + c];
        }
    });
    // Upward pass into the cell sums themselves, then across and downward into `smooth`.
    for (int cy = cells_high - 1; cy >= 0; cy--)
        for (size_t i = 0; i < cell_row; i++) {
            int32_t& cell = sums[cell_row * cy + i];
            // Bottom row: sum >> 4 is the mean of 16 samples. Above it, 141 on a 16-sample sum is
            // 2256 on the mean, and 2256 + 1840 = 4096, so the mean scale holds: sum 1600 over a
            // mean of 100 gives (184000 + 225600 + 2048) >> 12 = 100. Going bottom-up means row
            // cy+1 is already a mean.
            cell = cy == cells_high - 1
                       ? cell >> 4
                       : (sums[cell_row * (cy + 1) + i] * 1840 + cell * 141 + 2048) >> 12;
        }
    auto smooth = allocate_zeroed<int32_t>(state, cell_row * cells_high, "foveon_interpolate()");
    for (int cy = 0; cy < cells_high; cy++) {
        int32_t* row = sums.get() + cell_row * cy;
        for (int c = 0; c < 3; c++) {
            // Weights 1485 + 6707 = 8192: a right-to-left recursive blur, each cell mixing in its
            // already updated right neighbour, then the same from left to right.
            for (int x = cells_wide - 2; x >= 0; x--)
                row[3 * x + c] = (row[3 * x + c] * 1485 + row[3 * x + 3 + c] * 6707 + 4096) >> 13;
            for (int x = 1; x < cells_wide; x++)
                row[3 * x + c] = (row[3 * x + c] * 1485 + row[3 * x - 3 + c] * 6707 + 4096) >> 13;
        }
        int32_t* out = smooth.get() + cell_row * cy;
        // The first cell row is copied; each later one blends with the smoothed row above it.
        // These passes carry values from row to row, so they run on one thread.
        const int32_t* above = cy ? smooth.get() + cell_row * (cy - 1) : nullptr;
        for (size_t i = 0; i < cell_row; i++)
            out[i] = above ? (above[i] * 6707 + row[i] * 1485 + 4096) >> 13 : row[i];
    }
    rows_between(0, 4 * cells_high, [&](int r) {
        int16_t* p = foveon_row(state, r);
        const int32_t* cells = smooth.get() + cell_row * (r / 4);
        for (int col = 0; col < 4 * cells_wide; col++, p += 4) {
            const int32_t* sm = cells + 3 * (col / 4);
            // 30 is added to both brightness sums; a cell at or below zero is skipped.
            const int64_t below = 30 + int64_t{sm[0]} + sm[1] + sm[2];
            if (below <= 0) continue;
            // As j in foveon_smooth_noise: pixel over cell brightness in Q16, so target is the
            // cell's colour at the pixel's brightness, less the pixel.
            const int64_t j = ((30 + int64_t{p[0]} + p[1] + p[2]) << 16) / below;
            int ipix[3];
            for (int c = 0; c < 3; c++) {
                const int64_t target = ((sm[c] * j + 0x8000) >> 16) - p[c];
                ipix[c] = foveon_curve_lookup(
                    curves[c], static_cast<int>(std::clamp<int64_t>(target, -65536, 65536)));
            }
            const int s = (ipix[0] + ipix[1] + ipix[2]) >> 3;
            // Negative results clip to 0.
            for (int c = 0; c < 3; c++) p[c] = to_pixel(std::max(p[c] + ipix[c] - s, 0));
        }
    });
}

}  // namespace pelraw
