/*
 * Tests median_chroma_filter on a small RGGB mosaic whose four channels all hold pseudo-random
 * values. The fixture fills the buffer, and filter sets the pass count, runs the step and returns
 * what it printed to stderr. The checks cover three cases. A zero or negative pass count changes
 * nothing and prints nothing. One pass gives each interior site green plus the median of its nine
 * colour-minus-green differences, while border sites and green keep their values. Each pass prints
 * its own line while report_progress is set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/raw/process/demosaic.h"
#include "tests/engine/raw/process/mosaic_scene.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

class MedianFilterTest : public testing::Test {
protected:
    void SetUp() override {
        prepare_mosaic(kHeight, kWidth, kRggb);
        // Without report_progress the pass messages that filter captures would not be printed.
        state.report_progress = 1;
        unsigned seed = 12345;
        for (int i = 0; i < kHeight * kWidth; i++)
            for (int c = 0; c < 4; c++) {
                // A linear congruential step whose top 16 bits fill every channel, including those
                // a real mosaic would leave zero. The fixed seed makes every run see the same
                // data.
                seed = seed * 1103515245u + 12345u;
                state.image_buffer[i][c] = static_cast<uint16_t>(seed >> 16);
            }
    }
    void TearDown() override { state.image_buffer.reset(); }

    // Odd sizes make sure the border handling does not depend on even dimensions.
    static constexpr int kHeight = 23, kWidth = 31;
};

std::string filter(int passes) {
    state.median_passes = passes;
    testing::internal::CaptureStderr();
    pelraw::median_chroma_filter(state);
    return testing::internal::GetCapturedStderr();
}

TEST_F(MedianFilterTest, NoPassesLeaveThePictureAndPrintNothing) {
    const std::vector<uint16_t> before = buffer_copy();
    // -3 checks that a negative count is treated like 0: no message and an unchanged buffer.
    for (int passes : {0, -3}) {
        EXPECT_EQ(filter(passes), "");
        EXPECT_EQ(buffer_copy(), before);
    }
}

// One pass against a plain median of the nine differences to green.
TEST_F(MedianFilterTest, OnePassIsGreenPlusTheMedianDifference) {
    const std::vector<uint16_t> before = buffer_copy();
    auto value = [&](int r, int c, int ch) {
        return static_cast<int>(before[(r * kWidth + c) * 4 + ch]);
    };
    EXPECT_EQ(filter(1), "Median filter pass 1...\n");
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++) {
            SCOPED_TRACE(testing::Message() << r << "," << c);
            // Border sites have no full 3 x 3 neighbourhood, so they are expected to keep their
            // original value.
            bool inside = r > 0 && c > 0 && r < kHeight - 1 && c < kWidth - 1;
            for (int ch : {0, 2}) {
                int expected = value(r, c, ch);
                if (inside) {
                    int d[9], k = 0;
                    for (int y = -1; y <= 1; y++)
                        for (int x = -1; x <= 1; x++)
                            d[k++] = value(r + y, c + x, ch) - value(r + y, c + x, 1);
                    // nth_element puts the fifth smallest of the nine differences at d[4], which
                    // is their median.
                    std::nth_element(d, d + 4, d + 9);
                    // The median is added back to the site's green and clamped to 16 bits; for
                    // example, a median of -500 on a green of 200 gives 0.
                    expected = std::clamp(d[4] + value(r, c, 1), 0, 65535);
                }
                ASSERT_EQ(pixel(r, c)[ch], expected) << "channel " << ch;
            }
            ASSERT_EQ(pixel(r, c)[1], value(r, c, 1));
            ASSERT_EQ(pixel(r, c)[3], value(r, c, 2));  // the scratch keeps the last copy
        }
}

TEST_F(MedianFilterTest, EachPassIsAnnounced) {
    EXPECT_EQ(filter(3),
              "Median filter pass 1...\nMedian filter pass 2...\nMedian filter pass 3...\n");
}

}  // namespace
