// The rendering's colour science: the generic matrix's derivation, temperatures and the
// interpolation of two calibrations, the white of a neutral, and the camera-to-sRGB matrix
// checked by what it must do (a colour seen under the shot's white comes out as that colour).
#include "engine/raw/colour/rendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/raw/colour/color_matrix.h"
#include "engine/raw/state/state.h"
#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::DngColour;

namespace {

using M3 = std::vector<std::vector<double>>;

M3 mul(const M3& a, const M3& b) {
    M3 m(a.size(), std::vector<double>(b[0].size()));
    for (size_t i = 0; i < a.size(); i++)
        for (size_t j = 0; j < b[0].size(); j++)
            for (size_t k = 0; k < b.size(); k++) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// By cofactors, independent of the engine's elimination.
M3 inv3(const M3& m) {
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    M3 out(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    return out;
}

M3 col(double a, double b, double c) { return {{a}, {b}, {c}}; }

M3 xyz_of_srgb() {
    M3 m(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] = pelraw::xyz_from_rgb[i][j];
    return m;
}

M3 d65() { return mul(xyz_of_srgb(), col(1, 1, 1)); }
M3 d50() { return col(0.964220, 1, 0.825210); }
M3 xyz_of_xy(double x, double y) { return col(x / y, 1, (1 - x - y) / y); }

// Von Kries scaling in Bradford's cone space, from one white to another.
M3 bradford(const M3& from, const M3& to) {
    const M3 cones = {
        {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    const M3 a = mul(cones, from), b = mul(cones, to);
    M3 gain(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++) gain[i][i] = b[i][0] / a[i][0];
    return mul(inv3(cones), mul(gain, cones));
}

// McCamy's cubic, as published.
double mccamy(double x, double y) {
    const double n = (x - 0.3320) / (0.1858 - y);
    return 449 * n * n * n + 3525 * n * n + 6823.3 * n + 5520.33;
}

// --- the generic matrix, derived again from its sensor model

double lobe(double l, double mu, double below, double above) {
    const double s = l < mu ? below : above;
    return std::exp(-0.5 * (l - mu) / s * (l - mu) / s);
}

// The CIE 1931 matching functions in Wyman, Sloan and Shirley's multi-lobe approximation.
M3 matching(double l) {
    return col(1.056 * lobe(l, 599.8, 37.9, 31.0) + 0.362 * lobe(l, 442.0, 16.0, 26.7) -
                   0.065 * lobe(l, 501.1, 20.4, 26.2),
               0.821 * lobe(l, 568.8, 46.9, 40.5) + 0.286 * lobe(l, 530.9, 16.3, 31.1),
               1.217 * lobe(l, 437.0, 11.8, 36.0) + 0.681 * lobe(l, 459.0, 26.0, 13.8));
}

M3 sensor(double l) {
    const double cut = 1 / (1 + std::exp((l - 650) / 10));
    return col(lobe(l, 600, 30, 40) * cut, lobe(l, 535, 45, 45) * cut, lobe(l, 460, 32, 38) * cut);
}

TEST(GenericMatrix, IsTheLeastSquaresFitOfItsSensorModel) {
    M3 cx(3, std::vector<double>(3)), xx(3, std::vector<double>(3));
    for (int l = 380; l <= 780; l += 5) {
        const M3 c = sensor(l), x = matching(l);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                cx[i][j] += c[i][0] * x[j][0];
                xx[i][j] += x[i][0] * x[j][0];
            }
    }
    M3 fit = mul(cx, inv3(xx));
    const M3 white = mul(fit, col(0.95047, 1, 1.08883));
    const double largest = std::max({white[0][0], white[1][0], white[2][0]});
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(pelraw::kGenericCameraFromXyz[i][j], fit[i][j] / largest, 1e-4)
                << i << "," << j;
}

// --- temperatures and weights

TEST(Temperature, McCamyNearTheStandardIlluminantsAndBoundedOutside) {
    EXPECT_NEAR(pelraw::correlated_temperature(0.31271, 0.32902), 6504, 5);  // D65
    EXPECT_NEAR(pelraw::correlated_temperature(0.44757, 0.40745), 2856, 5);  // A
    EXPECT_NEAR(pelraw::correlated_temperature(0.38, 0.37), mccamy(0.38, 0.37), 1e-9);
    EXPECT_EQ(pelraw::correlated_temperature(0.3, 0.1858), 50000);  // the cubic's pole
    EXPECT_EQ(pelraw::correlated_temperature(0.374, 0.19), 1000);   // the cubic below zero
    EXPECT_EQ(pelraw::correlated_temperature(0.25, 0.20), 50000);
}

TEST(Temperature, OfTheCalibrationIlluminants) {
    const struct {
        unsigned code;
        double kelvin;
    } cases[] = {{17, 2856}, {21, 6504}, {23, 5003}, {20, 5503}, {22, 7504},
                 {24, 3200}, {12, 6400}, {16, 2925}, {0, 0},     {255, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(pelraw::illuminant_temperature(c.code), c.kelvin) << c.code;
}

DngColour two_calibrations(uint16_t first, uint16_t second) {
    DngColour dng;
    dng.colours = 3;
    dng.has_matrix[0] = dng.has_matrix[1] = true;
    dng.illuminant[0] = first;
    dng.illuminant[1] = second;
    return dng;
}

TEST(CalibrationWeight, LinearInInverseTemperatureAndHeldAtTheEnds) {
    const DngColour dng = two_calibrations(17, 21);
    const double inverse_span = 1.0 / 2856 - 1.0 / 6504;
    const struct {
        double kelvin, weight;
    } cases[] = {
        {2856, 1},
        {6504, 0},
        {4000, (1.0 / 4000 - 1.0 / 6504) / inverse_span},
        {5000, (1.0 / 5000 - 1.0 / 6504) / inverse_span},
        {2000, 1},   // warmer than the warm illuminant: held
        {12000, 0},  // bluer than D65: held
    };
    for (const auto& c : cases)
        EXPECT_NEAR(pelraw::calibration_weight(dng, c.kelvin), c.weight, 1e-15) << c.kelvin;
    // Given the other way round, the weight is of the first still.
    EXPECT_NEAR(pelraw::calibration_weight(two_calibrations(21, 17), 4000),
                1 - (1.0 / 4000 - 1.0 / 6504) / inverse_span, 1e-15);
}

TEST(CalibrationWeight, OneUsableCalibrationTakesTheFirst) {
    DngColour single;
    single.colours = 3;
    single.has_matrix[0] = true;
    EXPECT_EQ(pelraw::calibration_weight(single, 4000), 1);
    EXPECT_EQ(pelraw::calibration_weight(two_calibrations(0, 21), 4000), 1);   // unknown light
    EXPECT_EQ(pelraw::calibration_weight(two_calibrations(21, 21), 4000), 1);  // the same light
}

// --- a DNG with two calibrations: the white of a neutral and the matrices at that white

const double kCm1[3][3] = {{1.2, -0.3, -0.1}, {-0.4, 1.3, 0.1}, {0.0, 0.2, 0.6}};   // A
const double kCm2[3][3] = {{0.9, -0.2, -0.1}, {-0.5, 1.4, 0.1}, {-0.1, 0.3, 0.7}};  // D65
const double kBalance[3] = {1.05, 1, 0.95};
const double kCal1[3] = {1.02, 1, 0.97}, kCal2[3] = {0.99, 1, 1.01};
constexpr double kWhiteX = 0.3890, kWhiteY = 0.3812;  // a warm white, about 3900 K

DngColour calibrated() {
    DngColour dng = two_calibrations(17, 21);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            dng.color_matrix[0][i][j] = kCm1[i][j];
            dng.color_matrix[1][i][j] = kCm2[i][j];
        }
        dng.calibration[0][i][i] = kCal1[i];
        dng.calibration[1][i][i] = kCal2[i];
        dng.analog_balance[i] = kBalance[i];
    }
    dng.has_calibration[0] = dng.has_calibration[1] = dng.has_balance = true;
    return dng;
}

// The weight at the white, by hand: McCamy, then linear in inverse temperature.
double weight_at_white() {
    return std::clamp((1 / mccamy(kWhiteX, kWhiteY) - 1.0 / 6504) / (1.0 / 2856 - 1.0 / 6504), 0.0,
                      1.0);
}

// AnalogBalance x CameraCalibration x ColorMatrix at weight g, by hand (both diagonal).
M3 xyz_to_camera_by_hand(double g) {
    M3 m(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i][j] = kBalance[i] * (g * kCal1[i] + (1 - g) * kCal2[i]) *
                      (g * kCm1[i][j] + (1 - g) * kCm2[i][j]);
    return m;
}

// The camera's response to the white (of luminance 1): a neutral whose white is known.
void neutral_of_white(double neutral[4]) {
    const M3 n = mul(xyz_to_camera_by_hand(weight_at_white()), xyz_of_xy(kWhiteX, kWhiteY));
    for (int c = 0; c < 3; c++) neutral[c] = n[c][0];
}

TEST(DngWhite, OfANeutralIsFoundWithItsTemperatureAndWeight) {
    const DngColour dng = calibrated();
    double neutral[4];
    neutral_of_white(neutral);
    pelraw::DngWhite white;
    ASSERT_TRUE(pelraw::find_dng_white(dng, neutral, white));
    EXPECT_NEAR(white.x, kWhiteX, 1e-10);
    EXPECT_NEAR(white.y, kWhiteY, 1e-10);
    EXPECT_NEAR(white.temperature, mccamy(kWhiteX, kWhiteY), 1e-5);
    EXPECT_NEAR(white.weight, weight_at_white(), 1e-10);
    EXPECT_GT(white.weight, 0.3);  // a true blend of the two calibrations
    EXPECT_LT(white.weight, 0.8);

    double xyz_to_camera[4][3];
    pelraw::interpolated_xyz_to_camera(dng, white.weight, xyz_to_camera);
    const M3 want = xyz_to_camera_by_hand(white.weight);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(xyz_to_camera[i][j], want[i][j], 1e-14);
}

// Balanced camera values of sRGB colour `rgb` as the camera saw it under the shot's white.
M3 balanced_camera_values(const M3& rgb, const double neutral[4]) {
    const M3 seen = mul(bradford(d65(), xyz_of_xy(kWhiteX, kWhiteY)), mul(xyz_of_srgb(), rgb));
    M3 camera = mul(xyz_to_camera_by_hand(weight_at_white()), seen);
    for (int c = 0; c < 3; c++) camera[c][0] /= neutral[c];
    return camera;
}

M3 through(const double matrix[3][4], const M3& values) {
    M3 out = col(0, 0, 0);
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) out[i][0] += matrix[i][c] * values[c][0];
    return out;
}

const M3 kColours[] = {col(1, 0, 0), col(0, 1, 0), col(0, 0, 1), col(1, 1, 1), col(0.6, 0.35, 0.2)};

TEST(DngCameraToSrgb, GivesTheColourTheCameraSawUnderTheShotsWhite) {
    const DngColour dng = calibrated();
    double neutral[4], matrix[3][4];
    neutral_of_white(neutral);
    ASSERT_TRUE(pelraw::dng_camera_to_srgb(dng, neutral, matrix));
    for (const M3& rgb : kColours) {
        const M3 out = through(matrix, balanced_camera_values(rgb, neutral));
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i][0], rgb[i][0], 1e-9);
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(matrix[i][3], 0);
}

// With forward matrices the balanced camera values map through them (interpolated at the
// white's weight) to D50, then to D65: forward matrices made of sRGB primaries mixed by S
// (rows of sum 1) give back the colour that S^-1 mixes.
TEST(DngCameraToSrgb, ForwardMatricesAreInterpolatedAndTakeThePrecedence) {
    DngColour dng = calibrated();
    // Plain calibrations, so that the reference neutral is the neutral itself.
    for (int i = 0; i < 3; i++) dng.calibration[0][i][i] = dng.calibration[1][i][i] = 1;
    dng.has_balance = false;
    const M3 mix1 = {{0.8, 0.15, 0.05}, {0.1, 0.85, 0.05}, {0.02, 0.08, 0.9}};
    const M3 mix2 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const M3 to_d50 = mul(bradford(d65(), d50()), xyz_of_srgb());
    const M3 forward1 = mul(to_d50, mix1), forward2 = mul(to_d50, mix2);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            dng.forward_matrix[0][i][j] = forward1[i][j];
            dng.forward_matrix[1][i][j] = forward2[i][j];
        }
    dng.has_forward[0] = dng.has_forward[1] = true;
    double neutral[4] = {0.62, 1, 0.71};
    pelraw::DngWhite white;
    ASSERT_TRUE(pelraw::find_dng_white(dng, neutral, white));
    const double g = white.weight;
    ASSERT_GT(g, 0.05);
    ASSERT_LT(g, 0.95);
    M3 mix(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) mix[i][j] = g * mix1[i][j] + (1 - g) * mix2[i][j];
    double matrix[3][4];
    ASSERT_TRUE(pelraw::dng_camera_to_srgb(dng, neutral, matrix));
    for (const M3& rgb : kColours) {
        const M3 out = through(matrix, mul(inv3(mix), rgb));
        for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i][0], rgb[i][0], 1e-9);
    }
}

