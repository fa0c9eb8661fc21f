// DNG samples of a sensor turned 45 degrees: where each sensor site lands in the upright image.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "engine/raw/load/plain_loaders.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace {

// Two sensor rows of four on a layout 2 wide: sensor (row, col) lands on image row
// row + 1 - col / 2, column row + (col + 1) / 2.
TEST(DngTurnedSensor, EachSampleLandsOnItsDiagonalSite) {
    pelmora_test::reset_engine();
    state.image_height = state.buffer_height = 3;
    state.image_width = state.buffer_width = 4;
    state.cfa_pattern = 0x94949494;
    state.raw_image_count = 1;
    state.rotated_sensor_width = 2;
    std::iota(state.tone_curve, state.tone_curve + 4096, uint16_t{0});
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(12);
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 4; col++) {
            const uint16_t sample = static_cast<uint16_t>(100 + 10 * row + col);
            pelraw::dng_store_pixel(state, row, col, &sample);
        }
    const uint16_t expected[3][4] = {
        {0, 102, 103, 0},
        {100, 101, 112, 113},
        {0, 110, 111, 0},
    };
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(pelraw::mosaic_sample(state, r, c), expected[r][c]) << r << "," << c;
}

}  // namespace
