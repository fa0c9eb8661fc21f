/*
 * Builds a synthetic scene, a camera that sees it through the known matrix kCamera, and that
 * camera's own rendering (inverse matrix, then true_curve) into 8-bit previews. It then checks
 * that pelraw::fit_camera_rendering, given the camera's clipped 16-bit samples and such a preview,
 * recovers the preview's placement, the matrix, the curve and the white multipliers, or refuses
 * with the expected reason. Data flows camera_picture, then downsample, then render_preview, then
 * optional turns, crops, letterboxing or JPEG round trips, then fit. default_shot caches one
 * 720x480 shot that most tests share read-only.
 */
#include "engine/raw/colour/rendering_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"

using namespace pelmora_test;

namespace {

// ---- A synthetic scene, a camera that sees it and the camera's own rendering ----

struct Rgb {
    // Linear sRGB radiance of one scene point.
    double r, g, b;
};

// Standard sRGB decoding: linear below 0.04045, a 2.4 power above; for example 0.5 decodes to
// about 0.214.
double srgb_decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Inverse of srgb_decode, so 0.214 encodes back to about 0.5.
double srgb_encode(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// A colour chart's published sRGB values, as reflectances in linear sRGB.
constexpr uint8_t kChart[24][3] = {
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177},
    {103, 189, 170}, {214, 126, 44},  {80, 91, 166},  {193, 90, 99},   {94, 60, 108},
    {157, 188, 64},  {224, 163, 46},  {56, 61, 150},  {70, 148, 73},   {175, 54, 60},
    {231, 199, 31},  {187, 86, 149},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
    {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52}};

struct SceneOptions {
    bool layout_b = false;      // another frame: the chart elsewhere, other light
    bool overexposed = false;   // a large area past the camera's white
    bool fine_texture = false;  // stripes everywhere, a few preview pixels wide
    // A uniform grey 0.2 everywhere, with no structure to fit against; it overrides every other
    // option.
    bool flat = false;
};

// Linear sRGB radiance at (u, v) in [0, 1]^2: a lit gradient, the chart, a bright disc that
// breaks the symmetry, fine stripes, and optionally a blown-out area.
Rgb scene(double u, double v, const SceneOptions& o) {
    // Returns before any other option is read, so flat with layout_b is still flat.
    if (o.flat) return {0.2, 0.2, 0.2};
    // The comma expression swaps first and then mirrors u, so the chart lands elsewhere and the
    // lighting gradient runs across the frame instead of down it.
    if (o.layout_b) std::swap(u, v), u = 1 - u;
    // Light rises from 0.35 at the top (v = 0) to 1.0 at the bottom.
    const double light = 0.35 + 0.65 * v;
    Rgb c = {(0.06 + 0.3 * u) * light, (0.08 + 0.22 * v) * light, (0.14 + 0.18 * (1 - u)) * light};
    // Returns before the disc, chart and overexposure are drawn. With 100 periods across, stripes
    // are 7.2 pixels wide at 720 and 3.6 at the 360-wide preview.
    if (o.fine_texture) {
        const double s = 0.5 + 0.45 * std::sin(u * 2 * M_PI * 100);
        return {c.r * s, c.g * s, c.b * s};
    }
    // The disc has radius 0.1 and sits off-centre, so a turned or mirrored preview cannot match
    // the camera picture by symmetry.
    if (std::hypot(u - 0.82, v - 0.2) < 0.1) c = {0.5, 0.45, 0.35};
    // The chart fills the square u in [0.06, 0.62), v in [0.36, 0.92).
    const double cu = (u - 0.06) / 0.56, cv = (v - 0.36) / 0.56;
    if (cu >= 0 && cu < 1 && cv >= 0 && cv < 1) {
        // Six columns by four rows. Each patch fills 88% of its cell, so gradient shows between
        // patches.
        const double pu = cu * 6, pv = cv * 4;
        if (pu - std::floor(pu) < 0.88 && pv - std::floor(pv) < 0.88) {
            // Patch index is row * 6 + column; for example cu = 0.5, cv = 0.1 gives pu = 3, pv =
            // 0.4, patch 3.
            const uint8_t* p = kChart[static_cast<int>(pv) * 6 + static_cast<int>(pu)];
            // Chart values are scaled by 0.7, so even the brightest patch stays under the camera's
            // white of 1.
            c = {0.7 * srgb_decode(p[0] / 255.0), 0.7 * srgb_decode(p[1] / 255.0),
                 0.7 * srgb_decode(p[2] / 255.0)};
        }
    }
    // Drawn after the chart, in a block (u from 0.68) that does not overlap it (u to 0.62); s
    // stays within 0.1 to 0.9.
    if (u > 0.68 && u < 0.96 && v > 0.45 && v < 0.92) {
        const double s = 0.5 + 0.4 * std::sin(u * 2 * M_PI * 60) * std::sin(v * 2 * M_PI * 45);
        c = {0.3 * s, 0.25 * s, 0.2 * s};
    }
    // This overwrites the disc too. Red reaches 1.5 and green 1.3, and the camera rows sum to 1,
    // so camera values pass 1 here and are clipped only in camera_samples.
    if (o.overexposed && u > 0.64 && v < 0.42) c = {1.5 - 0.5 * v, 1.3, 0.9 + u * 0.3};
    return c;
}

// Camera RGB from linear sRGB: broader, overlapping sensitivities; rows sum to 1.
constexpr double kCamera[3][3] = {{0.70, 0.25, 0.05}, {0.10, 0.80, 0.10}, {0.05, 0.30, 0.65}};

// Adjugate over determinant. Callers here pass only kCamera, whose determinant is not zero.
void invert(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // Cyclic row and column picks give each cofactor its sign without a (-1)^(i+j) factor.
            // Taking rows from j and columns from i transposes the cofactors, as the adjugate
            // needs.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
}

// The camera's tone: exposure, sRGB encoding, then an S that deepens shadows and lifts
// highlights (monotone: its slope is at least 1 - 0.06 * 2 pi).
double true_curve(double x) {
    // The 1.25 exposure sends linear 0.8 to display white; the clamp holds the curve flat above
    // it.
    const double t = srgb_encode(std::clamp(1.25 * x, 0.0, 1.0));
    // Ends stay fixed (sin 0 = sin 2 pi = 0). Values below 0.5 drop and values above rise; for
    // example t = 0.25 gives 0.19.
    return t - 0.06 * std::sin(2 * M_PI * t);
}

// A linear picture, 3 doubles per pixel.
struct Picture {
    // v holds width * height * 3 doubles, row-major and interleaved.
    int width = 0, height = 0;
    std::vector<double> v;
    // Index arithmetic is done in size_t, so large pictures do not overflow int.
    double* at(int x, int y) { return &v[(static_cast<size_t>(y) * width + x) * 3]; }
    const double* at(int x, int y) const { return &v[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Camera RGB of the scene, white-balanced, unclipped, with a little sensor noise.
Picture camera_picture(int width, int height, const SceneOptions& o) {
    Picture p{width, height, std::vector<double>(static_cast<size_t>(width) * height * 3)};
    // A fixed seed makes every call with the same arguments give the same noise, so tests repeat
    // exactly.
    unsigned seed = 7;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const Rgb s = scene((x + 0.5) / width, (y + 0.5) / height, o);
            const double rgb[3] = {s.r, s.g, s.b};
            for (int c = 0; c < 3; c++) {
                seed = seed * 1103515245u + 12345u;
                // (seed >> 16) % 1001 - 500 spans -500..500, so noise stays within plus or minus
                // 0.001 linear.
                const double noise = (static_cast<int>((seed >> 16) % 1001) - 500) * 2e-6;
                // Only negatives are clamped; values above 1 survive until camera_samples.
                p.at(x, y)[c] = std::max(0.0, kCamera[c][0] * rgb[0] + kCamera[c][1] * rgb[1] +
                                                  kCamera[c][2] * rgb[2] + noise);
            }
        }
    return p;
}

// Box average over fx by fy blocks; integer division drops leftover edges. For example, 720x480 by
// 2, 2 gives 360x240, each output the mean of 4 inputs.
Picture downsample(const Picture& p, int fx, int fy) {
    Picture out{p.width / fx, p.height / fy, {}};
    out.v.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    // Loops stop at out.width * fx, so rows and columns that do not fill a whole block are
    // ignored.
    for (int y = 0; y < out.height * fy; y++)
        for (int x = 0; x < out.width * fx; x++)
            for (int c = 0; c < 3; c++) out.at(x / fx, y / fy)[c] += p.at(x, y)[c] / (fx * fy);
    return out;
}

// As the decode holds it: 16 bits, 4 samples per pixel, clipped at white.
std::vector<uint16_t> camera_samples(const Picture& p) {
    // Value-initialised, so the fourth sample of each pixel stays 0; only three are written.
    std::vector<uint16_t> out(static_cast<size_t>(p.width) * p.height * 4);
    for (size_t i = 0; i < out.size() / 4; i++)
        for (int c = 0; c < 3; c++)
            out[i * 4 + c] =
                static_cast<uint16_t>(std::lround(std::clamp(p.v[i * 3 + c], 0.0, 1.0) * 65535));
    return out;
}

// The camera's rendering; the curve read from a fine table, as pictures need it per pixel.
void true_render(const double camera[3], double display[3]) {
    // Matrix and curve table are built once, on the first call; function-local static
    // initialisation is thread-safe in C++11.
    struct Tables {
        double m[3][3];
        std::vector<double> curve;
    };
    static const Tables tables = [] {
        Tables t;
        invert(kCamera, t.m);
        // 65537 entries, so entry i + 1 exists for every i up to 65535.
        for (int i = 0; i <= 65536; i++) t.curve.push_back(true_curve(i / 65536.0));
        return t;
    }();
    for (int r = 0; r < 3; r++) {
        // The linear value, clamped to [0, 1], becomes a position in the table: 0.5 maps to 32768.
        const double x = std::clamp(tables.m[r][0] * camera[0] + tables.m[r][1] * camera[1] +
                                        tables.m[r][2] * camera[2],
                                    0.0, 1.0) *
                         65536;
        // Capping at 65535 lets x = 65536 (value 1) read entries 65535 and 65536 with fraction 1,
        // giving the last entry exactly.
        const int i = std::min(static_cast<int>(x), 65535);
        display[r] = tables.curve[i] + (x - i) * (tables.curve[i + 1] - tables.curve[i]);
    }
}

// Interleaved 8-bit display RGB, row-major.
struct Preview {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// rgb is sized from p.v, which already holds three values per pixel.
Preview render_preview(const Picture& p) {
    Preview out{p.width, p.height, std::vector<uint8_t>(p.v.size())};
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            double d[3];
            true_render(p.at(x, y), d);
            // Round to nearest and clamp to 0..255 after the fitted-free true rendering.
            for (int c = 0; c < 3; c++)
                out.at(x, y)[c] =
                    static_cast<uint8_t>(std::lround(std::clamp(d[c], 0.0, 1.0) * 255));
        }
    return out;
}

// Preview pixel (x, y) of the result shows pixel map(x, y) of the source.
Preview remap(const Preview& p, int width, int height,
              const std::function<void(int, int, int&, int&)>& map) {
    // map must give coordinates inside the source, because the copy reads there directly.
    Preview out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    // Preview has only a non-const at, so the source is cast to reach it; it is only read.
    Preview& source = const_cast<Preview&>(p);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int sx, sy;
            map(x, y, sx, sy);
            std::copy_n(source.at(sx, sy), 3, out.at(x, y));
        }
    return out;
}

// Width and height swap. Result (x, y) reads source (y, H - 1 - x), so for a 360x240 source,
// result (0, 0) reads source (0, 239): the bottom-left corner moves to the top-left.
Preview turned(const Preview& p) {  // a quarter turn clockwise
    return remap(p, p.height, p.width,
                 [&](int x, int y, int& sx, int& sy) { sx = y, sy = p.height - 1 - x; });
}

// Left-right mirror; rows keep their order.
Preview mirrored(const Preview& p) {
    return remap(p, p.width, p.height,
                 [&](int x, int y, int& sx, int& sy) { sx = p.width - 1 - x, sy = y; });
}

// The picture padded into a 4:3 frame with black bars above and below.
Preview letterboxed(const Preview& p) {
    // Expects a picture wider than 4:3. A 360x240 picture gives a 360x270 frame with bar = 15;
    // rows 0 to 14 and 255 to 269 stay zero, and zero is black.
    const int height = p.width * 3 / 4, bar = (height - p.height) / 2;
    Preview out{p.width, height, std::vector<uint8_t>(static_cast<size_t>(p.width) * height * 3)};
    for (int y = 0; y < p.height; y++)
        std::copy_n(const_cast<Preview&>(p).at(0, y), p.width * 3, out.at(0, y + bar));
    return out;
}

// Round-trips the preview through a real JPEG file, so the fit sees compression artefacts and the
// decoder's rounding.
Preview through_jpeg(const Preview& p, int quality) {
    TempDir dir;
    JpegSpec spec;
    spec.width = p.width, spec.height = p.height, spec.quality = quality;
    write_file(dir.file("p.jpg"), make_jpeg(spec, p.rgb));
    DecodedJpeg decoded = decode_jpeg_file(dir.file("p.jpg"));
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a
    // failure is still recorded.
    EXPECT_TRUE(decoded.ok);
    return {decoded.width, decoded.height, decoded.rgb};
}

// Encoded values are weighted by luma and copied to all three channels, leaving no chroma for a
// matrix to explain.
Preview grey(const Preview& p) {
    Preview out = p;
    for (size_t i = 0; i < out.rgb.size(); i += 3) {
        const uint8_t y = static_cast<uint8_t>(
            std::lround(0.2126 * p.rgb[i] + 0.7152 * p.rgb[i + 1] + 0.0722 * p.rgb[i + 2]));
        out.rgb[i] = out.rgb[i + 1] = out.rgb[i + 2] = y;
    }
    return out;
}

// Defaults are no white search (find_white false) and square pixels (aspect 1); the camera view
// always comes from 16-bit samples.
pelraw::FitResult fit(const std::vector<uint16_t>& camera, int width, int height,
                      const Preview& preview, bool find_white = false, double aspect = 1) {
    pelraw::LinearRgbView view;
    view.samples = camera.data(), view.width = width, view.height = height;
    view.pixel_aspect = aspect;
    return pelraw::fit_camera_rendering(view, {preview.rgb.data(), preview.width, preview.height},
                                        find_white);
}

// CIE76 difference between two display sRGB triples: decode, convert to XYZ with the sRGB matrix,
// normalise by D65 white, then take L*a*b*.
double lab_delta(const double p[3], const double q[3]) {
    auto lab = [](const double d[3], double out[3]) {
        constexpr double kXyz[3][3] = {{0.412453, 0.357580, 0.180423},
                                       {0.212671, 0.715160, 0.072169},
                                       {0.019334, 0.119193, 0.950227}};
        constexpr double kWhite[3] = {0.950456, 1.0, 1.088754};
        double f[3];
        for (int i = 0; i < 3; i++) {
            double t = 0;
            for (int j = 0; j < 3; j++) t += kXyz[i][j] * srgb_decode(std::clamp(d[j], 0.0, 1.0));
            t /= kWhite[i];
            // 216/24389 is (6/29)^3. Below it the cube root is replaced by the standard linear
            // segment, which meets it there.
            f[i] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
        }
        out[0] = 116 * f[1] - 16, out[1] = 500 * (f[0] - f[1]), out[2] = 200 * (f[1] - f[2]);
    };
    double a[3], b[3];
    lab(p, a);
    lab(q, b);
    // Euclidean distance in L*a*b*.
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Mean CIELab difference between the fitted and the true rendering over a picture (every
// second pixel of every second row: the scene has no detail finer than that).
double scene_delta_e(const pelraw::CameraRendering& r, const Picture& p) {
    double total = 0;
    for (int y = 0; y < p.height; y += 2)
        for (int x = 0; x < p.width; x += 2) {
            const double* c = p.at(x, y);
            // Camera values above 1 are clipped both before the fitted render and before
            // true_render. Both then see what the samples showed the fit.
            const float in[3] = {float(std::min(1.0, c[0])), float(std::min(1.0, c[1])),
                                 float(std::min(1.0, c[2]))};
            uint16_t out[3];
            pelraw::render_pixel(r, in, out);
            // render_pixel gives 16-bit output; it is scaled to [0, 1] to compare with
            // true_render.
            double truth[3], fitted[3] = {out[0] / 65535.0, out[1] / 65535.0, out[2] / 65535.0};
            double clipped[3] = {in[0], in[1], in[2]};
            true_render(clipped, truth);
            total += lab_delta(truth, fitted);
        }
    // The loops visit ceil(w/2) * ceil(h/2) pixels; 360x240 gives 180 * 120 = 21600.
    return total / (double((p.width + 1) / 2) * ((p.height + 1) / 2));
}

// The fitted camera-to-linear-sRGB matrix must match the inverse of kCamera, element by element.
void expect_true_matrix(const pelraw::CameraRendering& r, double tolerance) {
    double m[3][3];
    invert(kCamera, m);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(r.matrix[i][j], m[i][j], tolerance) << i << j;
}

// The fitted curve has 4096 entries over [0, 1], so x = 0.2 reads entry 819. Only shadows and
// midtones up to 0.5 are checked.
void expect_true_curve(const pelraw::CameraRendering& r, double tolerance) {
    for (double x : {0.03, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5})
        EXPECT_NEAR(r.curve[static_cast<int>(std::lround(x * 4095))], true_curve(x), tolerance)
            << "at " << x;
}

// Camera frame, 3:2.
constexpr int kWidth = 720, kHeight = 480;

// camera is the unclipped full frame, half its 2x2 average (360x240), and samples the clipped
// 16-bit form of camera.
struct Shot {
    Picture camera, half;
    std::vector<uint16_t> samples;
};

const Shot& default_shot() {
    // Built on first use and shared by every test that calls default_shot; callers get a const
    // reference.
    static const Shot shot = [] {
        Shot s;
        s.camera = camera_picture(kWidth, kHeight, {});
        s.half = downsample(s.camera, 2, 2);
        s.samples = camera_samples(s.camera);
        return s;
    }();
    return shot;
}

// ---- Placements: every way a camera stores its preview ----

struct PlacementCase {
    // Used as the gtest parameter name, so it must be a valid identifier.
    const char* name;
    std::function<Preview(const Shot&)> make;
    // The placement the fit is expected to report for this preview.
    bool transposed, mirror_x, mirror_y;
};

class Placements : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placements, FindTheCameraRenderingWhereverThePreviewLies) {
    const Shot& shot = default_shot();
    const PlacementCase& c = GetParam();
    const Preview preview = c.make(shot);
    // The camera side is always the same full frame; only the preview varies between cases.
    const pelraw::FitResult result = fit(shot.samples, kWidth, kHeight, preview);
    ASSERT_TRUE(result.rendering) << result.reason;
    const pelraw::CameraRendering& r = *result.rendering;
    EXPECT_EQ(r.placement.transposed, c.transposed);
    EXPECT_EQ(r.placement.mirror_x, c.mirror_x);
    EXPECT_EQ(r.placement.mirror_y, c.mirror_y);
    EXPECT_GT(r.placement.correlation, 0.95);
    EXPECT_LT(r.mean_delta_e, 2);
    // Measured against the scene's own half picture rather than the preview, so JPEG or crop
    // errors in the preview do not hide a wrong rendering.
    EXPECT_LT(scene_delta_e(r, shot.half), 2);
    expect_true_matrix(r, 0.06);
    expect_true_curve(r, 0.02);
}

// A clockwise quarter turn is expected to be reported as transposed with mirror_x, by the read
// turned uses: result (x, y) = source (y, H - 1 - x).
INSTANTIATE_TEST_SUITE_P(
    RenderingFit, Placements,
    testing::Values(
        PlacementCase{"HalfSize", [](const Shot& s) { return render_preview(s.half); }, false,
                      false, false},
        PlacementCase{"QuarterSize",
                      [](const Shot& s) { return render_preview(downsample(s.camera, 4, 4)); },
                      false, false, false},
        PlacementCase{"FullSizeThroughJpeg",
                      [](const Shot& s) { return through_jpeg(render_preview(s.camera), 90); },
                      false, false, false},
        PlacementCase{"TurnedAQuarter",
                      [](const Shot& s) { return turned(render_preview(s.half)); }, true, true,
                      false},
        PlacementCase{"Mirrored", [](const Shot& s) { return mirrored(render_preview(s.half)); },
                      false, true, false},
        PlacementCase{
            "Letterboxed",
            [](const Shot& s) { return through_jpeg(letterboxed(render_preview(s.half)), 92); },
            false, false, false},
        PlacementCase{"CroppedToNinetySevenPercent",
                      [](const Shot& s) {
                          // The preview is cut by 1.5% on each side: for 360x240, dx = 5 and dy =
                          // 3, giving 350x234.
                          const Preview p = render_preview(s.half);
                          const int dx = p.width * 3 / 200, dy = p.height * 3 / 200;
                          return remap(
                              p, p.width - 2 * dx, p.height - 2 * dy,
                              [&](int x, int y, int& sx, int& sy) { sx = x + dx, sy = y + dy; });
                      },
                      false, false, false}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(RenderingFit, ReportsTheActivePictureOfALetterboxedPreview) {
    const Shot& shot = default_shot();
    const Preview preview = letterboxed(render_preview(shot.half));
    const pelraw::FitResult result = fit(shot.samples, kWidth, kHeight, preview);
    ASSERT_TRUE(result.rendering) << result.reason;
    const pelraw::PreviewPlacement& p = result.rendering->placement;
    // Bar height in preview rows, by the same arithmetic as letterboxed.
    const int bar = (preview.height - shot.half.height) / 2;  // 37 rows
    EXPECT_NEAR(p.top, bar, 4);
    EXPECT_NEAR(p.top + p.height, bar + shot.half.height, 4);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.width, preview.width);
    // The camera rows the trimmed rows showed are left out, the columns all kept.
    EXPECT_NEAR(p.camera_rect[0], 0, 2);
    // camera_rect is read here as x0, y0, x1, y1 in camera pixels: left edge 0, right edge kWidth.
    EXPECT_NEAR(p.camera_rect[2], kWidth, 2);
    // Each preview row of the half-size picture covers two camera rows, hence the factor 2.
    EXPECT_NEAR(p.camera_rect[1], 2 * (p.top - bar), 3);
    EXPECT_NEAR(p.camera_rect[3], 2 * (p.top + p.height - bar), 3);
}

// A 720x240 camera frame whose pixels are twice as tall as wide shows as 3:2, like the 360x240
// preview.
TEST(RenderingFit, TakesPixelsTwiceAsTallAsWide) {
    const Shot& shot = default_shot();
    const Picture squeezed = downsample(shot.camera, 1, 2);
    // An aspect of 0.5 tells the fit each camera pixel is half as wide as it is tall.
    const pelraw::FitResult result = fit(camera_samples(squeezed), squeezed.width, squeezed.height,
                                         render_preview(shot.half), false, 0.5);
    ASSERT_TRUE(result.rendering) << result.reason;
    EXPECT_LT(result.rendering->mean_delta_e, 2);
    // All 240 camera rows are expected in use.
    EXPECT_NEAR(result.rendering->placement.camera_rect[3], squeezed.height, 2);
    expect_true_matrix(*result.rendering, 0.06);
    // Square pixels cannot be that picture: its shape is twice as wide.
    EXPECT_EQ(
        fit(camera_samples(squeezed), squeezed.width, squeezed.height, render_preview(shot.half))
            .refusal,
        pelraw::FitRefusal::other_frame);
}

// The camera may recover what its sensor clipped; the fit must not learn from those areas.
TEST(RenderingFit, KeepsClippedHighlightsOut) {
    // Designated initialisers leave every other option false.
    const SceneOptions options{.overexposed = true};
    const Picture camera = camera_picture(kWidth, kHeight, options);
    const Picture half = downsample(camera, 2, 2);
    int clipped = 0;
    // Counts half-size pixels with any channel at or above 1. More than an eighth must clip, so
    // the fit really faces clipped areas.
    for (size_t i = 0; i < half.v.size(); i += 3)
        clipped += half.v[i] >= 1 || half.v[i + 1] >= 1 || half.v[i + 2] >= 1;
    ASSERT_GT(clipped, half.width * half.height / 8);
    // Samples are clipped at 1 while the preview is rendered from unclipped values. In the clipped
    // area the two disagree, and the fit must ignore it.
    const pelraw::FitResult result =
        fit(camera_samples(camera), kWidth, kHeight, render_preview(half));
    ASSERT_TRUE(result.rendering) << result.reason;
    EXPECT_LT(result.rendering->mean_delta_e, 2);
    expect_true_matrix(*result.rendering, 0.06);
    expect_true_curve(*result.rendering, 0.02);
}

// A picture style's local edit (a corner lifted 25 levels) is the preview's, not the camera's
// rendering: the robust weights leave it out and the fit keeps to the rest.
TEST(RenderingFit, IsNotPulledByALocalEdit) {
    const Shot& shot = default_shot();
    Preview preview = render_preview(shot.half);
    // Lifts the top-left third of rows and columns, 120x80 of 360x240 (a ninth of the area), by 25
    // levels, capped at 255.
    for (int y = 0; y < preview.height / 3; y++)
        for (int x = 0; x < preview.width / 3; x++)
            for (int c = 0; c < 3; c++)
                preview.at(x, y)[c] = static_cast<uint8_t>(std::min(255, preview.at(x, y)[c] + 25));
    const pelraw::FitResult result = fit(shot.samples, kWidth, kHeight, preview);
    ASSERT_TRUE(result.rendering) << result.reason;
    // Held tighter than the placement tests, since the edit must leave no trace in the fitted
    // rendering.
    EXPECT_LT(scene_delta_e(*result.rendering, shot.half), 1);
    expect_true_matrix(*result.rendering, 0.06);
    expect_true_curve(*result.rendering, 0.02);
}

TEST(RenderingFit, FindsTheWhiteOfAnUnbalancedPicture) {
    const Shot& shot = default_shot();
    // i % 3 is the channel, since pictures hold three doubles per pixel; each channel is divided
    // by its multiplier.
    constexpr double kMultipliers[3] = {2.1, 1, 1.45};
    Picture raw = shot.camera;
    for (size_t i = 0; i < raw.v.size(); i++) raw.v[i] /= kMultipliers[i % 3];
    // The camera samples are unbalanced while the preview comes from the balanced picture, so
    // find_white must recover the multipliers within 1%.
    const pelraw::FitResult result =
        fit(camera_samples(raw), kWidth, kHeight, render_preview(shot.half), true);
    ASSERT_TRUE(result.rendering) << result.reason;
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(result.rendering->multipliers[c], kMultipliers[c], 0.01 * kMultipliers[c]);
    EXPECT_LT(result.rendering->mean_delta_e, 2);
    // The matrix tolerance is looser than elsewhere, as it now rides on the found white.
    expect_true_matrix(*result.rendering, 0.08);
    // Without find_white the same fit stays with the balance it is given.
    const pelraw::FitResult balanced =
        fit(shot.samples, kWidth, kHeight, render_preview(shot.half));
    ASSERT_TRUE(balanced.rendering);
    // Exactly 1, not merely near.
    for (double m : balanced.rendering->multipliers) EXPECT_EQ(m, 1);
}

// Every row of the matrix sums to 1: white in is white out.
TEST(RenderingFit, KeepsWhiteWhite) {
    const Shot& shot = default_shot();
    const pelraw::FitResult result = fit(shot.samples, kWidth, kHeight, render_preview(shot.half));
    ASSERT_TRUE(result.rendering);
    // If kCamera * 1 = 1, then its inverse maps 1 to 1 as well. The 1e-9 tolerance asks for an
    // enforced constraint, not a close fit.
    for (const auto& row : result.rendering->matrix) EXPECT_NEAR(row[0] + row[1] + row[2], 1, 1e-9);
}

// ---- Refusals ----

struct RefusalCase {
    const char* name;
    std::function<pelraw::FitResult()> run;
    pelraw::FitRefusal expected;
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

// A refusal must give no rendering, the expected refusal code and a non-empty reason.
TEST_P(Refusals, NameWhyThePreviewCannotServe) {
    const pelraw::FitResult result = GetParam().run();
    EXPECT_FALSE(result.rendering);
    EXPECT_EQ(result.refusal, GetParam().expected) << result.reason;
    EXPECT_FALSE(result.reason.empty());
}

// The preview comes from a separately made half-size picture, which may be of another scene,
// rather than from a downsample of the camera frame.
pelraw::FitResult fit_scene(const SceneOptions& camera_scene, const SceneOptions& preview_scene) {
    const Picture camera = camera_picture(kWidth, kHeight, camera_scene);
    const Picture shown = camera_picture(kWidth / 2, kHeight / 2, preview_scene);
    return fit(camera_samples(camera), kWidth, kHeight, render_preview(shown));
}

// The preview is width by width * 2 / 3; for example, 159 gives 159x106.
pelraw::FitResult fit_preview_of_width(int width) {
    const Shot& shot = default_shot();
    const Picture small = camera_picture(width, width * 2 / 3, {});
    return fit(shot.samples, kWidth, kHeight, render_preview(small));
}

// Flat gives no structure at all, and fine_texture puts stripes in every column; both cases expect
// too_few_pixels.
INSTANTIATE_TEST_SUITE_P(
    RenderingFit, Refusals,
    testing::Values(
        RefusalCase{"Monochrome",
                    [] {
                        const Shot& s = default_shot();
                        return fit(s.samples, kWidth, kHeight, grey(render_preview(s.half)));
                    },
                    pelraw::FitRefusal::monochrome},
        RefusalCase{"AnotherFrame", [] { return fit_scene({}, {.layout_b = true}); },
                    pelraw::FitRefusal::other_frame},
        RefusalCase{"Flat", [] { return fit_scene({.flat = true}, {.flat = true}); },
                    pelraw::FitRefusal::too_few_pixels},
        RefusalCase{"NoSmoothBlocks",
                    [] { return fit_scene({.fine_texture = true}, {.fine_texture = true}); },
                    pelraw::FitRefusal::too_few_pixels},
        RefusalCase{"PreviewTooSmall", [] { return fit_preview_of_width(159); },
                    pelraw::FitRefusal::preview_too_small},
        RefusalCase{
            "NoCamera",
            [] {
                const Preview p = render_preview(default_shot().half);
                // A default-constructed view carries no samples.
                return pelraw::fit_camera_rendering({}, {p.rgb.data(), p.width, p.height}, false);
            },
            pelraw::FitRefusal::bad_input},
        RefusalCase{
            "ZeroWhiteLevel",
            [] {
                const Shot& s = default_shot();
                const Preview p = render_preview(s.half);
                // The same samples and preview as a good fit; only the explicitly given view
                // fields differ, so bad_input must come from them.
                pelraw::LinearRgbView view{s.samples.data(), kWidth, kHeight, 4, 0, 1};
                return pelraw::fit_camera_rendering(view, {p.rgb.data(), p.width, p.height}, false);
            },
            pelraw::FitRefusal::bad_input},
        RefusalCase{"ANaNPixelAspect",
                    [] {
                        const Shot& s = default_shot();
                        const Preview p = render_preview(s.half);
                        // A NaN pixel aspect with otherwise good input.
                        return fit(s.samples, kWidth, kHeight, p, false, std::nan(""));
                    },
                    pelraw::FitRefusal::bad_input},
        // Bins as wide as the picture, and a shape no preview turn can match.
        RefusalCase{"ACameraPictureOneColumnWide",
                    [] {
                        // 5000 pixels of one uniform value, 1 wide; every sample, including the
                        // fourth, is 30000.
                        const std::vector<uint16_t> column(4 * 5000, 30000);
                        return fit(column, 1, 5000, render_preview(default_shot().half));
                    },
                    pelraw::FitRefusal::other_frame},
        // Red with a tone curve of its own: no one curve after a matrix explains it.
        RefusalCase{"RedOnACurveOfItsOwn",
                    [] {
                        const Shot& s = default_shot();
                        Preview p = render_preview(s.half);
                        for (size_t i = 0; i < p.rgb.size(); i += 3)
                            p.rgb[i] = static_cast<uint8_t>(std::min(255, p.rgb[i] * 3 / 2));
                        return fit(s.samples, kWidth, kHeight, p);
                    },
                    pelraw::FitRefusal::does_not_explain},
        // A rendering the model cannot make: the preview's channels swapped round.
        RefusalCase{"ChannelsSwapped",
                    [] {
                        const Shot& s = default_shot();
                        Preview p = render_preview(s.half);
                        for (size_t i = 0; i < p.rgb.size(); i += 3)
                            std::swap(p.rgb[i], p.rgb[i + 2]);
                        return fit(s.samples, kWidth, kHeight, p);
                    },
                    pelraw::FitRefusal::does_not_explain}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// 160 pixels on the long side is the least a preview may have.
TEST(RenderingFit, TakesAPreviewOf160PixelsOnItsLongSide) {
    // One above the 159 that PreviewTooSmall refuses.
    const pelraw::FitResult result = fit_preview_of_width(160);
    EXPECT_NE(result.refusal, pelraw::FitRefusal::preview_too_small) << result.reason;
    EXPECT_TRUE(result.rendering) << result.reason;
}

// ---- Rendering one pixel ----

TEST(RenderingFit, RendersBlackAsZeroWhiteAsTheCurvesEndAndGreysInOrder) {
    const Shot& shot = default_shot();
    const pelraw::FitResult result = fit(shot.samples, kWidth, kHeight, render_preview(shot.half));
    ASSERT_TRUE(result.rendering);
    const pelraw::CameraRendering& r = *result.rendering;
    // The curve table runs from exactly 0 to exactly 1.
    EXPECT_EQ(r.curve[0], 0);
    EXPECT_EQ(r.curve[4095], 1);
    uint16_t out[3];
    const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
    pelraw::render_pixel(r, black, out);
    for (uint16_t v : out) EXPECT_EQ(v, 0);
    pelraw::render_pixel(r, white, out);
    for (uint16_t v : out) EXPECT_EQ(v, 65535);
    uint16_t last = 0;
    // 1001 grey steps from 0 to 1; the green output must never fall.
    for (int i = 0; i <= 1000; i++) {
        const float v = i / 1000.0f, grey_in[3] = {v, v, v};
        pelraw::render_pixel(r, grey_in, out);
        EXPECT_GE(out[1], last) << v;
        last = out[1];
    }
    // The whole table must never decrease.
    for (int i = 1; i < pelraw::kRenderingCurveSize; i++) ASSERT_GE(r.curve[i], r.curve[i - 1]);
    const float nan = std::nanf(""), broken[3] = {nan, nan, nan};
    // NaN input is expected to render as 0 in every channel.
    pelraw::render_pixel(r, broken, out);
    for (uint16_t v : out) EXPECT_EQ(v, 0);
}

// The table read between its entries, exactly: a straight curve maps i / 4095 + half a step
// to the mean of the two entries, and values past white to the last entry.
TEST(RenderingFit, ReadsTheCurveBetweenItsEntries) {
    pelraw::CameraRendering r;
    // Only the diagonal is set, so each channel reads the curve at its own input.
    for (int i = 0; i < 3; i++) r.matrix[i][i] = 1;
    // Entries alternate 0.25 and 0.5, so any reading between two entries shows whether
    // interpolation happened.
    for (int i = 0; i < pelraw::kRenderingCurveSize; i++) r.curve[i] = i % 2 ? 0.5f : 0.25f;
    r.curve[4095] = 1;
    uint16_t out[3];
    // 0.5/4095 lies midway between entries 0 (0.25) and 1 (0.5); 1.5/4095 lies between entries 1
    // (0.5) and 2 (0.25); 2.0 is past white.
    const float between[3] = {0.5f / 4095, 1.5f / 4095, 2.0f};
    pelraw::render_pixel(r, between, out);
    EXPECT_EQ(out[0], std::lround((0.25 + 0.5) / 2 * 65535));  // 0.375
    // (0.5 + 0.25) / 2 * 65535 = 24575.6, which rounds to 24576.
    EXPECT_EQ(out[1], std::lround((0.5 + 0.25) / 2 * 65535));
    // Past white the last entry, 1, is read, so the output is 65535.
    EXPECT_EQ(out[2], 65535);
}

}  // namespace
