// From raw layer values to linear colour: dark level, white balance and curves, per-pixel
// linearisation with spatial gain, defect repair; the smoothing stages follow in
// foveon_smoothing.cpp. Calibration comes from the camera data block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/raw/foveon/foveon.h"
#include "engine/raw/foveon/foveon_image.h"
#include "engine/report/messages.h"
#include "engine/base/rows.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

constexpr int kEdgeRows = 8;     // the first rows take their black from the next ones
constexpr int kBottomRows = 11;  // and the last ones from rows further up
constexpr int kBottomSource = 22;
constexpr int kSampleStep = 4;  // brightness sample grid for the black offset
// Upper cap of a linearised value; the highlight limit is clamped to four times it.
constexpr int kCap = 32000;
// With |ipix| at most 2^24, a square shifted by 14 is at most 2^34 and a cube before its shift at
// most 2^58.
constexpr int64_t kIpixBound = int64_t{1} << 24;

// Only presence counts; the parameter's value text is ignored.
bool included(DecodeState& state, const char* name) {
    return foveon_camf_parameter(state, "IncludeBlocks", name);
}

// A missing matrix leaves the zero defaults. Without an included ColumnFilter it stays 0: the
// curves then use their own default filter, while linearisation and the trimmed means apply no
// column term.
void read_calibration(DecodeState& state, FoveonCalibration& k) {
    foveon_camf_fixed(state, &k.dark_columns[0][0], 4, "DarkShieldColRange");
    foveon_camf_fixed(state, &k.ppm[0][0][0], 27, "PostPolyMatrix");
    foveon_camf_fixed(state, k.saturation, 3, "SaturationLevel");
    foveon_camf_fixed(state, k.keep, 4, "KeepImageArea");
    foveon_camf_fixed(state, k.active, 4, "ActiveImageArea");
    foveon_camf_fixed(state, k.chroma_dq, 3, "ChromaDQ");
    foveon_camf_fixed(state, k.color_dq, 3,
                      included(state, "ColorDQ") ? "ColorDQ" : "ColorDQCamRGB");
    if (included(state, "ColumnFilter"))
        foveon_camf_fixed(state, &k.column_filter, 1, "ColumnFilter");
}

// Mean of each channel over the inclusive area, clipped to the picture.
void mean_of_area(DecodeState& state, const int area[4], float mean[3][2]) {
    // Only the second element of each channel pair is written, and nothing when the clipped area
    // is empty, so those values keep their zero start.
    const int left = std::max(area[0], 0), top = std::max(area[1], 0);
    const int right = std::min(area[2], state.image_width - 1);
    const int bottom = std::min(area[3], state.image_height - 1);
    double sum[3] = {};
    int64_t count = 0;
    for (int row = top; row <= bottom; row++) {
        const int16_t* p = foveon_row(state, row);
        for (int col = left; col <= right; col++, count++)
            for (int c = 0; c < 3; c++) sum[c] += p[4 * col + c];
    }
    if (count)
        for (int c = 0; c < 3; c++) mean[c][1] = static_cast<float>(sum[c] / count);
}

// An included DarkDrift matrix of at least 12 elements fills ddft[1] and ddft[2] whole as float
// bit patterns; otherwise the top and bottom shield areas are measured, filling only their [c][1]
// entries and leaving [c][0] at zero.
void measure_dark_drift(DecodeState& state, FoveonCalibration& k) {
    if (included(state, "DarkDrift")) {
        uint32_t size[3];
        std::unique_ptr<uint32_t[]> drift = foveon_camf_matrix(state, size, "DarkDrift");
        if (drift && uint64_t{size[0]} * size[1] * size[2] >= 12) {
            std::memcpy(&k.ddft[1][0][0], drift.get(), 12 * sizeof(float));
            return;
        }
    }
    for (int i = 0; i < 2; i++) {
        int area[4] = {};
        foveon_camf_fixed(state, area, 4, i ? "DarkShieldBottom" : "DarkShieldTop");
        mean_of_area(state, area, k.ddft[i + 1]);
    }
}