TEST(DngCameraToSrgb, AMatrixThatCannotBeInvertedIsRefused) {
    DngColour dng = calibrated();
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < 3; j++) dng.color_matrix[k][2][j] = 2 * dng.color_matrix[k][0][j];
    double neutral[4] = {0.5, 1, 0.7}, matrix[3][4];
    EXPECT_FALSE(pelraw::dng_camera_to_srgb(dng, neutral, matrix));
    pelraw::DngWhite white;
    EXPECT_FALSE(pelraw::find_dng_white(dng, neutral, white));
}

// --- whole decodes of a uniform patch in a linear DNG with the calibrations above

constexpr int kWidth = 24, kHeight = 22;
constexpr unsigned kWhiteLevel = 60000;
constexpr double kExposure = 20000;  // raw units of the colour's sRGB values
const M3 kPatch = col(0.6, 0.35, 0.2);

std::vector<std::pair<int32_t, int32_t>> fixed(const M3& m, int32_t denominator) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& row : m)
        for (double v : row) out.push_back({int32_t(std::lround(v * denominator)), denominator});
    return out;
}

M3 from(const double (*values)[3]) {
    M3 m(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] = values[i][j];
    return m;
}

M3 diagonal3(const double* values) {
    M3 m(3, std::vector<double>(3));
    for (int i = 0; i < 3; i++) m[i][i] = values[i];
    return m;
}

