// The Sony column loader on differences of every short length, each with both signs.
#include <gtest/gtest.h>

#include <vector>

#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/sony_column_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

constexpr int kHeight = 4, kWidth = 3;

// Read as column 2 (rows 0, 2, 1, 3), then columns 1 and 0, the differences are
// 0, +1, -1, +3, -2, +7, -4, +8, +16, +4067, 0, -4: bit lengths 0, 1, 1, 2, 2, 3, 3, 4, 5,
// 12, 0, 3.
const std::vector<int> kSamples = {
    28,   1,  0,  //
    4095, 4,  0,  //
    4095, 8,  1,  //
    4091, 12, 3,
};

TEST(SonyColumns, ShortDifferencesGiveBackTheSamples) {
    reset_engine();
    state.raw_height = state.image_height = state.buffer_height = kHeight;
    state.raw_width = state.image_width = state.buffer_width = kWidth;
    state.cfa_pattern = 0x94949494;
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(kHeight * kWidth);
    EngineInput input(sony_column_stream(kSamples, kHeight, kWidth));
    pelraw::sony_column_load_raw(state);
    EXPECT_EQ(state.data_error, 0);
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++)
            EXPECT_EQ(pelraw::mosaic_sample(state, r, c), kSamples[r * kWidth + c])
                << r << "," << c;
}

}  // namespace
