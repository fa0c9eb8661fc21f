#include "engine/raw/colour/rendering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/raw/colour/color_matrix.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

// Derived here, from no camera's data: three channels modelled as typical colour-filter dyes
// on silicon behind an infrared cut filter (red: a Gaussian peaking at 600 nm, widths 30 nm
// below and 40 nm above the peak; green: 535 nm, 45 nm; blue: 460 nm, 32 nm below and 38 nm
// above; each times 1 / (1 + exp((wavelength - 650 nm) / 10 nm)) for the filter), sampled
// every 5 nm from 380 to 780 nm, fitted by least squares as a linear map of the CIE 1931
// colour matching functions (their multi-lobe Gaussian approximation by Wyman, Sloan and
// Shirley, 2013), and scaled so that D65 white gives 1 in its largest channel. The colour
// tests derive it again from the same model.
const double kGenericCameraFromXyz[3][3] = {
    {0.9551, -0.1086, -0.1665},
    {-0.4692, 1.2331, 0.1955},
    {-0.2245, 0.2815, 0.6214},
};

namespace {

constexpr int kMaxColours = 4;
constexpr double kD50[3] = {0.964220, 1, 0.825210};
constexpr double kD50x = 0.3457, kD50y = 0.3585;  // where the search for a white starts
constexpr int kWhiteIterations = 100;             // the search halves its error about every step
constexpr double kWhiteConverged = 1e-12;

// A matrix of at most 4 x 4.
struct Matrix {
    int rows = 0, cols = 0;
    double v[4][4] = {};
};

Matrix identity(int n) {
    Matrix m{n, n};
    for (int i = 0; i < n; i++) m.v[i][i] = 1;
    return m;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{a.rows, b.cols};
    for (int i = 0; i < a.rows; i++)
        for (int j = 0; j < b.cols; j++)
            for (int k = 0; k < a.cols; k++) m.v[i][j] += a.v[i][k] * b.v[k][j];
    return m;
}

Matrix blend(const Matrix& a, const Matrix& b, double weight) {
    Matrix m{a.rows, a.cols};
    for (int i = 0; i < a.rows; i++)
        for (int j = 0; j < a.cols; j++) m.v[i][j] = weight * a.v[i][j] + (1 - weight) * b.v[i][j];
    return m;
}

Matrix diagonal(const double* values, int n) {
    Matrix m{n, n};
    for (int i = 0; i < n; i++) m.v[i][i] = values[i];
    return m;
}

Matrix transposed(const Matrix& a) {
    Matrix m{a.cols, a.rows};
    for (int i = 0; i < a.rows; i++)
        for (int j = 0; j < a.cols; j++) m.v[j][i] = a.v[i][j];
    return m;
}

// Gauss-Jordan with partial pivoting; false for a (numerically) singular matrix.
bool invert(const Matrix& a, Matrix& out) {
    const int n = a.rows;
    double work[4][8] = {};
    double scale = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            work[i][j] = a.v[i][j];
            scale = std::max(scale, std::fabs(a.v[i][j]));
        }
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    for (int i = 0; i < n; i++) work[i][n + i] = 1;
    for (int col = 0; col < n; col++) {
        int pivot = col;
        for (int r = col + 1; r < n; r++)
            if (std::fabs(work[r][col]) > std::fabs(work[pivot][col])) pivot = r;
        if (std::fabs(work[pivot][col]) <= scale * 1e-12) return false;
        std::swap(work[pivot], work[col]);
        const double p = work[col][col];
        for (int j = 0; j < 2 * n; j++) work[col][j] /= p;
        for (int r = 0; r < n; r++) {
            if (r == col) continue;
            const double f = work[r][col];
            for (int j = 0; j < 2 * n; j++) work[r][j] -= f * work[col][j];
        }
    }
    out = Matrix{n, n};
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) out.v[i][j] = work[i][n + j];
    return true;
}

// The left inverse of an n x 3 matrix (n >= 3): (At A)^-1 At, the inverse itself for n = 3.
bool left_inverse(const Matrix& a, Matrix& out) {
    if (a.rows == a.cols) return invert(a, out);
    Matrix normal;
    if (!invert(multiply(transposed(a), a), normal)) return false;
    out = multiply(normal, transposed(a));
    return true;
}