// Curves 0-2 shape colour noise, 3-5 chroma, 6 and 7 the two smoothing passes.
void build_curves(FoveonCalibration& k, float dsum) {
    // chroma_dq is divided by 3 in place before curves 3-5 and dsum use it; dsum starts from the
    // colour transform's weighted sum.
    foveon_make_curve_set(k.curve, k.color_dq, k.div, k.column_filter);
    for (float& dq : k.chroma_dq) dq /= 3;
    foveon_make_curve_set(k.curve + 3, k.chroma_dq, k.div, k.column_filter);
    for (int c = 0; c < 3; c++) dsum += k.chroma_dq[c] / k.div[c];
    k.curve[6] = foveon_make_curve(dsum, dsum, k.column_filter);
    k.curve[7] = foveon_make_curve(2 * dsum, 2 * dsum, k.column_filter);
}

// The corrected camera matrix `last` and the neutral `div` of illuminant matrix `name`;
// false when the neutral is unusable.
bool white_balance_neutral(DecodeState& state, FoveonCalibration& k, const std::string& name,
                           float last[3][3]) {
    // last is the correction matrix times cam_xyz. Without a usable correction the correction
    // stays zero, so last and the derived neutral are zero, and only an included RGBNeutral matrix
    // keeps the result from failing.
    float cam_xyz[3][3] = {}, correct[3][3] = {}, xyz_cam[3][3];
    foveon_camf_fixed(state, &cam_xyz[0][0], 9, name.c_str());
    if (const char* c =
            foveon_camf_parameter(state, "WhiteBalanceCorrections", state.camera_model2))
        foveon_camf_fixed(state, &correct[0][0], 9, std::string(c).c_str());
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            last[i][j] = 0;
            for (int n = 0; n < 3; n++) last[i][j] += correct[i][n] * cam_xyz[n][j];
        }
    // xyz_cam is the transposed cofactor matrix of last, its inverse scaled by the determinant;
    // the scale drops out because div is divided by its largest entry below.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            xyz_cam[j][i] = last[(i + 1) % 3][(j + 1) % 3] * last[(i + 2) % 3][(j + 2) % 3] -
                            last[(i + 1) % 3][(j + 2) % 3] * last[(i + 2) % 3][(j + 1) % 3];
    // Each neutral entry is a fixed weighted sum of one row of xyz_cam.
    for (int c = 0; c < 3; c++)
        k.div[c] = xyz_cam[c][0] * 0.3127f + xyz_cam[c][1] * 0.329f + xyz_cam[c][2] * 0.3583f;
    const std::string neutral = name + "RGBNeutral";
    if (included(state, neutral.c_str())) foveon_camf_fixed(state, k.div, 3, neutral.c_str());
    // Afterwards the largest neutral is exactly 1; NaN fails both tests.
    const float largest = std::max({k.div[0], k.div[1], k.div[2]});
    // Every channel is divided by its neutral: a zero or negative one has no meaning.
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    for (float& d : k.div) {
        d /= largest;
        if (!(d > 0)) return false;
    }
    return true;
}

// The output transform from the camera matrix; returns the weighted neutral sum (dsum).
float colour_transform(DecodeState& state, FoveonCalibration& k, const float camera[3][3]) {
    // trans is camera_to_rgb times camera with column j scaled by div[j]. Each row is rescaled to
    // sum to dsum, then row i of k.trans is (33·last_i − the sum of all three rows) / 30, so its
    // entries still sum to dsum.
    float trans[3][3] = {}, tot[3], last[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int n = 0; n < 3; n++)
                trans[i][j] += state.camera_to_rgb[i][n] * camera[n][j] * k.div[j];
    for (int c = 0; c < 3; c++) tot[c] = trans[c][0] + trans[c][1] + trans[c][2];
    const float dsum = (6 * tot[0] + 11 * tot[1] + 3 * tot[2]) / 20;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) last[i][j] = trans[i][j] * dsum / tot[i];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            k.trans[i][j] = 0;
            for (int c = 0; c < 3; c++) k.trans[i][j] += (i == c ? 32 : -1) * last[c][j] / 30;
        }
    return dsum;
}

