// The camera's own colour rendering of one raw file, estimated from the preview picture the
// camera stored beside the raw data: a matrix from camera RGB to linear sRGB and a tone curve
// to display values, fitted so that the decode rendered with them looks like the preview.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pelraw {

// The decoded picture as demosaicing leaves it, not yet turned upright: `channels` samples per
// pixel, row after row, the first three camera R, G and B; `white_level` is 1.0. The values are
// white-balanced unless the fit is asked to find the white. pixel_aspect is a pixel's width over
// its height.
struct LinearRgbView {
    const uint16_t* samples = nullptr;
    int width = 0, height = 0;
    int channels = 4;
    unsigned white_level = 65535;
    double pixel_aspect = 1;
};

// The decoded preview: R, G, B bytes (sRGB-encoded), row after row, stored as the camera stored
// it (turned or mirrored, perhaps letterboxed).
struct Rgb8View {
    const uint8_t* rgb = nullptr;
    int width = 0, height = 0;
};

// Where the camera picture lies in the preview. Preview pixel (left + a, top + b) shows the
// camera point found thus: a' = mirror_x ? width - 1 - a : a, b' likewise with height; then
// camera_rect's x runs along b' and its y along a' when transposed, else x along a', y along b'.
struct PreviewPlacement {
    int left = 0, top = 0, width = 0, height = 0;  // the active picture, in preview pixels
    bool transposed = false, mirror_x = false, mirror_y = false;
    double camera_rect[4] = {};  // x0, y0, x1, y1 in camera pixels: the part the preview shows
    double correlation = 0;      // of the log luminances at alignment size
};

constexpr int kRenderingCurveSize = 4096;

struct CameraRendering {
    // Camera RGB (balanced) to linear sRGB; every row sums to 1, so white stays white.
    double matrix[3][3] = {};
    // Linear value i / 4095 to display value (sRGB-encoded, 0..1), applied per channel after the
    // matrix; non-decreasing, 0 at 0.
    std::array<float, kRenderingCurveSize> curve = {};
    // With find_white: what balances the given camera values (G = 1); else all 1.
    double multipliers[3] = {1, 1, 1};
    double mean_delta_e = 0;  // CIELab 1976, over the samples the fit used
    int samples = 0;          // smooth, unclipped blocks the fit used
    PreviewPlacement placement;
};

enum class FitRefusal {
    none,
    bad_input,
    preview_too_small,
    too_few_pixels,
    monochrome,
    other_frame,
    does_not_explain
};

struct FitResult {
    std::optional<CameraRendering> rendering;
    FitRefusal refusal = FitRefusal::none;
    std::string reason;  // why it was refused, one line
};

// Fits the camera's rendering of `camera` from `preview`. With find_white the camera values are
// not balanced and the fit also finds the multipliers that balance them.
FitResult fit_camera_rendering(const LinearRgbView& camera, const Rgb8View& preview,
                               bool find_white);

// Linear camera RGB (balanced, 1.0 = white) to 16-bit display RGB.
void render_pixel(const CameraRendering& rendering, const float in[3], uint16_t out[3]);

}  // namespace pelraw