Matrix column(const double* values, int n) {
    Matrix m{n, 1};
    for (int i = 0; i < n; i++) m.v[i][0] = values[i];
    return m;
}

// Chromatic adaptation of XYZ from one white to another (Bradford's cone space).
Matrix bradford(const double from[3], const double to[3]) {
    static constexpr double kCones[3][3] = {
        {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    Matrix cones{3, 3};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) cones.v[i][j] = kCones[i][j];
    Matrix back;
    invert(cones, back);  // a fixed, well-conditioned matrix
    const Matrix a = multiply(cones, column(from, 3)), b = multiply(cones, column(to, 3));
    Matrix gain{3, 3};
    for (int i = 0; i < 3; i++) gain.v[i][i] = b.v[i][0] / a.v[i][0];
    return multiply(back, multiply(gain, cones));
}

// The D65 white of the output space's own matrix, so that white stays exactly white.
void d65_white(double out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = xyz_from_rgb[i][0] + xyz_from_rgb[i][1] + xyz_from_rgb[i][2];
}

Matrix srgb_from_xyz() {
    Matrix m{3, 3}, out;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m.v[i][j] = xyz_from_rgb[i][j];
    invert(m, out);
    return out;
}

Matrix stored(const double (*values)[3], int rows) {
    Matrix m{rows, 3};
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < 3; j++) m.v[i][j] = values[i][j];
    return m;
}

Matrix stored_square(const double (*values)[4], int rows, int cols) {
    Matrix m{rows, cols};
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) m.v[i][j] = values[i][j];
    return m;
}

// Two calibrations are blended only when both matrices are there; else the first alone.
bool blends(const DngColour& dng) { return dng.has_matrix[0] && dng.has_matrix[1]; }

Matrix calibration_at(const DngColour& dng, int index) {
    const int n = dng.colours;
    return dng.has_calibration[index] ? stored_square(dng.calibration[index], n, n) : identity(n);
}

// AnalogBalance x CameraCalibration at `weight`.
Matrix balance_and_calibration(const DngColour& dng, double weight) {
    const int n = dng.colours;
    Matrix calibration = calibration_at(dng, dng.has_matrix[0] ? 0 : 1);
    if (blends(dng)) calibration = blend(calibration, calibration_at(dng, 1), weight);
    const Matrix balance = dng.has_balance ? diagonal(dng.analog_balance, n) : identity(n);
    return multiply(balance, calibration);
}

bool uses_forward_matrix(const DngColour& dng) {
    return dng.has_forward[0] && (dng.has_forward[1] || !dng.has_matrix[1]);
}

Matrix forward_at(const DngColour& dng, double weight) {
    const Matrix first = stored_square(dng.forward_matrix[0], 3, dng.colours);
    if (!blends(dng) || !dng.has_forward[1]) return first;
    return blend(first, stored_square(dng.forward_matrix[1], 3, dng.colours), weight);
}

bool chromaticity(const Matrix& xyz, double& x, double& y) {
    const double sum = xyz.v[0][0] + xyz.v[1][0] + xyz.v[2][0];
    if (!(sum > 0) || !std::isfinite(sum) || !(xyz.v[1][0] > 0)) return false;
    x = xyz.v[0][0] / sum;
    y = xyz.v[1][0] / sum;
    return true;
}

// Camera (unbalanced) to XYZ under D65 for the white of `neutral`.
bool camera_to_xyz_d65(const DngColour& dng, const double neutral[4], Matrix& out) {
    DngWhite white;
    if (!find_dng_white(dng, neutral, white)) return false;
    const int n = dng.colours;
    double d65[3];
    d65_white(d65);
    if (uses_forward_matrix(dng)) {
        Matrix undo;
        if (!invert(balance_and_calibration(dng, white.weight), undo)) return false;
        const Matrix reference = multiply(undo, column(neutral, n));
        double scale[kMaxColours];
        for (int c = 0; c < n; c++) {
            if (!(reference.v[c][0] > 0)) return false;
            scale[c] = 1 / reference.v[c][0];
        }
        const Matrix to_d50 =
            multiply(forward_at(dng, white.weight), multiply(diagonal(scale, n), undo));
        out = multiply(bradford(kD50, d65), to_d50);
        return true;
    }
    double xyz[4][3];
    interpolated_xyz_to_camera(dng, white.weight, xyz);
    Matrix to_xyz;
    if (!left_inverse(stored(xyz, n), to_xyz)) return false;
    const double white_xyz[3] = {white.x / white.y, 1, (1 - white.x - white.y) / white.y};
    out = multiply(bradford(white_xyz, d65), to_xyz);
    return true;
}

