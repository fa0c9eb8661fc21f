// The white point of the 8-bit output curve, from the histogram of a tiny picture.
#include <gtest/gtest.h>

#include "engine/raw/state/state.h"
#include "engine/raw/output/write_image.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

namespace {

// 100 pixels: 1 % is one count. The white point is the first bin, from the top, where the
// counts so far pass that mark; reaching it is not enough.
TEST(OutputCurve, WhitePointIsWhereTheCountPassesOnePercent) {
    pelmora_test::reset_engine();
    state.image_width = state.image_height = 10;
    state.color_count = 3;
    state.apply_gamma = 0;
    state.channel_histogram[0][1000] = 1;  // reaches the mark
    state.channel_histogram[0][500] = 1;   // passes it
    static uint8_t curve[0x10000];
    pelraw::build_output_curve(state, curve);
    // White 500 bins of 8: 4000 maps to 256 and 2000 to 128.
    EXPECT_EQ(int{curve[2000]}, 128);
    EXPECT_EQ(int{curve[3984]}, 254);  // 254.976
}

}  // namespace
