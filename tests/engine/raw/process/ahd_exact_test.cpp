// AHD against values worked out by hand, and against itself with the tiles placed elsewhere.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/raw/process/mosaic_scene.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

struct DiagonalCase {
    const char* name;
    int row, col;  // the one site that is not 1000
    uint16_t value;
    int channel;       // its colour, missing at its four diagonal neighbours
    uint16_t rebuilt;  // at those four
};

class AhdDiagonal : public testing::TestWithParam<DiagonalCase> {};

// Everything else is a flat 1000, so every green is 1000 in both directions and either
// direction gives the same colour. Red at blue sites and blue at red sites take green plus
// (sum of the four diagonal differences + 1) / 4, rounded down: 3 gives 1, -1 gives 0.
TEST_P(AhdDiagonal, OppositeColourRoundsTheDiagonalDifferences) {
    const DiagonalCase& k = GetParam();
    constexpr int kSize = 16;
    prepare_mosaic(kSize, kSize, kRggb);
    for (int i = 0; i < kSize * kSize; i++)
        state.image_buffer[i][pelraw::sensor_colour(state, i / kSize, i % kSize)] = 1000;
    state.image_buffer[k.row * kSize + k.col][k.channel] = k.value;
    pelraw::ahd_interpolate(state);
    const int other = 2 - k.channel;
    for (int r = 5; r < kSize - 5; r++)
        for (int c = 5; c < kSize - 5; c++) {
            if (pelraw::sensor_colour(state, r, c) != other) continue;
            const bool diagonal = std::abs(r - k.row) == 1 && std::abs(c - k.col) == 1;
            EXPECT_EQ(pixel(r, c)[k.channel], diagonal ? k.rebuilt : 1000) << r << "," << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Table, AhdDiagonal,
                         testing::Values(DiagonalCase{"blue_sum_3", 7, 7, 1003, 2, 1001},
                                         DiagonalCase{"red_sum_minus_1", 8, 8, 999, 0, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tiles of 256 overlap so that no site depends on where they start. The same picture, moved
// two sites down and right (the pattern stays in phase), puts the seams elsewhere: every site
// AHD writes (five in from the edges) must come out the same, seams near 250 included.
TEST(AhdTiles, ResultDoesNotDependOnWhereTilesStart) {
    constexpr int kSize = 300, kShift = 2, kMoved = kSize + kShift;
    const Scene scene = photo_scene(kSize, kSize);
    prepare_mosaic(kSize, kSize, kRggb);
    sample_mosaic(scene);
    pelraw::ahd_interpolate(state);
    const std::vector<uint16_t> placed = buffer_copy();

    Scene moved{kMoved, kMoved, {}};
    for (int r = 0; r < kMoved; r++)
        for (int c = 0; c < kMoved; c++)
            moved.rgb.push_back(r < kShift || c < kShift
                                    ? std::array<uint16_t, 3>{30000, 30000, 30000}
                                    : scene.at(r - kShift, c - kShift));
    prepare_mosaic(kMoved, kMoved, kRggb);
    sample_mosaic(moved);
    pelraw::ahd_interpolate(state);

    int wrong = 0;
    for (int r = 5; r < kSize - 5; r++)
        for (int c = 5; c < kSize - 5; c++)
            for (int ch = 0; ch < 3; ch++) {
                const uint16_t want = placed[(static_cast<size_t>(r) * kSize + c) * 4 + ch];
                const uint16_t got = pixel(r + kShift, c + kShift)[ch];
                if (got != want && wrong++ < 5)
                    ADD_FAILURE() << "site " << r << "," << c << " channel " << ch << ": " << got
                                  << " moved, " << want << " in place";
            }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
