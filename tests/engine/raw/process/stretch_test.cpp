// Resampling to square pixels: each new sample and the new size are rounded to nearest.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace {

struct StretchCase {
    const char* name;
    double ratio;  // pixel width over height: below 1 adds rows, above 1 adds columns
    std::vector<uint16_t> line, expected;
};

class Stretch : public testing::TestWithParam<StretchCase> {};

TEST_P(Stretch, RoundsSamplesAndSize) {
    const StretchCase& k = GetParam();
    const bool wider = k.ratio > 1;
    const int n = static_cast<int>(k.line.size());
    pelmora_test::reset_engine();
    state.image_height = state.buffer_height = static_cast<uint16_t>(wider ? 1 : n);
    state.image_width = state.buffer_width = static_cast<uint16_t>(wider ? n : 1);
    state.color_count = 3;
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(n);
    for (int i = 0; i < n; i++) state.image_buffer[i][0] = k.line[i];
    state.pixel_aspect_ratio = k.ratio;
    pelraw::stretch(state);
    const size_t length = wider ? state.image_width : state.image_height;
    ASSERT_EQ(length, k.expected.size());
    EXPECT_EQ(wider ? state.image_height : state.image_width, 1);
    for (size_t i = 0; i < length; i++) EXPECT_EQ(state.image_buffer[i][0], k.expected[i]) << i;
}

// Halfway between 100 and 201 is 150.5. A ratio of 0.8 on 3 rows asks for 3.75 rows, one of
// 1.25 on 3 columns for 3.75 columns.
INSTANTIATE_TEST_SUITE_P(
    Table, Stretch,
    testing::Values(StretchCase{"taller_halfway", 0.5, {100, 201}, {100, 151, 201, 201}},
                    StretchCase{"taller_size", 0.8, {100, 200, 300}, {100, 180, 260, 300}},
                    StretchCase{"wider_halfway", 2, {100, 201}, {100, 151, 201, 201}},
                    StretchCase{"wider_size", 1.25, {100, 200, 300}, {100, 180, 260, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