void set_camera_to_rgb(DecodeState& state, const double matrix[3][4], int colours) {
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 4; c++)
            state.camera_to_rgb[i][c] = c < colours ? static_cast<float>(matrix[i][c]) : 0;
    state.keep_camera_colours = 0;
}

// The neutral the applied balance stands for; false when a multiplier makes none.
bool applied_neutral(const DecodeState& state, double neutral[4]) {
    for (int c = 0; c < state.color_count; c++) {
        const double m = state.preset_multipliers[c];
        if (!(m > 0) || !std::isfinite(m)) return false;
        neutral[c] = 1 / m;
    }
    return true;
}

bool from_matrix(DecodeState& state, const DngColour& dng, const char* what) {
    double neutral[4], matrix[3][4];
    if (!applied_neutral(state, neutral)) return false;
    if (dng_camera_to_srgb(dng, neutral, matrix)) {
        set_camera_to_rgb(state, matrix, dng.colours);
        return true;
    }
    err_printf("%s: %s cannot be inverted; it is not used\n", state.input_name, what);
    return false;
}

bool from_file_matrices(DecodeState& state) {
    const DngColour& dng = state.dng_colour;
    if (!dng.colours) return false;
    if (dng.colours != state.color_count) {
        err_printf("%s: the file's colour matrix is for %d colours, the picture has %d\n",
                   state.input_name, dng.colours, state.color_count);
        return false;
    }
    return from_matrix(state, dng, "the colour matrix stored in the file");
}

// Rows normalised to sum 1; false when a row has no positive sum.
bool rows_of_one(const double values[3][3], double out[3][4]) {
    for (int i = 0; i < 3; i++) {
        const double sum = values[i][0] + values[i][1] + values[i][2];
        if (!(sum > 0) || !std::isfinite(sum)) return false;
        for (int c = 0; c < 4; c++) out[i][c] = c < 3 ? values[i][c] / sum : 0;
    }
    return true;
}

// The tag references give a maker's matrix its layout, not its scale: it is taken as camera
// to RGB for the balanced picture when its rows have one sum (within this share), as such a
// matrix keeps greys grey.
constexpr double kRowSumSpread = 0.02;

bool keeps_greys(const double values[3][3]) {
    double low = 0, high = 0;
    for (int i = 0; i < 3; i++) {
        const double sum = values[i][0] + values[i][1] + values[i][2];
        low = i ? std::min(low, sum) : sum;
        high = i ? std::max(high, sum) : sum;
    }
    return low > 0 && high - low <= kRowSumSpread * high;
}

// A maker's camera-to-RGB matrix from its maker notes: Olympus (read by identification as
// the embedded matrix), Pentax, Samsung, Sony.
bool from_maker_note(DecodeState& state) {
    if (state.color_count != 3) return false;
    double values[3][3], matrix[3][4];
    if (state.embedded_matrix[0][0] > 0.25f) {
        for (int i = 0; i < 9; i++) values[i / 3][i % 3] = state.embedded_matrix[i / 3][i % 3];
    } else if (state.has_note_colour_matrix) {
        std::memcpy(values, state.note_colour_matrix, sizeof values);
        if (!keeps_greys(values)) {
            err_printf(
                "%s: the maker note's colour matrix does not keep greys grey; it is not used\n",
                state.input_name);
            return false;
        }
    } else {
        return false;
    }
    if (!rows_of_one(values, matrix)) return false;
    set_camera_to_rgb(state, matrix, 3);
    return true;
}

// A conversion the decoder already holds for the camera: its table, a fixed matrix, the
// three-layer sensor's own.
bool from_decoder(DecodeState& state) { return !state.keep_camera_colours || state.foveon_sensor; }

DngColour generic_colour() {
    DngColour dng;
    dng.colours = 3;
    dng.has_matrix[0] = true;
    dng.illuminant[0] = 21;  // D65
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) dng.color_matrix[0][i][j] = kGenericCameraFromXyz[i][j];
    return dng;
}

