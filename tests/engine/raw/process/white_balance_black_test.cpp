// White balance measured on a mosaic with samples below the black level: they add nothing to
// their colour's sum, never a wrapped negative.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace {

constexpr uint32_t kRggbFour = 0xB4B4B4B4;  // R G / G' B: all four colours in each 2x2

struct BalanceCase {
    const char* name;
    bool automatic;  // else from the camera's white sample block
};

class WhiteBalanceBelowBlack : public testing::TestWithParam<BalanceCase> {};

// Black 100. Blue (colour 2): eight sites at 50, eight at 500, so 3200 over 16 sites; every
// other colour 800 on each of 16 sites, 12800. Blue's multiplier is 4 times the others'.
TEST_P(WhiteBalanceBelowBlack, CountAsZero) {
    pelmora_test::reset_engine();
    state.image_height = state.buffer_height = 8;
    state.image_width = state.buffer_width = 8;
    state.cfa_pattern = kRggbFour;
    state.color_count = 4;
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(64);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const uint16_t v = pelraw::pattern_colour_at(state, r, c) != 2 ? 900 : r < 4 ? 50 : 500;
            pelraw::mosaic_sample(state, r, c) = state.white_sample_block[r][c] = v;
        }
    state.black_level = 100, state.white_level = 1100;
    (GetParam().automatic ? state.auto_white_balance : state.camera_white_balance) = 1;
    pelraw::scale_colors(state);
    const float expected[4] = {1, 1, 4, 1};
    for (int c = 0; c < 4; c++) EXPECT_EQ(state.preset_multipliers[c], expected[c]) << c;
}

INSTANTIATE_TEST_SUITE_P(Table, WhiteBalanceBelowBlack,
                         testing::Values(BalanceCase{"automatic", true},
                                         BalanceCase{"camera", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