// The neutral as written: six decimals.
void written_neutral(double neutral[4]) {
    neutral_of_white(neutral);
    for (int c = 0; c < 3; c++) neutral[c] = std::round(neutral[c] * 1e6) / 1e6;
}

// The camera's samples of the patch, seen under the shot's white.
std::vector<uint16_t> patch_samples() {
    double neutral[4];
    written_neutral(neutral);
    const M3 balanced = balanced_camera_values(kPatch, neutral);
    std::vector<uint16_t> raw;
    for (int c = 0; c < 3; c++)
        raw.push_back(static_cast<uint16_t>(std::lround(kExposure * balanced[c][0] * neutral[c])));
    return raw;
}

pelmora_test::Bytes patch_dng(const M3& matrix1, const M3& matrix2, bool with_matrices = true) {
    using namespace pelmora_test;
    Bytes data;
    const std::vector<uint16_t> raw = patch_samples();
    for (int i = 0; i < kWidth * kHeight; i++)
        for (uint16_t v : raw) put_u16(data, v, TiffOrder::little);
    double neutral[4];
    written_neutral(neutral);
    TiffIfd ifd;
    ifd.bytes(50706, {1, 4, 0, 0}).ascii(271, "Pelcam").ascii(272, "Patch");
    ifd.longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {16, 16, 16}).shorts(259, {1});
    ifd.shorts(262, {34892}).shorts(277, {3}).longs(50717, {kWhiteLevel});
    if (with_matrices) {
        ifd.srationals(50721, fixed(matrix1, 10000)).srationals(50722, fixed(matrix2, 10000));
        ifd.srationals(50723, fixed(diagonal3(kCal1), 10000));
        ifd.srationals(50724, fixed(diagonal3(kCal2), 10000));
        ifd.rationals(50727, {{105, 100}, {100, 100}, {95, 100}});
    }
    std::vector<std::pair<uint32_t, uint32_t>> as_shot;
    for (int c = 0; c < 3; c++)
        as_shot.push_back({uint32_t(std::lround(neutral[c] * 1e6)), 1000000});
    ifd.rationals(50728, as_shot);
    if (with_matrices) ifd.shorts(50778, {17}).shorts(50779, {21});
    ifd.strip(data);
    return write_tiff({ifd}, TiffOrder::little);
}