// Neutral, transform and curves for the recorded setting; false when it is unusable.
bool derive_white_balance(DecodeState& state, FoveonCalibration& k) {
    // The illuminant is the value of camera_model2's parameter; any failure leaves the picture
    // unprocessed.
    const char* illuminant =
        foveon_camf_parameter(state, "WhiteBalanceIlluminants", state.camera_model2);
    float last[3][3];
    if (!illuminant || !white_balance_neutral(state, k, illuminant, last)) {
        err_printf("%s: Invalid white balance \"%s\"\n", state.input_name, state.camera_model2);
        return false;
    }
    build_curves(k, colour_transform(state, k, last));
    return true;
}

// The spatial gain table; false (nothing more is done) when missing or of no usable shape.
bool read_spatial_gain(DecodeState& state, FoveonGain& gain) {
    // size[0] is the stride (at least three channels), size[1] the columns and size[2] the rows,
    // each at least 2 because interpolation reads an entry and the next one. Stored words are
    // copied as float bit patterns.
    uint32_t size[3];
    std::unique_ptr<uint32_t[]> words = foveon_camf_matrix(state, size, "SpatialGain");
    if (!words) return false;
    if (size[0] < 3 || size[1] < 2 || size[2] < 2) {
        err_printf("%s: \"%s\" matrix not found!\n", state.input_name, "SpatialGain");
        return false;
    }
    gain.stride = static_cast<int>(size[0]);
    gain.columns = static_cast<int>(size[1]);
    gain.rows = static_cast<int>(size[2]);
    gain.values.resize(size_t{size[0]} * size[1] * size[2]);
    std::memcpy(gain.values.data(), words.get(), gain.values.size() * sizeof(float));
    return true;
}

// The dark drift at a row: top and bottom measurements mixed by the row's position.
void drift_at(DecodeState& state, const FoveonCalibration& k, int row, float drift[3][2]) {
    // f runs from 0 on the top row to 1 on the bottom: with 101 rows, row 50 lies midway between
    // the two measurements; a single row uses the top one.
    const float f = state.image_height > 1 ? static_cast<float>(row) / (state.image_height - 1) : 0;
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 2; i++)
            drift[c][i] = k.ddft[1][c][i] + f * (k.ddft[2][c][i] - k.ddft[1][c][i]);
}

}  // namespace

// For each row and channel: (trimmed mean over the first dark range + 3 × that over the second −
// drift[c][0]) / 4 − drift[c][1], so the second range counts three times. A range whose first
// column passes its last adds 0.
FoveonBlack foveon_black_per_row(DecodeState& state, const FoveonCalibration& k) {
    const int height = state.image_height, width = state.image_width;
    FoveonBlack black(static_cast<size_t>(height) * 3);
    int range[2][2];
    for (int i = 0; i < 2; i++) {  // the mean looks one column back
        range[i][0] = std::max(k.dark_columns[i][0], 1);
        range[i][1] = std::min(k.dark_columns[i][1], width - 1);
    }
    // Each row writes only its own three entries.
    for_each_row_range(height, [&](int first, int last) {
        for (int row = first; row < last; row++) {
            float drift[3][2];
            drift_at(state, k, row, drift);
            const int16_t* p = foveon_row(state, row);
            for (int c = 0; c < 3; c++)
                black[3 * row + c] =
                    (foveon_trimmed_mean(p, c, range[0], k.column_filter) +
                     3 * foveon_trimmed_mean(p, c, range[1], k.column_filter) - drift[c][0]) /
                        4 -
                    drift[c][1];
        }
    });
    // Rows 0-7 take the black of rows 8-15, only when at least 16 rows exist.
    if (height >= 2 * kEdgeRows) std::copy_n(&black[3 * kEdgeRows], 3 * kEdgeRows, black.begin());
    // The last 11 rows take the black of the 11 rows starting 22 from the bottom.
    if (height >= kBottomSource)
        std::copy_n(&black[3 * (height - kBottomSource)], 3 * kBottomRows,
                    &black[3 * (height - kBottomRows)]);
    return black;
}

