/*
 * Turns a camera-from-XYZ matrix into the state's camera-to-sRGB matrix and daylight multipliers.
 * derive_from_camera_xyz multiplies it by the fixed sRGB-to-XYZ matrix to get each camera colour's
 * response to the sRGB primaries, and scales each row to sum 1. It then hands the result to
 * pseudo_inverse, which forms the 3x3 normal matrix, inverts it with invert_in_place and
 * multiplies back. The state is written only after every check has passed.
 */
#include "engine/raw/colour/color_matrix.h"

#include <algorithm>
#include <cmath>

#include "engine/raw/state/state.h"

namespace pelraw {

// Declared extern so that this namespace-scope const has external linkage and matches the header's
// declaration.
extern const double xyz_from_rgb[3][3] = {
    {0.412453, 0.357580, 0.180423},
    {0.212671, 0.715160, 0.072169},
    {0.019334, 0.119193, 0.950227},
};

namespace {

constexpr int kMaxColours = 4;

// Below this fraction of the largest normal-matrix element a pivot is only round-off.
constexpr double kSingularPivot = 1e-12;

// Gauss-Jordan on [normal | identity] without pivot search; false on a (numerically) zero pivot.
bool invert_in_place(double work[3][6]) {
    double scale = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) scale = std::max(scale, std::abs(work[i][j]));
    // An infinite element makes the pivot threshold meaningless, so the inversion is refused.
    if (!std::isfinite(scale)) return false;
    for (int i = 0; i < 3; i++) {
        double pivot = work[i][i];
        // Example: when the largest element is 4, a pivot of 4e-12 or less counts as zero.
        if (std::abs(pivot) <= scale * kSingularPivot) return false;
        for (int j = 0; j < 6; j++) work[i][j] /= pivot;
        for (int k = 0; k < 3; k++) {
            if (k == i) continue;
            double factor = work[k][i];
            for (int j = 0; j < 6; j++) work[k][j] -= factor * work[i][j];
        }
    }
    return true;
}

}  // namespace

bool pseudo_inverse(const double (*in)[3], double (*out)[3], int size) {
    double work[3][6] = {};
    for (int i = 0; i < 3; i++) {
        work[i][i + 3] = 1;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < size; k++) work[i][j] += in[k][i] * in[k][j];
    }
    bool invertible = invert_in_place(work);
    for (int i = 0; i < size; i++)
        for (int j = 0; j < 3; j++) {
            out[i][j] = 0;
            if (!invertible) continue;
            // The normal matrix is symmetric, so reading its inverse row by row here gives in
            // times the inverse.
            for (int k = 0; k < 3; k++) out[i][j] += work[j][k + 3] * in[i][k];
        }
    return invertible;
}

void derive_from_camera_xyz(DecodeState& state, const double cam_xyz[4][3]) {
    const int colours = state.color_count;
    if (colours < 1 || colours > kMaxColours) return;
    double cam_rgb[kMaxColours][3] = {};
    double multipliers[kMaxColours];
    for (int i = 0; i < colours; i++) {
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) cam_rgb[i][j] += cam_xyz[i][k] * xyz_from_rgb[k][j];
        double sum = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
        if (sum == 0 || !std::isfinite(sum)) return;  // no daylight response to normalise by
        for (double& v : cam_rgb[i]) v /= sum;
        // Example: a row summing to 0.5 is scaled to sum 1, and its multiplier becomes 2.
        multipliers[i] = 1 / sum;
    }
    double inverse[kMaxColours][3];
    if (!pseudo_inverse(cam_rgb, inverse, colours)) return;
    for (int i = 0; i < colours; i++)
        state.preset_multipliers[i] = static_cast<float>(multipliers[i]);
    state.keep_camera_colours = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < colours; j++)
            state.camera_to_rgb[i][j] = static_cast<float>(inverse[j][i]);
}

}  // namespace pelraw