class RenderedDecode : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        pelraw::set_engine_host(&host_);
    }
    void TearDown() override { pelraw::set_engine_host(nullptr); }

    // The 16-bit linear output's pixel at the centre.
    std::vector<unsigned> decode_centre(const pelmora_test::Bytes& file,
                                        std::vector<std::string> options) {
        reset_engine();  // run options outlive a call of the entry
        const std::string path = dir_.file("patch.dng");
        pelmora_test::write_file(path, file);
        options.insert(options.begin(), "pelraw");
        options.push_back(path);
        run_ = run_engine(options);
        EXPECT_EQ(run_.result, 0) << run_.err;
        const pelmora_test::Bytes ppm = pelmora_test::read_file(dir_.file("patch.ppm"));
        const std::string header = "P6\n24 22\n65535\n";
        if (ppm.size() != header.size() + kWidth * kHeight * 6) return {};
        const size_t at = header.size() + ((kHeight / 2 * kWidth + kWidth / 2) * 3) * 2;
        return {ppm[at] * 256u + ppm[at + 1], ppm[at + 2] * 256u + ppm[at + 3],
                ppm[at + 4] * 256u + ppm[at + 5]};
    }

    pelmora_test::TempDir dir_;
    OutcomeHost host_;
    EngineRun run_;
};