namespace {

// Adds every fourth value from row and column 2 into total, which the caller zeroes; count is the
// number of sampled pixels: a 10 × 10 picture samples rows and columns 2 and 6, count 4.
void sample_brightness(DecodeState& state, double total[3], int& count) {
    count = 0;
    for (int row = 2; row < state.image_height; row += kSampleStep) {
        const int16_t* p = foveon_row(state, row);
        for (int col = 2; col < state.image_width; col += kSampleStep, count++)
            for (int c = 0; c < 3; c++) total[c] += p[4 * col + c];
    }
}

// The gain triple of every gain column at one picture row.
void gain_row(DecodeState& state, const FoveonGain& gain, int row, std::vector<float>& out) {
    // position maps the first picture row to gain row 0 and the last to rows - 1; capping irow at
    // rows - 2 keeps irow + 1 valid, and on the last row the weight is then 1. With 5 gain rows
    // and 101 picture rows, row 50 gives position 2, irow 2, weight 0.
    const float position = state.image_height > 1 ? static_cast<float>(row) /
                                                        (state.image_height - 1) * (gain.rows - 1)
                                                  : 0;
    const int irow = std::min(foveon_int(position), gain.rows - 2);
    const float weight = position - irow;
    for (int col = 0; col < gain.columns; col++)
        for (int c = 0; c < 3; c++)
            out[3 * col + c] =
                gain.at(irow, col, c) * (1 - weight) + gain.at(irow + 1, col, c) * weight;
}

void linearise_row(DecodeState& state, const FoveonCalibration& k, const float black[3],
                   const std::vector<float>& gain, int gain_columns, int row) {
    const int width = state.image_width;
    // Gain columns lie width / (gain_columns - 1) apart, rounded up: width 100 with 5 columns
    // gives 25, and column 60 mixes gain columns 2 and 3 as (15·g2 + 10·g3) / 25.
    const int step = (width + gain_columns - 2) / (gain_columns - 1);
    float drift[3][2];
    drift_at(state, k, row, drift);
    int16_t* p = foveon_row(state, row);
    // Column 0 compares with itself, so its difference is 0.
    int previous[3] = {p[0], p[1], p[2]};
    for (int col = 0; col < width; col++, p += 4) {
        int64_t ipix[3], work[3][3];
        for (int c = 0; c < 3; c++) {
            const int64_t diff = p[c] - previous[c];
            // Saved before p[c] is overwritten below, so each difference uses the unprocessed
            // neighbour.
            previous[c] = p[c];
            // The column term boosts large steps through diff²/2^14; drift[c][0] is weighted by
            // the column's position, from −0.5 at the left edge toward +0.5 at the right.
            ipix[c] =
                p[c] + int64_t{foveon_floor(
                           (diff + ((diff * diff) >> 14)) * k.column_filter - drift[c][1] -
                           drift[c][0] * (static_cast<float>(col) / width - 0.5f) - black[c])};
            // Real values stay far inside this; it keeps the cubic terms within 64 bits.
            ipix[c] = std::clamp<int64_t>(ipix[c], -kIpixBound, kIpixBound);
        }
        // work[0] holds squares, work[2] cubes and work[1] products of the other two channels
        // (work[1][2] = ipix[1]·ipix[2]), all shifted down by 14 to match ppm's square, cross and
        // cube terms.
        for (int c = 0; c < 3; c++) {
            work[0][c] = ipix[c] * ipix[c] >> 14;
            work[2][c] = ipix[c] * work[0][c] >> 14;
            work[1][2 - c] = ipix[(c + 1) % 3] * ipix[(c + 2) % 3] >> 14;
        }
        const int g0 = std::min(col / step, gain_columns - 1);
        const int g1 = std::min(g0 + 1, gain_columns - 1);
        for (int c = 0; c < 3; c++) {
            float val = 0;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) val += k.ppm[c][i][j] * work[i][j];
            const float g =
                (gain[3 * g0 + c] * (step - col % step) + gain[3 * g1 + c] * (col % step)) / step;
            // Dividing by the neutral, whose largest entry is 1, raises the other channels; only
            // the upper side is capped here.
            const int v = foveon_floor((ipix[c] + foveon_floor(val)) * g / k.div[c]);
            p[c] = static_cast<int16_t>(std::min(v, kCap));
        }
    }
}

}  // namespace

