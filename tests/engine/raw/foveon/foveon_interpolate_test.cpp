// foveon_interpolate: curves and means, hand-worked stages on tiny pictures, whole decodes of
// small three-layer files, thread-count independence and damaged calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/raw/foveon/foveon.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/foveon_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::FoveonCurve;

namespace {

// Each test here builds a tiny picture in the engine state and runs one foveon stage on it
// directly. Pixels are read and written as int16_t, so stages that take signed values can be fed
// negatives.
class FoveonStages : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        state.input_name = "x.x3f";
    }
    // A width x height picture with every pixel (a, b, c).
    void picture(int width, int height, int a, int b, int c) {
        // Image and buffer sizes are kept equal and stored as uint16_t, so widths and heights must
        // stay below 65536.
        state.image_width = state.buffer_width = static_cast<uint16_t>(width);
        state.image_height = state.buffer_height = static_cast<uint16_t>(height);
        state.image_buffer =
            pelraw::allocate_zeroed<pelraw::Pixel>(state, size_t(width) * height, "t");
        // i / width is the row and i % width the column, so the fill is row-major.
        for (int i = 0; i < width * height; i++) set(i / width, i % width, a, b, c);
    }
    void set(int row, int col, int a, int b, int c) {
        // Indexing uses state.image_width, so after foveon_crop shrinks the picture, set and at
        // address the cropped layout.
        int16_t* p = reinterpret_cast<int16_t*>(state.image_buffer[row * state.image_width + col]);
        p[0] = static_cast<int16_t>(a), p[1] = static_cast<int16_t>(b),
        p[2] = static_cast<int16_t>(c);
    }
    int at(int row, int col, int c) {
        return reinterpret_cast<int16_t*>(state.image_buffer[row * state.image_width + col])[c];
    }
};

