// ARW2 8-bit blocks: the 7-bit steps are shifted by the smallest s (at most 4) with 128 << s
// above max - min, so a span of exactly 128 << k already takes k + 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/raw/load/mosaic_decode.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

constexpr unsigned kMin = 100;

struct ShiftCase {
    const char* name;
    unsigned max;
    unsigned step_value;  // of a step of 1: kMin + (1 << shift)
};

class Arw2BlockShift : public testing::TestWithParam<ShiftCase> {};

// One row of 32 sites: two identical blocks, for the even and the odd columns. Sample 0 is the
// largest, sample 1 the smallest, the other fourteen are steps of 1.
TEST_P(Arw2BlockShift, StepsAreScaledByTheShiftOfTheSpan) {
    const ShiftCase& k = GetParam();
    uint8_t block[16] = {};
    auto put = [&](int at, unsigned value, int bits) {
        for (int b = 0; b < bits; b++)
            if (value >> b & 1) block[(at + b) / 8] |= static_cast<uint8_t>(1 << ((at + b) % 8));
    };
    put(0, k.max, 11);
    put(11, kMin, 11);
    put(22, 0, 4);  // where the largest is
    put(26, 1, 4);  // where the smallest is
    for (int i = 0; i < 14; i++) put(30 + 7 * i, 1, 7);
    Bytes bytes(block, block + 16);
    bytes.insert(bytes.end(), block, block + 16);

    identify_mosaic(pelraw::Loader::sony_arw2_load_raw, 32, 1, 32, 1);
    state.tiff_bits = 8;
    std::vector<unsigned> expected(32, k.step_value);
    expected[0] = expected[1] = k.max;
    expected[2] = expected[3] = kMin;
    EXPECT_EQ(decoded_sites(bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Arw2BlockShift,
                         testing::Values(ShiftCase{"span_127", kMin + 127, kMin + 1},
                                         ShiftCase{"span_128", kMin + 128, kMin + 2},
                                         ShiftCase{"span_256", kMin + 256, kMin + 4},
                                         ShiftCase{"span_512", kMin + 512, kMin + 8},
                                         ShiftCase{"span_1024", kMin + 1024, kMin + 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
