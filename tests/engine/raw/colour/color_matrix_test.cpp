/*
 * Checks that derive_from_camera_xyz turns a camera-from-XYZ matrix into daylight multipliers and
 * a camera_to_rgb matrix, and how pseudo_inverse handles square and rank-deficient input. SetUp
 * fills both state arrays with 9, so any entry the code under test does not write still reads 9
 * afterwards. invert3 and expect_consistent redo the arithmetic in double precision apart from the
 * engine, and the tests compare the state with them. A matrix that cannot be inverted must set
 * keep_camera_colours and change nothing else.
 */
#include "engine/raw/colour/color_matrix.h"

#include <gtest/gtest.h>

#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

constexpr double kTolerance = 1e-5;

class ColorMatrixTest : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        for (auto& row : state.camera_to_rgb)
            for (float& v : row) v = 9;
        for (float& v : state.preset_multipliers) v = 9;
    }
};

// Inverse of a 3x3 matrix by cofactors, independent of the code under test.
void invert3(const double m[3][3], double out[3][3]) {
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // Adjugate over determinant: out[i][j] is the cofactor of m[j][i], and taking rows and
            // columns in cyclic order gives it its sign, e.g. i=0, j=1 gives m[2][1]*m[0][2] -
            // m[2][2]*m[0][1].
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
}

TEST_F(ColorMatrixTest, InverseOfXyzFromRgbGivesIdentity) {
    double cam_xyz[4][3] = {};
    // With cam_xyz the inverse of xyz_from_rgb, the camera-from-RGB product is the identity, so
    // each row sums to 1 and every multiplier is 1.
    invert3(pelraw::xyz_from_rgb, cam_xyz);
    pelraw::derive_from_camera_xyz(state, cam_xyz);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(state.preset_multipliers[i], 1, kTolerance);
        for (int j = 0; j < 3; j++) EXPECT_NEAR(state.camera_to_rgb[i][j], i == j, kTolerance);
        EXPECT_EQ(state.camera_to_rgb[i][3], 9);  // columns past color_count stay
    }
    EXPECT_EQ(state.preset_multipliers[3], 9);
    EXPECT_EQ(state.keep_camera_colours, 0);
}

// Daylight multipliers are 1 / row sums of cam_xyz x xyz_from_rgb; camera_to_rgb is a left
// inverse of the row-normalised camera-from-RGB matrix.
void expect_consistent(const double cam_xyz[4][3], int colours) {
    double cam_rgb[4][3] = {};
    for (int i = 0; i < colours; i++) {
        double sum = 0;
        for (int j = 0; j < 3; j++) {
            // cam_rgb = cam_xyz × xyz_from_rgb; its row sum is the channel's response to RGB white
            // (1, 1, 1).
            for (int k = 0; k < 3; k++) cam_rgb[i][j] += cam_xyz[i][k] * pelraw::xyz_from_rgb[k][j];
            sum += cam_rgb[i][j];
        }
        // Relative tolerance, as 1 / sum grows large when a row sum nears zero.
        EXPECT_NEAR(state.preset_multipliers[i], 1 / sum, kTolerance * std::abs(1 / sum));
        for (double& v : cam_rgb[i]) v /= sum;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double product = 0;
            // camera_to_rgb (3 × colours) times the normalised cam_rgb (colours × 3) must be the
            // identity; 1e-4 allows for its float entries.
            for (int k = 0; k < colours; k++) product += state.camera_to_rgb[i][k] * cam_rgb[k][j];
            EXPECT_NEAR(product, i == j, 1e-4) << i << "," << j;
        }
}

TEST_F(ColorMatrixTest, FourColoursFillFourColumns) {
    state.color_count = 4;
    const double cam_xyz[4][3] = {{0.6461, -0.0907, -0.0882},
                                  {-0.4300, 1.2184, 0.2378},
                                  {-0.0819, 0.1944, 0.5931},
                                  {0.2000, 0.5000, 0.1000}};
    pelraw::derive_from_camera_xyz(state, cam_xyz);
    expect_consistent(cam_xyz, 4);
    for (int i = 0; i < 3; i++) EXPECT_NE(state.camera_to_rgb[i][3], 9);
    EXPECT_EQ(state.keep_camera_colours, 0);
}

TEST_F(ColorMatrixTest, NegativeRowSumGivesNegativeMultiplier) {
    const double cam_xyz[4][3] = {{0.8, 0.1, 0.0}, {-0.9, -0.2, 0.1}, {0.0, 0.1, 0.9}};
    pelraw::derive_from_camera_xyz(state, cam_xyz);
    EXPECT_LT(state.preset_multipliers[1], 0);
    expect_consistent(cam_xyz, 3);
}

TEST_F(ColorMatrixTest, MatrixThatCannotBeInvertedChangesNothing) {
    struct Case {
        const char* name;
        double cam_xyz[4][3];
    };
    const Case cases[] = {
        {"zero_row", {{0.8, 0.1, 0.0}, {0, 0, 0}, {0.0, 0.1, 0.9}}},
        {"rank_2", {{0.5, 0.2, 0.1}, {1.0, 0.4, 0.2}, {0.0, 0.1, 0.9}}},
    };
    for (const Case& c : cases) {
        // A zero row has a zero sum and rank_2's second row is twice its first, so neither can be
        // normalised and inverted.
        pelraw::derive_from_camera_xyz(state, c.cam_xyz);
        EXPECT_EQ(state.keep_camera_colours, 1) << c.name;
        EXPECT_EQ(state.camera_to_rgb[0][0], 9) << c.name;
        EXPECT_EQ(state.preset_multipliers[0], 9) << c.name;
    }
}

TEST_F(ColorMatrixTest, PseudoInverseOfASquareMatrixIsItsInverseTransposed) {
    const double in[3][3] = {{2, 0, 0}, {0, 4, 0}, {1, 0, 1}};
    // The inverse of in is {{0.5,0,0},{0,0.25,0},{-0.5,0,1}}; out holds its transpose.
    const double expected[3][3] = {{0.5, 0, -0.5}, {0, 0.25, 0}, {0, 0, 1}};
    double out[3][3];
    EXPECT_TRUE(pelraw::pseudo_inverse(in, out, 3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(out[i][j], expected[i][j], 1e-12) << i << j;
}

TEST_F(ColorMatrixTest, PseudoInverseOfSingularMatrixIsZero) {
    const double in[2][3] = {{1, 2, 3}, {2, 4, 6}};
    // The second row is twice the first, so the rank is 1; out starts at 7 so that its zeroing
    // shows.
    double out[2][3] = {{7, 7, 7}, {7, 7, 7}};
    EXPECT_FALSE(pelraw::pseudo_inverse(in, out, 2));
    for (auto& row : out)
        for (double v : row) EXPECT_EQ(v, 0);
}

}  // namespace