bool from_generic(DecodeState& state) {
    if (state.color_count != 3) return false;
    return from_matrix(state, generic_colour(), "the generic colour matrix");
}

struct SourceRow {
    RenderingSource source;
    bool (*take)(DecodeState& state);
};

// In order of preference. The camera's own rendering fitted from its preview
// (RenderingSource::preview) comes after the file's matrices: the decode driver tries it
// once these have chosen, as it needs the preview decoded.
constexpr SourceRow kSources[] = {
    {RenderingSource::file_matrix, from_file_matrices},
    {RenderingSource::file_matrix, from_maker_note},
    {RenderingSource::camera_matrix, from_decoder},
    {RenderingSource::generic, from_generic},
};

// The conversion that colour conversion will carry out at all.
bool converts_colours(const DecodeState& state) {
    return state.color_count >= 3 && !state.raw_document_mode && state.output_colour_space >= 1 &&
           state.output_colour_space <= 5;
}

bool untouched_presets(const DecodeState& state) {
    return state.preset_multipliers[0] == 1 && state.preset_multipliers[1] == 1 &&
           state.preset_multipliers[2] == 1;
}

// Daylight multipliers of a camera-from-XYZ matrix: the inverse of its response to D65.
void daylight_multipliers(DecodeState& state, const double cam_xyz[3][3]) {
    double d65[3];
    d65_white(d65);
    for (int c = 0; c < 3; c++) {
        double response = 0;
        for (int k = 0; k < 3; k++) response += cam_xyz[c][k] * d65[k];
        state.preset_multipliers[c] = static_cast<float>(1 / response);
    }
}

// The DNG's as-shot white given as a chromaticity, turned into the camera's neutral.
bool balance_from_white_xy(DecodeState& state) {
    const DngColour& dng = state.dng_colour;
    if (!dng.has_white_xy || !dng.colours || dng.colours != state.color_count) return false;
    const double x = dng.white_xy[0], y = dng.white_xy[1];
    if (!(x > 0) || !(y > 0) || x + y >= 1) return false;
    double xyz_to_camera[4][3];
    interpolated_xyz_to_camera(dng, calibration_weight(dng, correlated_temperature(x, y)),
                               xyz_to_camera);
    const double white[3] = {x / y, 1, (1 - x - y) / y};
    float multipliers[4] = {};
    for (int c = 0; c < dng.colours; c++) {
        double neutral = 0;
        for (int k = 0; k < 3; k++) neutral += xyz_to_camera[c][k] * white[k];
        if (!(neutral > 0) || !std::isfinite(neutral)) return false;
        multipliers[c] = static_cast<float>(1 / neutral);
    }
    std::memcpy(state.camera_multipliers, multipliers, sizeof multipliers);
    return true;
}

}  // namespace

const char* rendering_text(RenderingSource source) {
    switch (source) {
        case RenderingSource::unchanged: return "";
        case RenderingSource::preview: return "camera colours from its preview";
        case RenderingSource::file_matrix: return "colour matrix from the file";
        case RenderingSource::camera_matrix: return "colour matrix of the camera";
        case RenderingSource::generic: return "generic colours";
    }
    return "";
}

bool has_camera_balance(const DecodeState& state) {
    if (state.camera_multipliers[0] > 0 && state.camera_multipliers[2] > 0) return true;
    for (const auto& row : state.white_sample_block)
        for (uint16_t sample : row)
            if (sample) return true;
    return false;
}

void choose_rendering_balance(DecodeState& state) {
    if (!state.render_colours || state.auto_white_balance || state.user_multipliers[0]) return;
    if (has_camera_balance(state) || balance_from_white_xy(state)) {
        state.camera_white_balance = 1;
        return;
    }
    state.camera_white_balance = 0;
    const bool generic = !state.dng_colour.colours && !(state.embedded_matrix[0][0] > 0.25f) &&
                         !state.has_note_colour_matrix && !from_decoder(state) &&
                         state.color_count == 3;
    if (generic && untouched_presets(state)) {
        daylight_multipliers(state, kGenericCameraFromXyz);
        state.white_guessed = true;
    }
}

