#include "engine/raw/colour/rendering_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/base/thread_pool.h"
#include "engine/raw/colour/color_matrix.h"

namespace pelraw {

namespace {

constexpr int kMinPreviewSide = 160;       // below, too few smooth blocks survive to judge colour
constexpr int kWorkingSide = 512;          // more pixels add blocks, not accuracy
constexpr int kCoarseSide = 64;            // orientation choice
constexpr int kRefineSide = 256;           // placement refinement
constexpr double kAspectTolerance = 0.05;  // |ln| of the aspect ratios compared
constexpr double kMinCoverage = 0.9;       // of the first guess, per axis
// The preview of this frame correlates above 0.95, even through JPEG; another frame far below.
constexpr double kMinCorrelation = 0.7;
// Spread of the coarse log luminance below which a picture shows nothing to align or fit.
constexpr double kFlatPicture = 0.05;
constexpr int kBarTolerance = 10;  // levels a bar's pixels may differ from its corner
constexpr int kBlocks = 8000;      // about as many blocks as the fit needs, whatever the size
constexpr int kMinBlocks = 300;
constexpr double kCameraClip = 0.97;                // of white: a channel this high may be clipped
constexpr int kPreviewLow = 2, kPreviewHigh = 253;  // preview bytes at or past these are clipped
constexpr double kPreviewNoise = 3.0 / 255;         // block spread allowed in the preview
constexpr double kCameraNoise = 0.03;               // block spread allowed, relative to its level
// A rendering of the modelled kind fits within about 1, through JPEG too; one that is not (a
// curve of its own per channel) misses by well over 10.
constexpr double kMaxDeltaE = 6;
constexpr double kMaxCoefficient = 8;
constexpr double kMonochromeSpread = 2.5, kColourSpread = 8;  // CIELab a*b* spread
constexpr size_t kSpreadSamples = 2000;                       // enough to tell a monochrome picture
constexpr int kIterations = 12, kWhiteIterations = 4, kHuberIterations = 2;
// Alternating fits creep along the valley where matrix and curve trade off; stepping the
// matrix twice as far as each fit asks reaches the bottom in a fraction of the iterations.
constexpr double kOverRelaxation = 2;
constexpr int kBinsPerOctave = 8, kOctaves = 14;
constexpr double kMaxSlope = 64;  // of the curve, when it weights a residual
constexpr double kLogFloor = 1.0 / 1024;

struct Plane {
    int width = 0, height = 0, channels = 0;
    std::vector<float> values;

