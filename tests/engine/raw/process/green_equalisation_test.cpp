// Green equalisation after wavelet denoising: a green is pulled towards its four diagonal
// neighbours, the two above and the two below, all as they were before any was changed.
#include <gtest/gtest.h>

#include <memory>

#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace {

// Greens change rows every two: R G1 / G3 B / R G3 / G1 B. At half size each channel of the
// 2x2 buffer is flat, which denoising leaves exactly as it is, while a green's neighbours
// above and below are of different greens.
constexpr uint32_t kAlternatingGreens = 0x9CB49CB4;

// G1 48400 and G3 10000, black 0, threshold 32768 (64 in square roots). Greens (1, 2) and
// (2, 1): (2 x 48400 + 2 x 10000) / 8 + 10000 / 2 = 19600 = 140^2, and 140 - 100 is within 64.
TEST(GreenEqualisation, TakesTheLevelOfTheNeighboursAboveAndBelow) {
    pelmora_test::reset_engine();
    state.image_height = state.image_width = 4;
    state.shrink = 1;
    state.buffer_height = state.buffer_width = 2;
    state.cfa_pattern = kAlternatingGreens;
    state.color_count = 3;
    for (float& m : state.preset_multipliers) m = 1;
    state.white_level = 65535;  // already 16 bits: no shift
    state.denoise_threshold = 32768;
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(4);
    for (int i = 0; i < 4; i++) state.image_buffer[i][1] = 48400, state.image_buffer[i][3] = 10000;
    pelraw::wavelet_denoise(state);
    const uint16_t g3[4] = {10000, 19600, 19600, 10000};  // (1, 0) and (2, 3) lie on an edge
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(state.image_buffer[i][3], g3[i]) << i;
        EXPECT_EQ(state.image_buffer[i][1], 48400) << i;
    }
}

}  // namespace