// The decoded patch is its sRGB colour, scaled as the decode scales: the balanced neutral's
// largest channel reaches white at the white level.
TEST_F(RenderedDecode, ADngPatchComesOutAsTheColourTheCameraSaw) {
    const std::vector<unsigned> pixel =
        decode_centre(patch_dng(from(kCm1), from(kCm2)), {"-G", "-4"});
    ASSERT_EQ(pixel.size(), 3u);
    double neutral[4];
    written_neutral(neutral);
    const double largest = std::max({neutral[0], neutral[1], neutral[2]});
    for (int i = 0; i < 3; i++) {
        const double want = kExposure * kPatch[i][0] * largest * 65535 / kWhiteLevel;
        ASSERT_LT(want, 60000);
        EXPECT_NEAR(pixel[i], want, 0.002 * want + 3) << i;
    }
    EXPECT_EQ(host_.of("patch.dng").reason, "colour matrix from the file");
}

// Without -G the default decode keeps its own colours: not those of the rendering.
TEST_F(RenderedDecode, WithoutTheOptionTheDecodeIsNotRendered) {
    const std::vector<unsigned> rendered =
        decode_centre(patch_dng(from(kCm1), from(kCm2)), {"-G", "-4"});
    const std::vector<unsigned> plain =
        decode_centre(patch_dng(from(kCm1), from(kCm2)), {"-w", "-4"});
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_NE(plain, rendered);
    EXPECT_EQ(host_.of("patch.dng").reason, "");
}

TEST_F(RenderedDecode, AMatrixThatCannotBeInvertedFallsToTheGenericOne) {
    M3 singular1 = from(kCm1), singular2 = from(kCm2);
    for (int j = 0; j < 3; j++) {
        singular1[2][j] = 2 * kCm1[0][j];
        singular2[2][j] = 2 * kCm2[0][j];
    }
    ASSERT_EQ(decode_centre(patch_dng(singular1, singular2), {"-G", "-4"}).size(), 3u);
    EXPECT_NE(run_.err.find("patch.dng: the colour matrix stored in the file cannot be "
                            "inverted; it is not used"),
              std::string::npos)
        << run_.err;
    EXPECT_EQ(host_.of("patch.dng").reason, "generic colours");
}

TEST_F(RenderedDecode, AFileWithoutAMatrixHasGenericColours) {
    ASSERT_EQ(decode_centre(patch_dng(from(kCm1), from(kCm2), false), {"-G", "-4"}).size(), 3u);
    EXPECT_EQ(host_.of("patch.dng").reason, "generic colours");
    EXPECT_EQ(run_.err.find("cannot be inverted"), std::string::npos);
}

}  // namespace