    Plane() = default;
    Plane(int w, int h, int c)
        : width(w), height(h), channels(c), values(static_cast<size_t>(w) * h * c) {}
    float* row(int y) { return values.data() + static_cast<size_t>(y) * width * channels; }
    const float* row(int y) const {
        return values.data() + static_cast<size_t>(y) * width * channels;
    }
    const float* at(int x, int y) const { return row(y) + static_cast<size_t>(x) * channels; }
};

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    Rect scaled(double sx, double sy) const { return {x0 * sx, y0 * sy, x1 * sx, y1 * sy}; }
};

struct Orientation {
    bool transposed, mirror_x, mirror_y;
};

constexpr Orientation kOrientations[8] = {
    {false, false, false}, {false, true, false}, {false, false, true}, {false, true, true},
    {true, false, false},  {true, true, false},  {true, false, true},  {true, true, true},
};

// ---- Area resampling ----

// Destination cell i of n covers [from + i step, from + (i + 1) step) of a source axis.
struct Taps {
    std::vector<int> first, start;
    std::vector<float> weight;
};

Taps area_taps(double from, double to, int n, int size) {
    Taps taps;
    taps.first.resize(n);
    taps.start.resize(n + 1);
    const double step = (to - from) / n;
    for (int i = 0; i < n; i++) {
        double a = std::clamp(from + i * step, 0.0, double(size));
        double b = std::clamp(from + (i + 1) * step, 0.0, double(size));
        taps.start[i] = static_cast<int>(taps.weight.size());
        int j = std::min(static_cast<int>(a), size - 1);
        taps.first[i] = j;
        if (b <= a) {
            taps.weight.push_back(1);
            continue;
        }
        for (; j < size && j < b; j++)
            taps.weight.push_back(
                static_cast<float>((std::min(b, j + 1.0) - std::max(a, double(j))) / (b - a)));
    }
    taps.start[n] = static_cast<int>(taps.weight.size());
    return taps;
}

using RowSource = std::function<void(int y, float* out)>;

// Area average of `rect` of a source read a row at a time into a width x height plane.
Plane resample(int source_width, int source_height, int channels, const RowSource& source,
               const Rect& rect, int width, int height) {
    const Taps xs = area_taps(rect.x0, rect.x1, width, source_width);
    const Taps ys = area_taps(rect.y0, rect.y1, height, source_height);
    const size_t lo = static_cast<size_t>(xs.first[0]) * channels;
    const size_t hi =
        static_cast<size_t>(xs.first[width - 1] + xs.start[width] - xs.start[width - 1]) * channels;
    Plane out(width, height, channels);
    std::vector<float> line_buffer(static_cast<size_t>(source_width) * channels);
    std::vector<float> sum_buffer(line_buffer.size());
    float* line = line_buffer.data();
    float* sum = sum_buffer.data();
    const int *x_first = xs.first.data(), *x_start = xs.start.data();
    const float* x_weight = xs.weight.data();
    int cached = -1;
    for (int y = 0; y < height; y++) {
        std::fill(sum + lo, sum + hi, 0.0f);
        for (int k = ys.start[y]; k < ys.start[y + 1]; k++) {
            const int sy = ys.first[y] + k - ys.start[y];
            if (sy != cached) source(sy, line);
            cached = sy;
            const float w = ys.weight[k];
            for (size_t i = lo; i < hi; i++) sum[i] += w * line[i];
        }
        float* o = out.row(y);
        for (int x = 0; x < width; x++, o += channels)
            for (int k = x_start[x]; k < x_start[x + 1]; k++) {
                const float* s = sum + static_cast<size_t>(x_first[x] + k - x_start[x]) * channels;
                for (int c = 0; c < channels; c++) o[c] += x_weight[k] * s[c];
            }
    }
    return out;
}

Plane resample(const Plane& source, const Rect& rect, int width, int height) {
    const size_t row_values = static_cast<size_t>(source.width) * source.channels;
    return resample(
        source.width, source.height, source.channels,
        [&](int y, float* out) { std::copy_n(source.row(y), row_values, out); }, rect, width,
        height);
}

// ---- Colour ----

double srgb_decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgb_encode(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

struct Lab {
    double l, a, b;
};

Lab lab_from_linear(const double rgb[3]) {
    constexpr double kWhite[3] = {0.950456, 1.0, 1.088754};
    double f[3];
    for (int i = 0; i < 3; i++) {
        double t = 0;
        for (int j = 0; j < 3; j++) t += xyz_from_rgb[i][j] * std::max(0.0, rgb[j]);
        t /= kWhite[i];
        f[i] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    }
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

Lab lab_from_display(const double rgb[3]) {
    const double linear[3] = {srgb_decode(rgb[0]), srgb_decode(rgb[1]), srgb_decode(rgb[2])};
    return lab_from_linear(linear);
}

double delta_e(const Lab& p, const Lab& q) {
    return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) +
                     (p.b - q.b) * (p.b - q.b));
}

double median_of(std::vector<double>& v) {
    if (v.empty()) return 0;
    auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

double percentile_of(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    auto at = v.begin() + static_cast<std::ptrdiff_t>(p * (v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// ---- The pictures at working size ----

// Preview row: three display values, then three flags set where a channel is clipped.
void preview_row(const Rgb8View& preview, int y, float* out) {
    const uint8_t* p = preview.rgb + static_cast<size_t>(y) * preview.width * 3;
    for (int x = 0; x < preview.width; x++, p += 3, out += 6)
        for (int c = 0; c < 3; c++) {
            out[c] = p[c] * (1.0f / 255);
            out[3 + c] = p[c] <= kPreviewLow || p[c] >= kPreviewHigh ? 1.0f : 0.0f;
        }
}

// Sums of one row of bins. 32 bits hold a bin of up to 65536 sites, whatever larger bins need.
template <class Sum>
void bin_row(const LinearRgbView& camera, int y, int fx, int fy, unsigned clip, double scale,
             std::vector<Sum>& sums, std::vector<uint32_t>& clipped, float* out) {
    const size_t stride = static_cast<size_t>(camera.width) * camera.channels;
    const int width = static_cast<int>(clipped.size());
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(clipped.begin(), clipped.end(), 0);
    for (int dy = 0; dy < fy; dy++) {
        const uint16_t* s = camera.samples + (static_cast<size_t>(y) * fy + dy) * stride;
        for (int x = 0; x < width; x++) {
            Sum* acc = &sums[static_cast<size_t>(x) * 3];
            uint32_t over = 0;
            for (int dx = 0; dx < fx; dx++, s += camera.channels) {
                acc[0] += s[0], acc[1] += s[1], acc[2] += s[2];
                over += (s[0] >= clip) | (s[1] >= clip) | (s[2] >= clip);
            }
            clipped[x] += over;
        }
    }
    for (int x = 0; x < width; x++, out += 4) {
        for (int c = 0; c < 3; c++)
            out[c] = static_cast<float>(sums[static_cast<size_t>(x) * 3 + c] * scale);
        out[3] = clipped[x] ? 1.0f : 0.0f;
    }
}

// The camera picture binned fx x fy: mean R, G, B (1 = white), then 1 where a site of the bin
// may be clipped. The one pass over the whole decode, on every core.
Plane bin_camera(const LinearRgbView& camera, int fx, int fy) {
    Plane out(camera.width / fx, camera.height / fy, 4);
    const double scale = 1.0 / (double(camera.white_level) * fx * fy);
    const unsigned clip = static_cast<unsigned>(kCameraClip * camera.white_level);
    const bool small_bins = int64_t{fx} * fy <= 65536;
    parallel_for(0, out.height, 4, [&](int first, int last) {
        std::vector<uint32_t> sums32(small_bins ? static_cast<size_t>(out.width) * 3 : 0);
        std::vector<uint64_t> sums64(small_bins ? 0 : static_cast<size_t>(out.width) * 3);
        std::vector<uint32_t> clipped(out.width);
        for (int y = first; y < last; y++) {
            if (small_bins)
                bin_row(camera, y, fx, fy, clip, scale, sums32, clipped, out.row(y));
            else
                bin_row(camera, y, fx, fy, clip, scale, sums64, clipped, out.row(y));
        }
    });
    return out;
}

Plane luminance(const Plane& rgb, bool display) {
    Plane out(rgb.width, rgb.height, 1);
    float decode[256];
    for (int v = 0; v < 256; v++) decode[v] = static_cast<float>(srgb_decode(v / 255.0));
    auto linear = [&](float v) {
        return display ? decode[std::clamp(static_cast<int>(v * 255 + 0.5f), 0, 255)] : v;
    };
    for (size_t i = 0; i < out.values.size(); i++) {
        const float* p = &rgb.values[i * rgb.channels];
        out.values[i] =
            display ? 0.2126f * linear(p[0]) + 0.7152f * linear(p[1]) + 0.0722f * linear(p[2])
                    : (p[0] + 2 * p[1] + p[2]) / 4;
    }
    return out;
}

void take_log(Plane& plane) {
    for (float& v : plane.values) v = std::log(std::max(v, static_cast<float>(kLogFloor)));
}

double spread(const Plane& plane) {
    double sum = 0, squares = 0;
    for (float v : plane.values) sum += v, squares += double(v) * v;
    const double n = static_cast<double>(plane.values.size());
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

// ---- Placement ----

// Where preview cell (a, b) of a w x h area falls on the camera grid.
void grid_cell(const Orientation& o, int w, int h, int a, int b, int& gx, int& gy) {
    if (o.mirror_x) a = w - 1 - a;
    if (o.mirror_y) b = h - 1 - b;
    gx = o.transposed ? b : a;
    gy = o.transposed ? a : b;
}

double correlation(const Plane& preview, const Plane& grid, const Orientation& o) {
    double sp = 0, sg = 0, spp = 0, sgg = 0, spg = 0;
    for (int b = 0; b < preview.height; b++)
        for (int a = 0; a < preview.width; a++) {
            int gx, gy;
            grid_cell(o, preview.width, preview.height, a, b, gx, gy);
            const double p = *preview.at(a, b), g = *grid.at(gx, gy);
            sp += p, sg += g, spp += p * p, sgg += g * g, spg += p * g;
        }
    const double n = double(preview.width) * preview.height;
    const double vp = spp - sp * sp / n, vg = sgg - sg * sg / n;
    if (vp <= 0 || vg <= 0) return 0;
    return (spg - sp * sg / n) / std::sqrt(vp * vg);
}

// The centred part of a camera picture (w x h pixels of aspect pixel_aspect) with the shape of
// a grid_w x grid_h area of square pixels; none when the shapes differ too much.
std::optional<Rect> first_guess(double w, double h, double pixel_aspect, double grid_w,
                                double grid_h) {
    const double camera_aspect = w * pixel_aspect / h, grid_aspect = grid_w / grid_h;
    if (std::abs(std::log(camera_aspect / grid_aspect)) > kAspectTolerance) return std::nullopt;
    double rw = w, rh = h;
    if (camera_aspect > grid_aspect)
        rw = h * grid_aspect / pixel_aspect;
    else
        rh = w * pixel_aspect / grid_aspect;
    return Rect{(w - rw) / 2, (h - rh) / 2, (w + rw) / 2, (h + rh) / 2};
}

struct Area {
    int left, top, width, height;  // in working pixels
};

struct Placement {
    Area area{};
    Orientation orientation{};
    Rect camera;  // in camera pixels
    double correlation = -2;
};

// Rows (or columns) from one side that match the outermost one's first pixel: a letterbox bar.
int bar_extent(const Rgb8View& p, bool rows, bool from_end) {
    const int lines = rows ? p.height : p.width, length = rows ? p.width : p.height;
    auto pixel = [&](int line, int i) {
        const int l = from_end ? lines - 1 - line : line;
        const int x = rows ? i : l, y = rows ? l : i;
        return p.rgb + (static_cast<size_t>(y) * p.width + x) * 3;
    };
    const uint8_t* corner = pixel(0, 0);
    for (int n = 0; n < lines / 4; n++)
        for (int i = 0; i < length; i++)
            for (int c = 0; c < 3; c++)
                if (std::abs(pixel(n, i)[c] - corner[c]) > kBarTolerance) return n;
    return lines / 4;
}

// Opposite bars of similar size, else none.
void letterbox_pair(int& near, int& far) {
    if (std::min(near, far) * 2 < std::max(near, far) || !near) near = far = 0;
}

// The whole preview and, when it is letterboxed, the picture inside the bars, in working
// pixels. The bars' inner edge is trimmed too: compression rings there.
std::vector<Area> candidate_areas(const Rgb8View& preview, double scale, int width, int height) {
    std::vector<Area> areas = {{0, 0, width, height}};
    int top = bar_extent(preview, true, false), bottom = bar_extent(preview, true, true);
    int left = bar_extent(preview, false, false), right = bar_extent(preview, false, true);
    letterbox_pair(top, bottom);
    letterbox_pair(left, right);
    if (!top && !left) return areas;
    const int trim = std::max(2, std::max(preview.width, preview.height) / 256);
    auto inner = [&](int bar) { return bar ? bar + trim : 0; };
    const int x0 = static_cast<int>(std::ceil(inner(left) * scale));
    const int y0 = static_cast<int>(std::ceil(inner(top) * scale));
    const int x1 = static_cast<int>((preview.width - inner(right)) * scale);
    const int y1 = static_cast<int>((preview.height - inner(bottom)) * scale);
    if (x1 - x0 >= 16 && y1 - y0 >= 16) areas.push_back({x0, y0, x1 - x0, y1 - y0});
    return areas;
}

void size_for(int width, int height, int side, int& w, int& h) {
    const double s = std::min(1.0, double(side) / std::max(width, height));
    w = std::max(1, static_cast<int>(std::lround(width * s)));
    h = std::max(1, static_cast<int>(std::lround(height * s)));
}

Rect area_rect(const Area& a) {
    return {double(a.left), double(a.top), double(a.left + a.width), double(a.top + a.height)};
}

// The preview's log luminance over an area at a reduced size.
Plane preview_log(const Plane& lum, const Area& area, int w, int h) {
    Plane out = resample(lum, area_rect(area), w, h);
    take_log(out);
    return out;
}

// The camera's log luminance over a rect (camera pixels) on a grid of the given shape.
Plane camera_log(const Plane& lum, double fx, double fy, const Rect& rect, int w, int h) {
    Plane out = resample(lum, rect.scaled(1 / fx, 1 / fy), w, h);
    take_log(out);
    return out;
}

struct Pictures {
    Plane working;      // the preview at working size, 6 channels
    Plane working_lum;  // its linear luminance
    double scale = 1;   // working pixels per preview pixel
    Plane camera;       // the binned camera picture, 4 channels
    Plane camera_lum;
    int fx = 1, fy = 1;
    double camera_w = 0, camera_h = 0;  // the camera pixels the bins cover
    double pixel_aspect = 1;
};

// Grid shape on the camera side for an area under an orientation.
void grid_shape(const Orientation& o, int w, int h, int& gw, int& gh) {
    gw = o.transposed ? h : w;
    gh = o.transposed ? w : h;
}

// Best of the 8 orientations of every candidate area whose shape fits, at the coarse size.
Placement coarse_placement(const Pictures& pic, const std::vector<Area>& areas, bool& any_shape,
                           bool& flat) {
    Placement best;
    any_shape = false;
    flat = true;
    for (const Area& area : areas) {
        int cw, ch;
        size_for(area.width, area.height, kCoarseSide, cw, ch);
        const Plane preview = preview_log(pic.working_lum, area, cw, ch);
        if (spread(preview) < kFlatPicture) continue;
        flat = false;
        for (bool transposed : {false, true}) {
            int gw, gh, aw, ah;
            grid_shape({transposed, false, false}, cw, ch, gw, gh);
            grid_shape({transposed, false, false}, area.width, area.height, aw, ah);
            const auto rect = first_guess(pic.camera_w, pic.camera_h, pic.pixel_aspect, aw, ah);
            if (!rect) continue;
            any_shape = true;
            const Plane grid = camera_log(pic.camera_lum, pic.fx, pic.fy, *rect, gw, gh);
            for (const Orientation& o : kOrientations) {
                if (o.transposed != transposed) continue;
                const double r = correlation(preview, grid, o);
                if (r > best.correlation) best = {area, o, *rect, r};
            }
        }
    }
    return best;
}

// Shifts and scales the rect along each axis, a step at a time, while the correlation rises: the
// preview may show a little less than the decode, or be off centre. Coarse to fine, so that
// texture finer than a cell cannot hold the search in a false peak.
double refine_at(const Pictures& pic, Placement& placement, int side, const Rect& start) {
    const Area& area = placement.area;
    int pw, ph, gw, gh, lw, lh;
    size_for(area.width, area.height, side, pw, ph);
    grid_shape(placement.orientation, pw, ph, gw, gh);
    const Plane preview = preview_log(pic.working_lum, area, pw, ph);
    size_for(pic.camera_lum.width, pic.camera_lum.height, 2 * side, lw, lh);
    // Averaging logs rather than taking the log of averages only differs at edges; it spares a
    // log per cell and evaluation.
    Plane lum =
        resample(pic.camera_lum,
                 {0, 0, double(pic.camera_lum.width), double(pic.camera_lum.height)}, lw, lh);
    take_log(lum);
    const double fx = pic.camera_w / lw, fy = pic.camera_h / lh;
    auto score = [&](const Rect& r) {
        return correlation(preview, resample(lum, r.scaled(1 / fx, 1 / fy), gw, gh),
                           placement.orientation);
    };
    auto fits = [&](const Rect& r) {
        return r.x0 >= 0 && r.y0 >= 0 && r.x1 <= pic.camera_w && r.y1 <= pic.camera_h &&
               r.width() >= kMinCoverage * start.width() &&
               r.height() >= kMinCoverage * start.height();
    };
    // Per axis a shift and a growth, in cells of this size: wide at the coarsest, then polish.
    const double cell[2] = {placement.camera.width() / gw, placement.camera.height() / gh};
    double best = score(placement.camera), step = side == kCoarseSide ? 1.5 : 0.5;
    for (int evaluations = 0; step > 0.1 && evaluations < 60;) {
        bool moved = false;
        for (int move = 0; move < 4 && !moved; move++)
            for (double sign : {1.0, -1.0}) {
                Rect r = placement.camera;
                const int axis = move % 2;
                const double d = sign * step * cell[axis];
                double& low = axis ? r.y0 : r.x0;
                double& high = axis ? r.y1 : r.x1;
                low += move < 2 ? d : -d, high += d;
                if (!fits(r)) continue;
                const double s = score(r);
                evaluations++;
                if (s > best) {
                    best = s, placement.camera = r, moved = true;
                    break;
                }
            }
        if (!moved) step /= 2;
    }
    return best;
}

void refine_placement(const Pictures& pic, Placement& placement) {
    const Rect start = placement.camera;
    for (int side = kCoarseSide; side <= kRefineSide; side *= 2)
        placement.correlation = refine_at(pic, placement, side, start);
}

// ---- Samples ----

struct Sample {
    float camera[3];
    float preview[3];  // display values
    unsigned mask;     // preview channels not clipped
    float weight = 1;
};

struct BlockSums {
    double preview[3] = {}, preview_sq[3] = {}, preview_clip[3] = {};
    double camera[3] = {}, camera_sq[3] = {}, camera_clip = 0;

    void add(const float* p, const float* g) {
        for (int c = 0; c < 3; c++) {
            preview[c] += p[c], preview_sq[c] += double(p[c]) * p[c];
            preview_clip[c] += p[3 + c];
            camera[c] += g[c], camera_sq[c] += double(g[c]) * g[c];
        }
        camera_clip += g[3];
    }
};

double block_spread(double sum, double squares, double n) {
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

// A block that says something about the rendering: smooth in both pictures, clear of black and
// of clipping in the camera picture, and some preview channel clear of clipping.
bool block_sample(const BlockSums& s, double n, Sample& out) {
    if (s.camera_clip > 0) return false;
    double level = 0, brightest = 0, shown = 0;
    for (int c = 0; c < 3; c++) {
        out.camera[c] = static_cast<float>(s.camera[c] / n);
        out.preview[c] = static_cast<float>(s.preview[c] / n);
        level += out.camera[c] / 3;
        brightest = std::max<double>(brightest, out.camera[c]);
        shown = std::max<double>(shown, out.preview[c]);
    }
    if (brightest < 0.002 || shown < 10.0 / 255) return false;
    out.mask = 0;
    for (int c = 0; c < 3; c++) {
        if (block_spread(s.preview[c], s.preview_sq[c], n) > kPreviewNoise) return false;
        if (block_spread(s.camera[c], s.camera_sq[c], n) > kCameraNoise * level + 0.0005)
            return false;
        if (s.preview_clip[c] == 0) out.mask |= 1u << c;
    }
    return out.mask != 0;
}

std::vector<Sample> collect_samples(const Pictures& pic, const Placement& placement,
                                    const Plane& grid) {
    const Area& area = placement.area;
    const double pixels = double(area.width) * area.height;
    const int block = std::clamp(static_cast<int>(std::ceil(std::sqrt(pixels / kBlocks))), 2, 8);
    const int across = area.width / block, down = area.height / block;
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(across) * down);
    for (int by = 1; by + 1 < down; by++)
        for (int bx = 1; bx + 1 < across; bx++) {
            BlockSums sums;
            for (int b = by * block; b < (by + 1) * block; b++)
                for (int a = bx * block; a < (bx + 1) * block; a++) {
                    int gx, gy;
                    grid_cell(placement.orientation, area.width, area.height, a, b, gx, gy);
                    sums.add(pic.working.at(area.left + a, area.top + b), grid.at(gx, gy));
                }
            Sample sample;
            if (block_sample(sums, double(block) * block, sample)) samples.push_back(sample);
        }
    return samples;
}

// Spread of CIELab a*b* about their median: near zero for a monochrome picture.
double chroma_spread(const std::vector<Sample>& samples, bool camera_side, double exposure) {
    std::vector<double> a, b;
    std::vector<Lab> labs;
    const size_t stride = samples.size() / kSpreadSamples + 1;
    for (size_t i = 0; i < samples.size(); i += stride) {
        const Sample& s = samples[i];
        double rgb[3];
        for (int c = 0; c < 3; c++)
            rgb[c] = camera_side ? std::min(1.0, s.camera[c] * exposure) : s.preview[c];
        const Lab lab = camera_side ? lab_from_linear(rgb) : lab_from_display(rgb);
        labs.push_back(lab);
        a.push_back(lab.a);
        b.push_back(lab.b);
    }
    const double ma = median_of(a), mb = median_of(b);
    std::vector<double> distance;
    for (const Lab& lab : labs) distance.push_back(std::hypot(lab.a - ma, lab.b - mb));
    return percentile_of(distance, 0.9);
}

// ---- The tone curve ----

// Non-decreasing through knots at rising x, straight to (0, 0) below the first and bending
// monotonically up to (1, 1) above the last: past the data the camera's roll-off is unknown.
class ToneCurve {
public:
    std::vector<double> x, y;

    // Sets the bend above the data and the table every later reading uses.
    void finish() {
        const size_t n = x.size(), m = n > 2 ? n - 3 : 0;
        slope_ = n > 1 && x[n - 1] > x[m] ? (y[n - 1] - y[m]) / (x[n - 1] - x[m]) : y[0] / x[0];
        slope_ = std::max(0.0, slope_);
        for (int i = 0; i <= kSteps; i++)
            table_[i] = exact(std::exp2(kOctaves * (double(i) / kSteps - 1)));
    }

    double operator()(double v) const {
        if (v <= 0) return 0;
        if (v >= 1) return exact(v);
        const double u = (std::log2(v) + kOctaves) * (kSteps / kOctaves);
        if (u <= 0) return table_[0] * v * std::exp2(kOctaves);
        const int i = std::min(static_cast<int>(u), kSteps - 1);
        return table_[i] + (u - i) * (table_[i + 1] - table_[i]);
    }

    double slope(double v) const {
        v = std::max(v, 1e-5);
        const double h = 0.05;
        return std::min(kMaxSlope, ((*this)(v * (1 + h)) - (*this)(v * (1 - h))) / (2 * h * v));
    }

private:
    static constexpr int kSteps = 128 * kOctaves;  // log-spaced, from 2^-kOctaves to 1
    double slope_ = 1;
    std::array<double, kSteps + 1> table_ = {};

    double exact(double v) const {
        if (v <= 0) return 0;
        if (v <= x[0]) return y[0] * v / x[0];
        if (v >= x.back()) return top(v);
        const size_t k = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), v) - x.begin());
        const double t = std::log(v / x[k - 1]) / std::log(x[k] / x[k - 1]);
        return y[k - 1] + t * (y[k] - y[k - 1]);
    }

    double top(double v) const {
        const double xn = x.back(), yn = std::min(1.0, y.back());
        if (xn >= 1 || yn >= 1 || v >= 1) return v >= 1 && xn < 1 ? 1 : yn;
        const double u = (v - xn) / (1 - xn), d = slope_ * (1 - xn) / (1 - yn);
        const double h = d >= 1 ? 1 - std::pow(1 - u, d) : d * u + (1 - d) * u * u;
        return yn + (1 - yn) * h;
    }
};

// The curve's inverse from a dense table, for the matrix targets.
class InverseCurve {
public:
    // Walks the curve once on a log grid of x, filling a table that is uniform in y.
    explicit InverseCurve(const ToneCurve& f) {
        std::vector<double> x(kSteps + 1), y(kSteps + 1);
        for (int i = 0; i <= kSteps; i++) {
            x[i] = std::exp2(-16.0 * (kSteps - i) / kSteps);
            y[i] = f(x[i]);
        }
        int k = 0;
        for (int j = 0; j <= kEntries; j++) {
            const double target = double(j) / kEntries;
            while (k < kSteps && y[k] < target) k++;
            if (k == 0) {
                table_[j] = y[0] > 0 ? x[0] * target / y[0] : x[0];
            } else if (y[k] < target) {
                table_[j] = 1;
            } else {
                const double span = y[k] - y[k - 1];
                const double t = span > 0 ? (target - y[k - 1]) / span : 0;
                table_[j] = x[k - 1] + t * (x[k] - x[k - 1]);
            }
        }
    }

    double operator()(double v) const {
        if (!(v > 0)) return 0;
        const double u = std::min(v, 1.0) * kEntries;
        const int j = std::min(static_cast<int>(u), kEntries - 1);
        return table_[j] + (u - j) * (table_[j + 1] - table_[j]);
    }

private:
    static constexpr int kSteps = 1024, kEntries = 4096;
    std::array<double, kEntries + 1> table_ = {};
};

ToneCurve initial_curve(const std::vector<Sample>& samples) {
    std::vector<double> shown, seen;
    for (const Sample& s : samples) {
        double rgb[3] = {srgb_decode(s.preview[0]), srgb_decode(s.preview[1]),
                         srgb_decode(s.preview[2])};
        shown.push_back(0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]);
        seen.push_back((s.camera[0] + 2 * s.camera[1] + s.camera[2]) / 4);
    }
    const double exposure = median_of(shown) / std::max(1e-6, median_of(seen));
    ToneCurve curve;
    for (int i = 0; i <= 64; i++) {
        const double v = std::pow(2.0, -kOctaves * (64 - i) / 64.0);
        curve.x.push_back(v);
        curve.y.push_back(srgb_encode(std::min(1.0, exposure * v)));
    }
    curve.finish();
    return curve;
}

// Pool-adjacent-violators: the weighted non-decreasing sequence nearest to y.
void make_monotone(std::vector<double>& y, const std::vector<double>& w) {
    struct Pool {
        double value, weight;
        size_t count;
    };
    std::vector<Pool> pools;
    for (size_t i = 0; i < y.size(); i++) {
        pools.push_back({y[i], w[i], 1});
        while (pools.size() > 1 && pools[pools.size() - 2].value >= pools.back().value) {
            Pool top = pools.back();
            pools.pop_back();
            Pool& below = pools.back();
            const double weight = below.weight + top.weight;
            below.value = (below.value * below.weight + top.value * top.weight) / weight;
            below.weight = weight;
            below.count += top.count;
        }
    }
    size_t i = 0;
    for (const Pool& p : pools)
        for (size_t k = 0; k < p.count; k++) y[i++] = p.value;
}

double matrix_output(const double m[3][3], const float c[3], int row) {
    return m[row][0] * c[0] + m[row][1] * c[1] + m[row][2] * c[2];
}

// The monotone curve through the preview values against the matrix outputs of all channels,
// binned on a log scale, made monotone, then smoothed (a positive kernel keeps it monotone).
bool fit_curve(const std::vector<Sample>& samples, const double m[3][3], ToneCurve& curve) {
    constexpr int kBins = kBinsPerOctave * kOctaves;
    std::vector<double> weight(kBins), wx(kBins), wy(kBins);
    for (const Sample& s : samples)
        for (int r = 0; r < 3; r++) {
            if (!(s.mask >> r & 1) || s.weight <= 0) continue;
            const double x = matrix_output(m, s.camera, r);
            if (!(x > 0) || x > 1) continue;
            const int bin = std::clamp(static_cast<int>((std::log2(x) + kOctaves) * kBinsPerOctave),
                                       0, kBins - 1);
            weight[bin] += s.weight, wx[bin] += s.weight * x, wy[bin] += s.weight * s.preview[r];
        }
    std::vector<double> x, y, w;
    for (int b = 0; b < kBins; b++)
        if (weight[b] > 1e-9)
            x.push_back(wx[b] / weight[b]), y.push_back(wy[b] / weight[b]), w.push_back(weight[b]);
    if (x.size() < 4) return false;
    make_monotone(y, w);
    for (int pass = 0; pass < 2; pass++) {
        std::vector<double> smooth(y.size());
        for (size_t i = 0; i < y.size(); i++) {
            const size_t lo = i ? i - 1 : i, hi = i + 1 < y.size() ? i + 1 : i;
            smooth[i] = (y[lo] + 2 * y[i] + y[hi]) / 4;
        }
        y = smooth;
    }
    for (double& v : y) v = std::clamp(v, 0.0, 1.0);
    curve.x = std::move(x);
    curve.y = std::move(y);
    curve.finish();
    return true;
}

// ---- The matrix ----

// Solves the n x n system a z = b (n <= 3) by elimination with pivot search.
bool solve(double a[3][3], double b[3], int n, double z[3]) {
    double scale = 0;
    for (int i = 0; i < n; i++) scale = std::max(scale, std::abs(a[i][i]));
    if (!(scale > 0)) return false;
    for (int col = 0; col < n; col++) {
        int pivot = col;
        for (int r = col + 1; r < n; r++)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
        if (std::abs(a[pivot][col]) < 1e-10 * scale) return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = 0; r < n; r++) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < n; c++) a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    for (int i = 0; i < n; i++) z[i] = b[i] / a[i][i];
    return true;
}

// Weighted least squares of the linear targets (the curve's inverse of the preview), each
// residual weighted by the curve's slope there, as the error shows on the display. Rows sum to
// 1 unless free.
bool fit_matrix(const std::vector<Sample>& samples, const ToneCurve& curve, bool free,
                double m[3][3]) {
    const InverseCurve inverse(curve);
    const int n = free ? 3 : 2;
    for (int r = 0; r < 3; r++) {
        double a[3][3] = {}, b[3] = {}, z[3];
        for (const Sample& s : samples) {
            if (!(s.mask >> r & 1) || s.weight <= 0) continue;
            const double t = inverse(s.preview[r]), slope = curve.slope(t);
            const double w = s.weight * slope * slope;
            double v[3] = {s.camera[0], s.camera[1], s.camera[2]}, target = t;
            if (!free) v[0] -= s.camera[2], v[1] -= s.camera[2], target -= s.camera[2];
            for (int i = 0; i < n; i++) {
                for (int j = 0; j < n; j++) a[i][j] += w * v[i] * v[j];
                b[i] += w * v[i] * target;
            }
        }
        if (!solve(a, b, n, z)) return false;
        m[r][0] = z[0], m[r][1] = z[1], m[r][2] = free ? z[2] : 1 - z[0] - z[1];
    }
    return true;
}

double determinant(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The camera colour the free matrix makes neutral: balancing by its reciprocal and folding it
// into the matrix leaves rows that sum to 1.
bool factor_white(double m[3][3], std::vector<Sample>& samples, double multipliers[3]) {
    double a[3][3], one[3] = {1, 1, 1}, neutral[3];
    std::copy(&m[0][0], &m[0][0] + 9, &a[0][0]);
    if (!solve(a, one, 3, neutral)) return false;
    for (double v : neutral)
        if (!(v > 0)) return false;
    for (int c = 0; c < 3; c++) {
        const double gain = neutral[1] / neutral[c];
        multipliers[c] *= gain;
        for (Sample& s : samples) s.camera[c] = static_cast<float>(s.camera[c] * gain);
        for (int r = 0; r < 3; r++) m[r][c] *= neutral[c];
    }
    return true;
}

// Display error of every sample; Huber weights first, then Tukey's biweight, which drops the
// blocks a local edit or a misplacement moved far off.
void reweight(std::vector<Sample>& samples, const double m[3][3], const ToneCurve& curve,
              bool tukey) {
    std::vector<double> errors;
    errors.reserve(samples.size());
    for (const Sample& s : samples) {
        double sum = 0;
        int count = 0;
        for (int r = 0; r < 3; r++)
            if (s.mask >> r & 1) {
                const double e = curve(matrix_output(m, s.camera, r)) - s.preview[r];
                sum += e * e, count++;
            }
        errors.push_back(std::sqrt(sum / count));
    }
    std::vector<double> sorted = errors;
    const double sigma = std::max(0.5 / 255, 1.4826 * median_of(sorted));
    for (size_t i = 0; i < samples.size(); i++) {
        const double e = errors[i];
        if (tukey) {
            const double u = e / (4.685 * sigma);
            samples[i].weight = static_cast<float>(u < 1 ? (1 - u * u) * (1 - u * u) : 0);
        } else {
            samples[i].weight =
                static_cast<float>(std::min(1.0, 1.345 * sigma / std::max(e, 1e-12)));
        }
    }
}

void fill_table(const ToneCurve& curve, CameraRendering& out) {
    float last = 0;
    for (int i = 0; i < kRenderingCurveSize; i++) {
        const float v =
            i ? static_cast<float>(std::clamp(curve(i / double(kRenderingCurveSize - 1)), 0.0, 1.0))
              : 0.0f;
        last = std::max(last, v);
        out.curve[i] = last;
    }
}

double render_channel(const CameraRendering& r, const float in[3], int row) {
    const double v = r.matrix[row][0] * in[0] + r.matrix[row][1] * in[1] + r.matrix[row][2] * in[2];
    const double x = (v > 0 ? std::min(v, 1.0) : 0.0) * (kRenderingCurveSize - 1);  // NaN: black
    const int i = std::min(static_cast<int>(x), kRenderingCurveSize - 2);
    return r.curve[i] + (x - i) * (r.curve[i + 1] - r.curve[i]);
}

double mean_delta_e(const CameraRendering& r, const std::vector<Sample>& samples) {
    double total = 0;
    for (const Sample& s : samples) {
        double shown[3], rendered[3];
        for (int c = 0; c < 3; c++)
            shown[c] = s.preview[c], rendered[c] = render_channel(r, s.camera, c);
        total += delta_e(lab_from_display(shown), lab_from_display(rendered));
    }
    return total / samples.size();
}

// ---- The whole fit ----

FitResult refuse(FitRefusal why, std::string reason) {
    FitResult result;
    result.refusal = why;
    result.reason = std::move(reason);
    return result;
}

const char* bad_view(const LinearRgbView& camera, const Rgb8View& preview) {
    if (!camera.samples || camera.width < 1 || camera.height < 1)
        return "the camera picture is empty";
    if (camera.channels < 3 || camera.channels > 16) return "the camera picture has no RGB pixels";
    if (camera.white_level < 16 || camera.white_level > 65535)
        return "the camera white level is out of range";
    if (!(camera.pixel_aspect >= 0.1 && camera.pixel_aspect <= 10))
        return "the camera pixel aspect is out of range";
    if (!preview.rgb || preview.width < 1 || preview.height < 1) return "the preview is empty";
    return nullptr;
}

Pictures working_pictures(const LinearRgbView& camera, const Rgb8View& preview) {
    Pictures pic;
    int ww, wh;
    size_for(preview.width, preview.height, kWorkingSide, ww, wh);
    pic.scale = double(ww) / preview.width;
    pic.working = resample(
        preview.width, preview.height, 6, [&](int y, float* out) { preview_row(preview, y, out); },
        {0, 0, double(preview.width), double(preview.height)}, ww, wh);
    pic.working_lum = luminance(pic.working, true);
    // Bins about as large as a working pixel along the picture's long side, whichever way the
    // preview is turned; a non-square pixel counts for its physical size.
    const double density =
        std::max(camera.width * camera.pixel_aspect, double(camera.height)) / std::max(ww, wh);
    pic.fx = std::clamp(static_cast<int>(density / camera.pixel_aspect), 1, camera.width);
    pic.fy = std::clamp(static_cast<int>(density), 1, camera.height);
    pic.camera = bin_camera(camera, pic.fx, pic.fy);
    pic.camera_lum = luminance(pic.camera, false);
    pic.camera_w = double(pic.camera.width) * pic.fx;
    pic.camera_h = double(pic.camera.height) * pic.fy;
    pic.pixel_aspect = camera.pixel_aspect;
    return pic;
}

PreviewPlacement report_placement(const Placement& p, double scale) {
    PreviewPlacement out;
    out.left = static_cast<int>(std::lround(p.area.left / scale));
    out.top = static_cast<int>(std::lround(p.area.top / scale));
    out.width = static_cast<int>(std::lround(p.area.width / scale));
    out.height = static_cast<int>(std::lround(p.area.height / scale));
    out.transposed = p.orientation.transposed;
    out.mirror_x = p.orientation.mirror_x;
    out.mirror_y = p.orientation.mirror_y;
    out.camera_rect[0] = p.camera.x0, out.camera_rect[1] = p.camera.y0;
    out.camera_rect[2] = p.camera.x1, out.camera_rect[3] = p.camera.y1;
    out.correlation = p.correlation;
    return out;
}

bool sane_matrix(const double m[3][3]) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            if (!(std::abs(m[r][c]) <= kMaxCoefficient)) return false;
    return determinant(m) > 0;
}

// Alternates the matrix for the curve and the curve for the matrix, reweighting between.
bool fit_model(std::vector<Sample>& samples, bool find_white, CameraRendering& out,
               ToneCurve& curve) {
    curve = initial_curve(samples);
    for (int it = 0; it < kIterations; it++) {
        const bool free = find_white && it < kWhiteIterations;
        double previous[3][3];
        std::copy(&out.matrix[0][0], &out.matrix[0][0] + 9, &previous[0][0]);
        if (!fit_matrix(samples, curve, free, out.matrix)) return false;
        if (it >= kHuberIterations && !free)
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++)
                    out.matrix[i][j] =
                        previous[i][j] + kOverRelaxation * (out.matrix[i][j] - previous[i][j]);
        if (free && it == kWhiteIterations - 1 &&
            !factor_white(out.matrix, samples, out.multipliers))
            return false;
        if (!fit_curve(samples, out.matrix, curve)) return false;
        reweight(samples, out.matrix, curve, it >= kHuberIterations);
    }
    return true;
}

}  // namespace