void foveon_linearise(DecodeState& state, const FoveonCalibration& k, const FoveonBlack& black,
                      const FoveonGain& gain) {
    for_each_row_range(state.image_height, [&](int first, int last) {
        // One gain buffer per row range, refilled for each row.
        std::vector<float> row_gain(3 * static_cast<size_t>(gain.columns));
        for (int row = first; row < last; row++) {
            gain_row(state, gain, row, row_gain);
            linearise_row(state, k, &black[3 * row], row_gain, gain.columns, row);
        }
    });
}

namespace {

void repair_listed_defects(DecodeState& state, const FoveonCalibration& k) {
    uint32_t size[3];
    std::unique_ptr<uint32_t[]> bad = foveon_camf_matrix(state, size, "BadPixels");
    // Every element of the matrix is taken as one defect entry.
    if (bad) foveon_repair_defects(state, bad.get(), size_t{size[0]} * size[1] * size[2], k.keep);
}

// The smallest saturation over neutral, times 9/16: saturations of 4000 with div {1, 0.5, 0.8}
// give 4000, 8000, 5000, so 4000 · 9 >> 4 = 2250.
int highlight_limit(const FoveonCalibration& k) {
    float smallest = 0;
    for (int c = 0; c < 3; c++) {
        const float v = k.saturation[c] / k.div[c];
        if (!c || v < smallest) smallest = v;
    }
    return static_cast<int>(
        std::clamp<int64_t>(int64_t{foveon_int(smallest)} * 9 >> 4, -kCap * 4, kCap * 4));
}

}  // namespace

// Lowers single-row peaks and raises single-row dips, resets the end rows, then runs a forward and
// a backward exponential smoother before adding half the mean and a brightness term.
void foveon_smooth_black(FoveonBlack& black, const double total[3], int count) {
    const int height = static_cast<int>(black.size() / 3);
    if (height < 1) return;
    // Spike tests read this copy, so a replaced row never feeds its neighbour's test: prev 10, mid
    // 30, next 12 gives 12.
    const FoveonBlack before = black;
    auto at = [&](const FoveonBlack& b, int row, int c) { return b[3 * row + c]; };
    for (int row = 1; row < height - 1; row++)
        for (int c = 0; c < 3; c++) {
            const float prev = at(before, row - 1, c), mid = at(before, row, c),
                        next = at(before, row + 1, c);
            if (mid > prev && mid > next)
                black[3 * row + c] = std::max(prev, next);
            else if (!(mid > prev) && mid < next)
                black[3 * row + c] = std::min(prev, next);
        }
    for (int c = 0; c < 3; c++) {
        // The last row becomes the mean of the last two original rows, the first the mean of rows
        // 1 and 3 after spike removal.
        if (height >= 2)
            black[3 * (height - 1) + c] =
                (at(before, height - 2, c) + at(before, height - 1, c)) / 2;
        if (height >= 4) black[c] = (at(black, 1, c) + at(black, 3, c)) / 2;
    }
    // About 0.041, so each step moves about 4% of the way toward the new row.
    const float val = 1 - std::exp(-1.0f / 24);
    // fsum collects the forward-smoothed values and is then divided into their mean.
    float fsum[3] = {black[0], black[1], black[2]};
    for (int row = 1; row < height; row++)
        for (int c = 0; c < 3; c++) {
            float& b = black[3 * row + c];
            b = (b - at(black, row - 1, c)) * val + at(black, row - 1, c);
            fsum[c] += b;
        }
    for (float& f : fsum) f /= height;
    float last[3] = {black[3 * (height - 1)], black[3 * (height - 1) + 1],
                     black[3 * (height - 1) + 2]};
    for (int row = height - 1; row >= 0; row--)
        for (int c = 0; c < 3; c++) {
            float& b = black[3 * row + c];
            // last tracks each value less that mean, so this pass smooths the distance from the
            // mean.
            b = (b - fsum[c] - last[c]) * val + last[c];
            last[c] = b;
        }
    // A count of 0 leaves out the brightness term instead of dividing by zero.
    for (int row = 0; row < height; row++)
        for (int c = 0; c < 3; c++)
            black[3 * row + c] +=
                fsum[c] / 2 + (count ? static_cast<float>(total[c] / (count * 100.0)) : 0);
}