TEST_F(FoveonStages, CurvesFollowTheirFormula) {
    FoveonCurve unit = pelraw::foveon_make_curve(1, 1, 0);  // filt 0 is 0.8; 4 pi / 0.8 = 15.7
    // Entry 0 is the count of values after it: 4 pi / 0.8 = 15.7 truncates to 15, and those 15
    // values follow.
    EXPECT_EQ(unit, (FoveonCurve{15, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    FoveonCurve wide = pelraw::foveon_make_curve(100, 50, 0);
    // 100 times 15.7 is 1570.8, truncated to a count of 1570.
    ASSERT_EQ(wide[0], 1570);
    // tanh(i 0.8 / 50) (cos(i 0.8 / 400) + 1) / 2 * 50 + 0.5: 0, 1.30, 2.10, 2.90, 3.70
    EXPECT_EQ(FoveonCurve(wide.begin() + 1, wide.begin() + 6), (FoveonCurve{0, 1, 2, 2, 3}));
    // A curve of size zero is only its count, 0.
    FoveonCurve none = pelraw::foveon_make_curve(0, 0, 0.5);
    EXPECT_EQ(none, FoveonCurve{0});

    const FoveonCurve ten{10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 77};
    // Index v reads the entry v + 1 places in while |v| is below the count, so 0 reads 1; 10 and
    // -10 equal the count and read 0.
    EXPECT_EQ(pelraw::foveon_curve_lookup(ten, 10), 0);
    EXPECT_EQ(pelraw::foveon_curve_lookup(ten, -10), 0);
    // Negative indices give the negated entry: 9 reads the last value, 77, and -9 gives -77.
    EXPECT_EQ(pelraw::foveon_curve_lookup(ten, 9), 77);
    EXPECT_EQ(pelraw::foveon_curve_lookup(ten, -9), -77);
    EXPECT_EQ(pelraw::foveon_curve_lookup(ten, 0), 1);
    // The most negative int, whose magnitude no int can hold, also reads 0.
    EXPECT_EQ(pelraw::foveon_curve_lookup(ten, -2147483647 - 1), 0);

    FoveonCurve set[3];
    const float dq[3] = {10, 20, 5}, div[3] = {1, 2, 0.5f};  // mul 10, 10, 10
    pelraw::foveon_make_curve_set(set, dq, div, 0);
    EXPECT_EQ(set[0], pelraw::foveon_make_curve(10, 10, 0));
    // set[2] has half of set[0]'s dq and half its div yet equals it; with dq / div = 10 for both,
    // each matches make_curve(10, 10, 0).
    EXPECT_EQ(set[2], set[0]);
}

// The row holds four int16_t per column, as pixels do, and the mean reads channel 1 over the
// inclusive column range the pair names. With four values the smallest and largest (30 and 90) are
// dropped; with two, both count.
TEST_F(FoveonStages, TrimmedMeanDropsTheExtremes) {
    // Channel 1 of columns 0..5: 10, 20, 40, 30, 90, 50.
    int16_t row[6 * 4] = {};
    const int16_t values[6] = {10, 20, 40, 30, 90, 50};
    for (int i = 0; i < 6; i++) row[4 * i + 1] = values[i];
    // With a filter f each value becomes v + f (v - left), the left neighbour read unfiltered: 40
    // + 0.5 (40 - 20) = 50, 30 + 0.5 (30 - 40) = 25, 90 + 0.5 (90 - 30) = 120, 50 + 0.5 (50 - 90)
    // = 30.
    const int two[2] = {1, 2}, four[2] = {2, 5};
    EXPECT_FLOAT_EQ(pelraw::foveon_trimmed_mean(row, 1, two, 0), 30);   // (20 + 40) / 2
    EXPECT_FLOAT_EQ(pelraw::foveon_trimmed_mean(row, 1, four, 0), 45);  // (40 + 50) / 2
    // With a filter of 0.5: 50, 25, 120, 30 -> (50 + 30) / 2.
    EXPECT_FLOAT_EQ(pelraw::foveon_trimmed_mean(row, 1, four, 0.5f), 40);
}

TEST_F(FoveonStages, BlackPerRowMixesShieldMeansAndDrift) {
    // Columns 1-2 read 100 + r, columns 3-5 read 50, 80 + r, 300 (trimmed: 80 + r); channel c
    // adds 10 c. Drift 4 and 1 at the top, 8 and 3 at the bottom: with f = r / 29,
    // black = (100 + r + 3 (80 + r) - 4 - 4 f) / 4 - 1 - 2 f + 10 c = 83 + r - 3 f + 10 c.
    picture(6, 30, 0, 0, 0);
    for (int r = 0; r < 30; r++)
        for (int c = 0; c < 3; c++) {
            // Column 0 lies in neither dark range named below, and the expected formula leaves its
            // 0 out.
            const int columns[6] = {0, 100 + r, 100 + r, 50, 80 + r, 300};
            for (int col = 0; col < 6; col++)
                reinterpret_cast<int16_t*>(state.image_buffer[r * 6 + col])[c] =
                    static_cast<int16_t>(columns[col] + 10 * c);
        }
    pelraw::FoveonCalibration k;
    // The dark ranges are inclusive, 1..2 and 3..5, matching the two column groups set above.
    k.dark_columns[0][0] = 1, k.dark_columns[0][1] = 2;
    k.dark_columns[1][0] = 3, k.dark_columns[1][1] = 5;
    for (int c = 0; c < 3; c++) {
        // Every channel gets the same drift, so only the 10 c offset separates channels; the drift
        // runs linearly from the top pair to the bottom pair with f = r / 29.
        k.ddft[1][c][0] = 4, k.ddft[1][c][1] = 1;
        k.ddft[2][c][0] = 8, k.ddft[2][c][1] = 3;
    }
    pelraw::FoveonBlack black = pelraw::foveon_black_per_row(state, k);
    auto expected = [](int r, int c) { return 83 + r - 3 * r / 29.0 + 10 * c; };
    for (int r = 8; r <= 18; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(black[3 * r + c], expected(r, c), 1e-3) << r;
    // Rows 0..7 match rows 8..15 in channel 1, and rows 19..29 match rows 8..18 in channel 2:
    // outside rows 8..18 the black repeats values from inside that band.
    for (int r = 0; r < 8; r++) EXPECT_FLOAT_EQ(black[3 * r + 1], black[3 * (r + 8) + 1]);
    for (int r = 19; r < 30; r++) EXPECT_FLOAT_EQ(black[3 * r + 2], black[3 * (r - 11) + 2]);
}

TEST_F(FoveonStages, LinearisationAppliesBlackPolynomialGainAndNeutral) {
    picture(3, 2, 8193, 1001, 101);
    for (int col = 0; col < 3; col++) set(1, col, 8194, 1002, 102);
    // Black 0.5 and 1.5: floor(-0.5) = -1 and floor(-1.5) = -2 give 8192, 1000, 100 both rows.
    const pelraw::FoveonBlack black = {0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f};
    pelraw::FoveonCalibration k;
    for (int c = 0; c < 3; c++) k.ppm[c][0][c] = 1;  // + value^2 >> 14: 4096, 61, 0
    // Values are divided by div, so channel 1's 0.5 doubles 1061 to 2122.
    k.div[0] = 1, k.div[1] = 0.5f, k.div[2] = 1;
    // Gain columns 1 and 2 on row 0, 3 and 3 on row 1; 3 columns make a step of 3:
    // row 0 gains 1, 4/3, 5/3 across.
    pelraw::FoveonGain gain{{1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3}, 2, 2, 3};
    pelraw::foveon_linearise(state, k, black, gain);
    // After black and the square term the values are 12288, 1061, 100; row 0's gains 1, 4/3, 5/3
    // scale them with fractions dropped (2122 * 5 / 3 = 3536.7 gives 3536), and row 1's gain 3
    // takes channel 0 to 36864, which is capped at 32000.
    const int want[2][3][3] = {{{12288, 2122, 100}, {16384, 2829, 133}, {20480, 3536, 166}},
                               {{32000, 6366, 300}, {32000, 6366, 300}, {32000, 6366, 300}}};
    for (int r = 0; r < 2; r++)
        for (int col = 0; col < 3; col++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(at(r, col, c), want[r][col][c]) << r << "," << col << "," << c;
}

TEST_F(FoveonStages, DefectsTakeTheMeanOfTheNamedNeighbours) {
    picture(5, 4, 0, 0, 0);
    set(1, 2, 10, 100, -7);
    set(1, 4, 21, 200, -2);
    set(2, 2, 30, 300, 0);
    // Entries carry the row from bit 20 and the column from bit 8, less keep[1] and keep[0]: 3 - 2
    // gives row 1 and 4 - 1 column 3; the low byte names the neighbours to average.
    const int keep[4] = {1, 2, 0, 0};
    const uint32_t entries[] = {
        3u << 20 | 4u << 8 | 0x12,  // row 1, column 3
        3u << 20 | 5u << 8 | 0xFF,  // column 4 is the last: ignored
        2u << 20 | 3u << 8 | 0x01,  // row 0: ignored
    };
    // Bits 1 and 4 are (-1, 0) and (0, 1): pixels (0, 3) and (1, 4).
    set(0, 3, 5, 50, 9);
    pelraw::foveon_repair_defects(state, entries, 3, keep);
    EXPECT_EQ(at(1, 3, 0), 13);   // (5 + 21) / 2
    EXPECT_EQ(at(1, 3, 1), 125);  // (50 + 200) / 2
    EXPECT_EQ(at(1, 3, 2), 3);    // (9 - 2) / 2, toward zero
    // Still 21, so the 0xFF entry on the last column changed nothing.
    EXPECT_EQ(at(1, 4, 0), 21);
}

TEST_F(FoveonStages, BrightPixelsMoveTowardTheirLargestValue) {
    picture(4, 1, 0, 0, 0);
    set(0, 0, 1200, 1500, 1800);
    set(0, 1, 2000, 2100, 2500);  // dmin >= 2 limit
    set(0, 2, 900, 3000, 3000);   // one value not above the limit
    pelraw::foveon_soften_highlights(state, 1000);
    // i = 0x4000 - (200 << 14) / 1000 = 13108; 0x4000 - 13108^2 >> 14 = 5897; 5897^2 >> 14 = 2122
    EXPECT_EQ(at(0, 0, 0), 1200 + (600 * 2122 >> 14));
    EXPECT_EQ(at(0, 0, 1), 1500 + (300 * 2122 >> 14));
    EXPECT_EQ(at(0, 0, 2), 1800);
    EXPECT_EQ(at(0, 1, 0), 2500);
    EXPECT_EQ(at(0, 1, 1), 2500);
    EXPECT_EQ(at(0, 2, 0), 900);
}

TEST_F(FoveonStages, RedSmoothingPullsASpikeFurther) {
    picture(5, 5, 0, 7, 7);
    set(2, 2, 1600, 7, 7);
    pelraw::foveon_smooth_red(state);
    // Across: (6 * 1600 + 8) >> 4 = 600; down: (6 * 600 + 8) >> 4 = 225 = s;
    // 1600 + ((1600 - 225) >> 3) = 1771.
    EXPECT_EQ(at(2, 2, 0), 1771);
    // Only channel 0 is smoothed; the other channels keep 7.
    EXPECT_EQ(at(2, 2, 1), 7);
    // picture allocates a fresh buffer, so the second run starts from an all-zero picture.
    picture(5, 5, 0, 0, 0);
    set(2, 2, 31000, 0, 0);
    pelraw::foveon_smooth_red(state);
    EXPECT_EQ(at(2, 2, 0), 32000);  // 31000 + 3330, capped
}

TEST_F(FoveonStages, NoiseShapingFollowsBothCurves) {
    picture(5, 5, 100, 100, 100);
    // Curves hold their count first, then values: seven gives 4 at index 0, and six gives 7 at
    // index 0 and, with a count of 1, 0 from index 1 on.
    const FoveonCurve seven{3, 4, 0, 0}, six{1, 7};
    // With an empty first curve every lookup in it reads 0.
    pelraw::foveon_smooth_noise(state, FoveonCurve{0}, seven);
    // Only the centre is inside the borders: d = -4 each, s = -12 >> 3 = -2: 100 - 4 + 2.
    EXPECT_EQ(at(2, 2, 0), 98);
    // Column 1 lies in the border, so it keeps 100.
    EXPECT_EQ(at(2, 1, 0), 100);
    picture(5, 5, 100, 100, 100);
    pelraw::foveon_smooth_noise(state, six, seven);
    // Second pass: t = 5 * 125 = 625; T = 2250; S = 354; j = (354 << 16) / 2250 = 10310;
    // (10310 * 625 + 0x8000) >> 16 = 98, which is the value: curve 6 at 0 adds 7.
    EXPECT_EQ(at(2, 2, 1), 105);
}

TEST_F(FoveonStages, ColourTransformAppliesCurvesMatrixAndClip) {
    picture(3, 1, 0, 0, 0);
    set(0, 0, 100, 200, 300);
    set(0, 1, 30000, -50, 0);
    const FoveonCurve curves[3] = {FoveonCurve{0}, FoveonCurve{0}, FoveonCurve{0}};
    const float mix[3][3] = {{1, 0, 0}, {0.5f, 0.5f, 0}, {0, 0, 2}};
    pelraw::foveon_transform_colours(state, curves, mix);
    EXPECT_EQ(at(0, 0, 0), 100);
    // Row 1 of the matrix averages channels 0 and 1: (100 + 200) / 2 = 150.
    EXPECT_EQ(at(0, 0, 1), 150);
    EXPECT_EQ(at(0, 0, 2), 600);
    // 30000 in channel 0 comes out as 24000, while channel 1 keeps the exact mix 15000 - 25 =
    // 14975.
    EXPECT_EQ(at(0, 1, 0), 24000);
    EXPECT_EQ(at(0, 1, 1), 14975);
    EXPECT_EQ(at(0, 1, 2), 0);

    picture(1, 1, 10, 20, 30);
    // Channel 0's curve has 2 entries: 10 and 10 - 18 are beyond it. Channel 1's has 25 of
    // value 3: 20 - 3 = 17; sum = (10 + 34 + 30) >> 2 = 18; 17 - curve(-1) = 17 + 3 = 20.
    FoveonCurve threes(26, 3);
    threes[0] = 25;
    const FoveonCurve with[3] = {FoveonCurve{2, 2, 2}, threes, FoveonCurve{0}};
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    pelraw::foveon_transform_colours(state, with, identity);
    // With the identity matrix the curve steps cancel and the pixel comes back as it went in.
    EXPECT_EQ(at(0, 0, 0), 10);
    EXPECT_EQ(at(0, 0, 1), 20);
    EXPECT_EQ(at(0, 0, 2), 30);
}

TEST_F(FoveonStages, ChromaSmoothingCoversWholeCellsOnly) {
    picture(10, 9, 1000, 1000, 1000);
    const FoveonCurve curves[3] = {FoveonCurve{1, 3}, FoveonCurve{1, 3}, FoveonCurve{1, 3}};
    pelraw::foveon_smooth_chroma(state, curves);
    // A flat picture smooths to itself: j = 1 << 16, target 0, curve 3 each, s = 1.
    EXPECT_EQ(at(0, 0, 0), 1002);
    // Row 7, column 7 still changes, so rows and columns 0..7 are covered.
    EXPECT_EQ(at(7, 7, 2), 1002);
    EXPECT_EQ(at(8, 0, 0), 1000);  // the ninth row has no cell
    EXPECT_EQ(at(0, 8, 0), 1000);
}

TEST_F(FoveonStages, BlackSmoothingFollowsTheWindowAndBothPasses) {
    // One channel of interest (0); rows 10, 30, 12, 11. Window: row 1 is a peak -> 12;
    // row 2 is not above 30 and not below 11 -> unchanged. Last = (12 + 11) / 2; row 0 =
    // (12 + 11.5) / 2.
    pelraw::FoveonBlack black = {10, 0, 0, 30, 0, 0, 12, 0, 0, 11, 0, 0};
    const double total[3] = {400, 0, 0};
    pelraw::foveon_smooth_black(black, total, 2);
    // Reworks the expected values: a forward exponential pass with weight 1 - e^(-1/24) over the
    // windowed rows, their mean fsum, then a backward pass that subtracts fsum.
    const double val = 1 - std::exp(-1.0 / 24);
    double b[4] = {11.75, 12, 12, 11.5};
    double fsum = b[0];
    for (int r = 1; r < 4; r++) fsum += b[r] = (b[r] - b[r - 1]) * val + b[r - 1];
    fsum /= 4;
    double last = b[3];
    for (int r = 3; r >= 0; r--) last = b[r] = (b[r] - fsum - last) * val + last;
    // Each result is that two-pass value plus half the mean plus the last argument, 2.
    for (int r = 0; r < 4; r++) EXPECT_NEAR(black[3 * r], b[r] + fsum / 2 + 2, 1e-4) << r;
}

TEST_F(FoveonStages, CropKeepsTheActiveArea) {
    picture(6, 5, 0, 0, 0);
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 6; c++) set(r, c, 10 * r + c, 0, 0);
    const int keep[4] = {0, 1, 0, 0}, active[4] = {2, 2, 5, 6};  // rows 1..3, columns 2..4
    pelraw::foveon_crop(state, active, keep);
    ASSERT_EQ(state.image_width, 3);
    ASSERT_EQ(state.image_height, 3);
    // 12 and 34 are 10 * row + column of the source, so the kept corners are (1, 2) and (3, 4).
    EXPECT_EQ(at(0, 0, 0), 12);
    EXPECT_EQ(at(2, 2, 0), 34);
    const int outside[4] = {4, 2, 9, 6};
    // An area running past the cropped picture leaves its size as it is.
    pelraw::foveon_crop(state, outside, keep);
    EXPECT_EQ(state.image_width, 3);
}

// --- Whole files

class FoveonDecode : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        path_ = dir_.file("shot.x3f");
    }
    // The thread count goes back to 0 after tests that set it.
    void TearDown() override { pelraw::set_engine_thread_count(0); }
    EngineRun decode(const Bytes& file, std::vector<std::string> options = {}) {
        write_file(path_, file);
        // The old output is removed so output() never reads a file left by an earlier decode in
        // the same test.
        std::filesystem::remove(dir_.file("shot.ppm"));
        reset_engine();
        options.insert(options.begin(), {"pelraw", "-t", "0"});  // the fixture says "rotated"
        options.push_back(path_);
        return run_engine(options);
    }
    Bytes output() const { return read_file(dir_.file("shot.ppm")); }
    TempDir dir_;
    std::string path_;
};

// A gradient picture with a calibration block made for the same size.
LayerFile calibrated(int width, int height) {
    LayerFile f;
    f.picture = gradient_picture(width, height);
    f.camf = calibration_block(width, height);
    return f;
}

std::string header_of(const Bytes& ppm, size_t length) {
    // The length is clamped to the output's size, so a short output gives a short string rather
    // than a read past its end.
    return std::string(ppm.begin(), ppm.begin() + std::min(length, ppm.size()));
}

TEST_F(FoveonDecode, DecodesToTheActiveAreaInColour) {
    EngineRun run = decode(layer_file(calibrated(48, 40)));
    EXPECT_EQ(run.err, "");
    Bytes ppm = output();
    // Active area: columns 7 .. 46 (40), rows 1 .. 36 (bottom 39 - 2).
    ASSERT_EQ(header_of(ppm, 13), "P6\n40 36\n255\n");
    // 13 header bytes, then three 8-bit values per pixel.
    ASSERT_EQ(ppm.size(), 13u + 40 * 36 * 3);
    int lit = 0;
    // More nonzero bytes than the 40 * 36 pixel count means over a third of the 4320 values are
    // lit.
    for (size_t i = 13; i < ppm.size(); i++) lit += ppm[i] > 0;
    EXPECT_GT(lit, 40 * 36);
}

TEST_F(FoveonDecode, DocumentModeWritesTheLoadedLayers) {
    LayerFile f = calibrated(24, 22);
    EngineRun run = decode(layer_file(f), {"-D", "-4"});
    EXPECT_EQ(run.err, "");
    Bytes ppm = output();
    const std::string header = "P6\n24 22\n65535\n";
    ASSERT_EQ(header_of(ppm, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 24 * 22 * 6);
    int wrong = 0;
    for (size_t i = 0; i < f.picture.values.size(); i++) {
        // Values are read big-endian and compared with what the fixture encoded.
        unsigned got = ppm[header.size() + 2 * i] << 8 | ppm[header.size() + 2 * i + 1];
        wrong += got != f.picture.values[i];
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(FoveonDecode, ThreadCountDoesNotChangeTheResult) {
    const Bytes file = layer_file(calibrated(40, 96));  // six bands of 16 rows
    pelraw::set_engine_thread_count(1);
    decode(file, {"-4"});
    const Bytes one = output();
    pelraw::set_engine_thread_count(3);
    decode(file, {"-4"});
    EXPECT_EQ(output(), one);
    // Guards against two empty outputs passing as equal.
    EXPECT_GT(one.size(), 1000u);
}

TEST_F(FoveonDecode, UnknownWhiteBalanceLeavesTheLoadedPicture) {
    LayerFile f = calibrated(24, 22);
    f.white_balance = "Candle";
    EngineRun run = decode(layer_file(f));
    // The picture is still written, at its uncropped 24 x 22, after the message.
    EXPECT_EQ(run.err, path_ + ": Invalid white balance \"Candle\"\n");
    EXPECT_EQ(header_of(output(), 13), "P6\n24 22\n255\n");
}

Bytes with_length(Bytes block, size_t record, uint32_t length) {
    // The record's length sits at its byte 8, little-endian.
    for (int i = 0; i < 4; i++) block[record + 8 + i] = static_cast<uint8_t>(length >> (8 * i));
    return block;
}

TEST_F(FoveonDecode, BrokenRecordChainGivesOneClearMessage) {
    const Bytes block = calibration_block(24, 22);
    // An extra record after the block gives the last case a final record to overstate: its length
    // is 4 more than its bytes.
    Bytes extra = CamfBlock().ints("Extra", {1}).bytes();
    Bytes tail = block;
    tail.insert(tail.end(), extra.begin(), extra.end());
    struct Case {
        const char* name;
        Bytes block;
    } cases[] = {
        {"first record past the end", with_length(block, 0, 0x7FFFFFF0)},
        {"record length zero", with_length(block, 0, 0)},
        {"record shorter than its header", with_length(block, 0, 8)},
        {"last record past the end",
         with_length(tail, block.size(), static_cast<uint32_t>(extra.size() + 4))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LayerFile f = calibrated(24, 22);
        f.camf = k.block;
        EngineRun run = decode(layer_file(f));
        EXPECT_EQ(run.err, path_ + ": Corrupt camera data block\n");
        EXPECT_EQ(header_of(output(), 13), "P6\n24 22\n255\n");  // the picture as loaded
    }
}

TEST_F(FoveonDecode, HostileFilesAreSurvived) {
    LayerFile f = calibrated(24, 22);
    f.stream_cut = 300;
    const Bytes truncated = layer_file(f);
    f.stream_cut = 0;
    f.camf_overstated = 3000;  // the data block runs past the end of the file
    const Bytes long_camf = layer_file(f);
    CamfBlock odd;
    odd.parameters("WhiteBalanceIlluminants", {{"Auto", "AutoIllum"}})
        .floats("AutoIllum", {3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0})  // a neutral of zero
        .floats("SpatialGain", {3, 1, 1}, {1, 1, 1});
    LayerFile zero = calibrated(24, 22);
    zero.camf = odd.bytes();
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> messages;  // exactly one line holds one of these
    } cases[] = {
        // Past its end the stream meets the directory's bytes: either report may come first.
        {"raw data cut short", truncated, {"Unexpected end of file", "Corrupt data near"}},
        {"data block past the end", long_camf, {": Unexpected end of file\n"}},
        {"neutral of zero", layer_file(zero), {": Invalid white balance \"Auto\"\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EngineRun run = decode(k.file);
        // Occurrences of every listed message are counted together, so the total must be exactly
        // one.
        int found = 0;
        for (const std::string& m : k.messages)
            for (size_t at = run.err.find(m); at != std::string::npos; at = run.err.find(m, at + 1))
                found++;
        EXPECT_EQ(found, 1) << run.err;
        // Each damaged file still leaves an output.
        EXPECT_FALSE(output().empty());
    }
}

}  // namespace
