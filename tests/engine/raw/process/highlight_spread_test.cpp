// Highlight rebuild: a map cell is filled from its filled neighbours only when they weigh more
// than one side and one corner.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// A 2 x 2 map of 4 x 4 blocks. The top blocks measure green / red = 2/3; each bottom block is
// clipped and sees one top block on its side and the other on its corner, weight 3, so no
// sweep fills it: it keeps the ratio 1. (Filled, it would take (3 x 2/3 + 2) / 5 = 0.8.)
TEST(HighlightSpread, SideAndCornerAloneLeaveACellUnfilled) {
    reset_engine();
    state.image_height = state.buffer_height = 8;
    state.image_width = state.buffer_width = 8;
    state.shrink = 0;
    state.color_count = 3;
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(64);
    const float multipliers[4] = {1, 0.5f, 0.5f, 0.5f};  // hsat 32000 for red, 16000 for green
    std::memcpy(state.preset_multipliers, multipliers, sizeof multipliers);
    for (int i = 0; i < 64; i++) {  // rows 0-3 are the top blocks
        pelraw::Pixel& p = state.image_buffer[i];
        p[0] = i < 32 ? 30000 : 60000;
        p[1] = i < 32 ? 20000 : 33000;  // in band on top, above it below
        p[2] = 1000;                    // too dark to measure, never rebuilt
    }
    state.highlight_mode = 3;  // grow 2
    pelraw::recover_highlights(state);
    auto channel = [](int c, int first, int last) {
        std::vector<int> values;
        for (int i = first; i < last; i++) values.push_back(state.image_buffer[i][c]);
        return values;
    };
    EXPECT_EQ(channel(1, 0, 32), std::vector<int>(32, 20000));
    EXPECT_EQ(channel(1, 32, 64), std::vector<int>(32, 60000));  // 60000 x 1
    EXPECT_EQ(channel(2, 0, 64), std::vector<int>(64, 1000));
}

}  // namespace