// Entry bits 0-7 choose which neighbours, in kNeighbour order, are averaged; bits 8-19 give the
// column and 20-31 the row, both offset by the keep area's origin. Repairs happen in place in list
// order, so a repaired pixel can feed a later one.
void foveon_repair_defects(DecodeState& state, const uint32_t* entries, size_t count,
                           const int keep[4]) {
    static constexpr int kNeighbour[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                             {0, 1},   {1, -1}, {1, 0},  {1, 1}};
    for (size_t i = 0; i < count; i++) {
        const uint32_t e = entries[i];
        const int64_t col = int64_t{(e >> 8) & 0xFFF} - keep[0];
        const int64_t row = int64_t{e >> 20} - keep[1];
        // Border pixels are skipped so that every neighbour exists.
        if (row < 1 || row > state.image_height - 2 || col < 1 || col > state.image_width - 2)
            continue;
        int sum[3] = {}, n = 0;
        for (int b = 0; b < 8; b++) {
            // Mask 0x18 selects bits 3 and 4, the left and right neighbours.
            if (!(e >> b & 1)) continue;
            const int16_t* q = foveon_row(state, static_cast<int>(row) + kNeighbour[b][0]) +
                               4 * (col + kNeighbour[b][1]);
            for (int c = 0; c < 3; c++) sum[c] += q[c];
            n++;
        }
        // An empty mask leaves the pixel as it is.
        if (!n) continue;
        int16_t* p = foveon_row(state, static_cast<int>(row)) + 4 * col;
        for (int c = 0; c < 3; c++) p[c] = static_cast<int16_t>(sum[c] / n);
    }
}

void foveon_crop(DecodeState& state, const int active[4], const int keep[4]) {
    // The window: rows from active[1] − keep[1] up to but not including active[3] − 2, and
    // active[2] − active[0] columns from active[0].
    const int64_t top = int64_t{active[1]} - keep[1], bottom = int64_t{active[3]} - 2;
    const int64_t left = active[0], width = int64_t{active[2]} - active[0];
    // An area outside the picture leaves it whole rather than reading past it.
    if (top < 0 || bottom <= top || bottom > state.image_height || left < 0 || width <= 0 ||
        left + width > state.image_width)
        return;
    Pixel* image = state.image_buffer.get();
    // Rows are packed to the buffer's start; memmove because a source row and its destination can
    // overlap.
    for (int64_t row = top; row < bottom; row++)
        std::memmove(image + (row - top) * width, image + row * state.image_width + left,
                     static_cast<size_t>(width) * sizeof(Pixel));
    state.image_width = state.buffer_width = static_cast<uint16_t>(width);
    state.image_height = state.buffer_height = static_cast<uint16_t>(bottom - top);
}

// Order matters: dark drift and per-row black read raw values, so they precede linearisation,
// which overwrites them; the curves come from the white balance, and the crop runs last. A corrupt
// block, an unusable white balance or a missing gain table returns with the picture untouched.
void foveon_interpolate(DecodeState& state) {
    if (state.report_progress) err_printf("Foveon interpolation...\n");
    // A broken record chain would only make every later lookup fail: say so once.
    if (!foveon_camf_intact(state)) {
        err_printf("%s: Corrupt camera data block\n", state.input_name);
        return;
    }
    FoveonCalibration k;
    read_calibration(state, k);
    measure_dark_drift(state, k);
    if (!derive_white_balance(state, k)) return;
    FoveonGain gain;
    if (!read_spatial_gain(state, gain)) return;
    FoveonBlack black = foveon_black_per_row(state, k);
    double total[3] = {};
    int count;
    sample_brightness(state, total, count);
    foveon_smooth_black(black, total, count);
    foveon_linearise(state, k, black, gain);
    repair_listed_defects(state, k);
    foveon_smooth_red(state);
    foveon_soften_highlights(state, highlight_limit(k));
    foveon_smooth_noise(state, k.curve[6], k.curve[7]);
    foveon_transform_colours(state, k.curve, k.trans);
    foveon_smooth_chroma(state, k.curve + 3);
    foveon_crop(state, k.active, k.keep);
}

}  // namespace pelraw