void choose_rendering(DecodeState& state) {
    state.rendering_source = RenderingSource::unchanged;
    if (!state.render_colours || !converts_colours(state)) return;
    for (const SourceRow& row : kSources) {
        if (!row.take(state)) continue;
        state.rendering_source = row.source;
        return;
    }
}

double correlated_temperature(double x, double y) {
    const double n = (x - 0.3320) / (0.1858 - y);
    const double t = ((449 * n + 3525) * n + 6823.3) * n + 5520.33;
    return std::isfinite(t) ? std::clamp(t, 1000.0, 50000.0) : 50000.0;
}

double illuminant_temperature(unsigned light_source) {
    // The CIE illuminants' own temperatures; a fluorescent type takes the middle of the range
    // EXIF gives for it; daylight, flash and fine weather are taken as D55.
    struct Row {
        unsigned code;
        double kelvin;
    };
    static constexpr Row kLights[] = {
        {1, 5503},  {2, 4200},  {3, 2856},  {4, 5503},  {9, 5503},  {10, 6504}, {11, 7504},
        {12, 6400}, {13, 5000}, {14, 4200}, {15, 3450}, {16, 2925}, {17, 2856}, {18, 4874},
        {19, 6774}, {20, 5503}, {21, 6504}, {22, 7504}, {23, 5003}, {24, 3200},
    };
    for (const Row& row : kLights)
        if (row.code == light_source) return row.kelvin;
    return 0;
}

double calibration_weight(const DngColour& dng, double temperature) {
    if (!dng.has_matrix[0]) return 0;
    if (!blends(dng)) return 1;
    const double t1 = illuminant_temperature(dng.illuminant[0]);
    const double t2 = illuminant_temperature(dng.illuminant[1]);
    if (!t1 || !t2 || t1 == t2) return 1;
    const double weight = (1 / temperature - 1 / t2) / (1 / t1 - 1 / t2);
    return std::clamp(weight, 0.0, 1.0);
}

void interpolated_xyz_to_camera(const DngColour& dng, double weight, double out[4][3]) {
    const int n = dng.colours;
    const int first = dng.has_matrix[0] ? 0 : 1;
    Matrix matrix = stored(dng.color_matrix[first], n);
    if (blends(dng)) matrix = blend(matrix, stored(dng.color_matrix[1], n), weight);
    const Matrix result = multiply(balance_and_calibration(dng, weight), matrix);
    for (int i = 0; i < kMaxColours; i++)
        for (int j = 0; j < 3; j++) out[i][j] = i < n ? result.v[i][j] : 0;
}

bool find_dng_white(const DngColour& dng, const double neutral[4], DngWhite& white) {
    const int n = dng.colours;
    if (n < 3 || n > kMaxColours) return false;
    double x = kD50x, y = kD50y;
    for (int i = 0; i < kWhiteIterations; i++) {
        double xyz_to_camera[4][3];
        interpolated_xyz_to_camera(dng, calibration_weight(dng, correlated_temperature(x, y)),
                                   xyz_to_camera);
        Matrix to_xyz;
        if (!left_inverse(stored(xyz_to_camera, n), to_xyz)) return false;
        double next_x, next_y;
        if (!chromaticity(multiply(to_xyz, column(neutral, n)), next_x, next_y)) return false;
        const bool settled = std::fabs(next_x - x) + std::fabs(next_y - y) < kWhiteConverged;
        x = next_x, y = next_y;
        if (settled) break;
    }
    white.x = x, white.y = y;
    white.temperature = correlated_temperature(x, y);
    white.weight = calibration_weight(dng, white.temperature);
    return true;
}

bool dng_camera_to_srgb(const DngColour& dng, const double neutral[4], double out[3][4]) {
    Matrix to_xyz;
    if (!camera_to_xyz_d65(dng, neutral, to_xyz)) return false;
    const int n = dng.colours;
    const Matrix m = multiply(srgb_from_xyz(), multiply(to_xyz, diagonal(neutral, n)));
    for (int i = 0; i < 3; i++) {
        double sum = 0;
        for (int c = 0; c < n; c++) sum += m.v[i][c];
        if (!(sum > 0) || !std::isfinite(sum)) return false;
        for (int c = 0; c < 4; c++) out[i][c] = c < n ? m.v[i][c] / sum : 0;
    }
    return true;
}

}  // namespace pelraw
