/*
 * Tests how mosaic sites map to colours and buffer pixels. sensor_colour reads either the pattern
 * word or, for pattern 1, a 16x16 table shifted by the margins. store_mosaic_sample writes one
 * sample into its site's colour channel, puts a 2x2 cell into one pixel when shrink is set, and
 * drops sites outside the buffer. Each test starts from a reset engine and a zeroed buffer.
 */
#include "engine/raw/state/mosaic.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

class MosaicTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
    void TearDown() override { state.image_buffer.reset(); }

    // The () value-initialises the buffer, so every channel starts at zero and the tests can show
    // which channels a store left alone. The width set here is the stride that pixel uses.
    void allocate(int height, int width) {
        state.buffer_height = static_cast<uint16_t>(height);
        state.buffer_width = static_cast<uint16_t>(width);
        state.image_buffer.reset(new pelraw::Pixel[static_cast<size_t>(height) * width]());
    }
    // Row-major lookup: (1, 2) in a 4-wide buffer is element 6.
    const uint16_t* pixel(int row, int col) {
        return state.image_buffer[row * state.buffer_width + col];
    }
};

struct ColourCase {
    uint32_t cfa_pattern;
    int top_margin, left_margin, row, col, expected;
};

class SensorColour : public MosaicTest, public testing::WithParamInterface<ColourCase> {};

TEST_P(SensorColour, FollowsPatternWordOr16x16Table) {
    const ColourCase& c = GetParam();
    state.cfa_pattern = c.cfa_pattern;
    state.top_margin = static_cast<uint16_t>(c.top_margin);
    state.left_margin = static_cast<uint16_t>(c.left_margin);
    EXPECT_EQ(pelraw::sensor_colour(state, c.row, c.col), c.expected);
}

// 0x000000E4: rows 0-1 colours 0 1 / 2 3, rows 2-7 colour 0, repeating every 8 rows.
INSTANTIATE_TEST_SUITE_P(
    Table, SensorColour,
    testing::Values(ColourCase{0x000000E4, 0, 0, 0, 0, 0}, ColourCase{0x000000E4, 0, 0, 0, 1, 1},
                    ColourCase{0x000000E4, 0, 0, 1, 0, 2}, ColourCase{0x000000E4, 0, 0, 1, 3, 3},
                    ColourCase{0x000000E4, 0, 0, 2, 1, 0}, ColourCase{0x000000E4, 0, 0, 9, 5, 3},
                    ColourCase{0x000000E4, 5, 5, 0, 1, 1},  // margins only matter for the table
                    ColourCase{0x94949494, 0, 0, 0, 0, 0}, ColourCase{0x94949494, 0, 0, 1, 1, 2},
                    ColourCase{1, 0, 0, 0, 0, 2}, ColourCase{1, 0, 0, 0, 3, 3},
                    ColourCase{1, 0, 0, 1, 2, 0}, ColourCase{1, 0, 0, 5, 7, 1},
                    ColourCase{1, 0, 0, 10, 11, 0}, ColourCase{1, 1, 2, 0, 0, 0},
                    ColourCase{1, 1, 0, 14, 15, 3}, ColourCase{1, 0, 0, 16, 17, 1},
                    ColourCase{1, 3, 4, 4, 5, 3}));

// 0xE1: (even, even) 1, (even, odd) 0, (odd, even) 2, (odd, odd) 3.
TEST_F(MosaicTest, StoresIntoTheSiteColourChannel) {
    allocate(4, 4);
    // Rows 1 and 3 are odd, so under this pattern (1, 2) is odd-even (colour 2) and (3, 3) is
    // odd-odd (colour 3).
    state.cfa_pattern = 0xE1E1E1E1;
    pelraw::store_mosaic_sample(state, 1, 2, 500);
    pelraw::store_mosaic_sample(state, 3, 3, 700);
    EXPECT_EQ(pixel(1, 2)[2], 500);
    EXPECT_EQ(pixel(3, 3)[3], 700);
    // The other three channels of the written pixel stay zero, so a store touches one channel
    // only.
    EXPECT_EQ(pixel(1, 2)[0] + pixel(1, 2)[1] + pixel(1, 2)[3], 0);
}

TEST_F(MosaicTest, ShrinkPutsA2x2CellIntoOnePixel) {
    allocate(2, 2);
    state.cfa_pattern = 0xE1E1E1E1;
    // With shrink on, the four sites of rows 2-3 and columns 0-1 all fill pixel (1, 0), each in
    // its own colour's channel.
    state.shrink = 1;
    pelraw::store_mosaic_sample(state, 2, 0, 10);
    pelraw::store_mosaic_sample(state, 2, 1, 11);
    pelraw::store_mosaic_sample(state, 3, 0, 12);
    pelraw::store_mosaic_sample(state, 3, 1, 13);
    const uint16_t* cell = pixel(1, 0);
    EXPECT_EQ(cell[1], 10);
    EXPECT_EQ(cell[0], 11);
    EXPECT_EQ(cell[2], 12);
    EXPECT_EQ(cell[3], 13);
    // Channel 1 of the pixels beside the cell stays zero, so no sample spilled over.
    EXPECT_EQ(pixel(0, 0)[1] + pixel(1, 1)[1], 0);
}

TEST_F(MosaicTest, PatternOneStoresThroughThePatternWord) {
    allocate(2, 2);
    state.cfa_pattern = 1;
    pelraw::store_mosaic_sample(state, 0, 0, 5);  // (1 >> 0) & 3 = 1, not the table's 2
    pelraw::store_mosaic_sample(state, 1, 1, 6);  // (1 >> 6) & 3 = 0
    EXPECT_EQ(pixel(0, 0)[1], 5);
    EXPECT_EQ(pixel(1, 1)[0], 6);
}

// Sites one past either edge, negative ones included, must leave the whole zeroed buffer
// untouched.
TEST_F(MosaicTest, SitesOutsideTheBufferAreIgnored) {
    allocate(2, 2);
    state.cfa_pattern = 0xE1E1E1E1;
    for (auto [row, col] : {std::pair{2, 0}, {0, 2}, {-1, 0}, {0, -1}})
        pelraw::store_mosaic_sample(state, row, col, 9);
    for (int i = 0; i < 4; i++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(state.image_buffer[i][c], 0);
}

}  // namespace