FitResult fit_camera_rendering(const LinearRgbView& camera, const Rgb8View& preview,
                               bool find_white) {
    if (const char* bad = bad_view(camera, preview)) return refuse(FitRefusal::bad_input, bad);
    if (std::max(preview.width, preview.height) < kMinPreviewSide)
        return refuse(FitRefusal::preview_too_small, "the preview is " +
                                                         std::to_string(preview.width) + " x " +
                                                         std::to_string(preview.height));
    const Pictures pic = working_pictures(camera, preview);
    const std::vector<Area> areas =
        candidate_areas(preview, pic.scale, pic.working.width, pic.working.height);
    bool any_shape = false, flat = false;
    Placement placement = coarse_placement(pic, areas, any_shape, flat);
    if (flat) return refuse(FitRefusal::too_few_pixels, "the preview shows no picture");
    if (!any_shape)
        return refuse(FitRefusal::other_frame, "the preview's shape is not the camera picture's");
    if (placement.correlation < kMinCorrelation)
        return refuse(FitRefusal::other_frame, "the preview does not show the camera picture");
    refine_placement(pic, placement);

    int gw, gh;
    grid_shape(placement.orientation, placement.area.width, placement.area.height, gw, gh);
    const Plane grid =
        resample(pic.camera, placement.camera.scaled(1.0 / pic.fx, 1.0 / pic.fy), gw, gh);
    std::vector<Sample> samples = collect_samples(pic, placement, grid);
    if (static_cast<int>(samples.size()) < kMinBlocks)
        return refuse(FitRefusal::too_few_pixels,
                      "only " + std::to_string(samples.size()) + " smooth, unclipped blocks");

    std::vector<double> levels;
    for (const Sample& s : samples) levels.push_back(s.camera[1]);
    const double exposure = 0.18 / std::max(1e-6, median_of(levels));
    if (chroma_spread(samples, false, 1) < kMonochromeSpread &&
        chroma_spread(samples, true, exposure) > kColourSpread)
        return refuse(FitRefusal::monochrome, "the preview has no colour");

    CameraRendering rendering;
    ToneCurve curve;
    if (!fit_model(samples, find_white, rendering, curve))
        return refuse(FitRefusal::does_not_explain, "the scene does not determine the colours");
    if (!sane_matrix(rendering.matrix))
        return refuse(FitRefusal::does_not_explain, "the fitted matrix is implausible");
    fill_table(curve, rendering);
    rendering.mean_delta_e = mean_delta_e(rendering, samples);
    rendering.samples = static_cast<int>(samples.size());
    rendering.placement = report_placement(placement, pic.scale);
    if (!(rendering.mean_delta_e <= kMaxDeltaE)) {
        char text[80];
        std::snprintf(text, sizeof text, "the fit is off by %.1f (mean CIELab difference)",
                      rendering.mean_delta_e);
        return refuse(FitRefusal::does_not_explain, text);
    }
    FitResult result;
    result.rendering = rendering;
    return result;
}

void render_pixel(const CameraRendering& rendering, const float in[3], uint16_t out[3]) {
    for (int c = 0; c < 3; c++)
        out[c] = static_cast<uint16_t>(std::lround(render_channel(rendering, in, c) * 65535));
}

}  // namespace pelraw
