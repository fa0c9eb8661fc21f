// Noise-shaping curves and the trimmed mean of the dark columns.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/raw/foveon/foveon.h"
#include "engine/raw/foveon/foveon_image.h"

namespace pelraw {

namespace {

constexpr double kDefaultFilter = 0.8;
constexpr int kMaxCurveEntries = 0xFFFF;  // the count lives in the curve's first element

}  // namespace

// Length is 4π·max/filt entries, clamped to 0..65535 so it fits in curve[0]; entry i is
// mul·tanh(i·filt/mul) tapered by (cos(i·filt/(4·max)) + 1)/2, which falls to 0 as i reaches the
// length. With max = mul = 1 and filt 0.8 there are 15 entries.
FoveonCurve foveon_make_curve(double max, double mul, double filt) {
    // A zero filter would divide by zero below.
    if (filt == 0) filt = kDefaultFilter;
    const int size = std::clamp(foveon_int(4 * std::numbers::pi * max / filt), 0, kMaxCurveEntries);
    FoveonCurve curve(static_cast<size_t>(size) + 1);
    curve[0] = static_cast<uint16_t>(size);
    for (int i = 0; i < size; i++)
        curve[i + 1] = static_cast<uint16_t>(foveon_int(
            std::tanh(i * filt / mul) * (std::cos(i * filt / max / 4) + 1) / 2 * mul + 0.5));
    return curve;
}

void foveon_make_curve_set(FoveonCurve curves[3], const float dq[3], const float div[3],
                           float filt) {
    double mul[3], max = 0;
    for (int c = 0; c < 3; c++) {
        mul[c] = dq[c] / div[c];
        if (max < mul[c]) max = mul[c];
    }
    for (int c = 0; c < 3; c++) curves[c] = foveon_make_curve(max, mul[c], filt);
}

// Odd-symmetric: lookup(-3) is -curve[4]; an index whose magnitude reaches the length, or an empty
// curve, gives 0. The 64-bit copy keeps 1 - index from overflowing.
int foveon_curve_lookup(const FoveonCurve& curve, int i) {
    const int64_t size = curve.empty() ? 0 : curve[0];
    const int64_t index = i;
    if (index <= -size || index >= size) return 0;
    return index < 0 ? -curve[1 - index] : curve[1 + index];
}

float foveon_trimmed_mean(const int16_t* pixel_row, int channel, const int range[2],
                          float column_filter) {
    float sum = 0, min = 0, max = 0;
    int count = 0;
    for (int i = range[0]; i <= range[1]; i++, count++) {
        // Reads the column before i, so range[0] must be at least 1.
        const float p = pixel_row[4 * i + channel], previous = pixel_row[4 * (i - 1) + channel];
        const float v = p + (p - previous) * column_filter;
        if (!count || v < min) min = v;
        if (!count || v > max) max = v;
        sum += v;
    }
    // With more than two samples one minimum and one maximum are dropped; an empty range gives 0.
    if (count <= 2) return count ? sum / count : 0;
    return (sum - min - max) / (count - 2);
}

}  // namespace pelraw
