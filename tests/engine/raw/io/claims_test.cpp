// The least data each loader's layout takes for a claimed size: exact for packed rows, the
// shortest codes for compressed streams.
#include <gtest/gtest.h>

#include <string>

#include "engine/raw/registry/registry.h"
#include "engine/raw/io/claims.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using pelraw::Loader;

namespace {

#define PELRAW_CLAIMS_ENTRY(name) Loader::name,
constexpr Loader kEveryLoader[] = {PELRAW_LOADERS(PELRAW_CLAIMS_ENTRY)};
#undef PELRAW_CLAIMS_ENTRY

void claim(int raw_width, int raw_height, int width, int height) {
    pelmora_test::reset_engine();
    state.raw_width = static_cast<uint16_t>(raw_width);
    state.raw_height = static_cast<uint16_t>(raw_height);
    state.image_width = static_cast<uint16_t>(width);
    state.image_height = static_cast<uint16_t>(height);
}

struct LeastCase {
    const char* name;
    Loader loader;
    int raw_width, raw_height, width, height;
    int64_t bytes;
};

// Every row but the last must be whole: its padding may be missing from a whole file.
const LeastCase kLeast[] = {
    {"SixteenBitRowsOfTheSensorWidth", Loader::unpacked_load_raw, 100, 50, 90, 40, 39 * 100 * 2},
    {"TwelveBitPictureRows", Loader::packed_12bit_load_raw, 100, 50, 90, 40, 39 * 90 * 12 / 8},
    {"ABitASiteOfLosslessJpeg", Loader::ljpeg_load_raw, 100, 50, 90, 40, 49 * 100 / 8},
    {"TwoBitCodesOfNikon", Loader::nikon_compressed_load_raw, 100, 50, 90, 40, 39 * 100 * 2 / 8},
    {"FourBitsABlockOfCanon", Loader::canon_compressed_load_raw, 128, 64, 120, 60,
     63 * 128 * 4 / 64 / 8},
    {"PanasonicBlocks", Loader::panasonic_block_load_raw, 140, 10, 140, 9, 8 * 140 * 128 / 14 / 8},
    // A picture four times the sensor or more must be backed as a quarter of itself.
    {"PictureFarBeyondTheSensor", Loader::ljpeg_load_raw, 10, 10, 1000, 1000, 249 * 1000 / 8},
    // A quarter of 1001 rows is 251 whole rows, rounded up.
    {"PictureFarBeyondTheSensorInPartRows", Loader::ljpeg_load_raw, 10, 10, 1000, 1001,
     250 * 1000 / 8},
    {"NoSensor", Loader::unpacked_load_raw, 0, 0, 0, 0, 0},
};

class LeastData : public testing::TestWithParam<LeastCase> {};

TEST_P(LeastData, FollowsTheLayout) {
    const LeastCase& c = GetParam();
    claim(c.raw_width, c.raw_height, c.width, c.height);
    EXPECT_EQ(pelraw::least_data_bytes(state, c.loader), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, LeastData, testing::ValuesIn(kLeast),
                         [](const auto& info) { return std::string(info.param.name); });

// A loader added without its least would let any claim through.
TEST(LeastData, EveryLoaderNeedsDataForALargeClaim) {
    for (Loader loader : kEveryLoader) {
        SCOPED_TRACE(pelraw::routine_name(loader));
        claim(4000, 3000, 4000, 3000);
        state.tiff_bits = 16;
        state.tiff_samples = 1;
        state.thumb_misc = 16 | 3 << 5;
        EXPECT_GE(pelraw::least_data_bytes(state, loader), int64_t{4000} * 2999 / 256 / 8);
    }
}

// A side from the file that does not fit 16 bits is never wrapped: it is kept for the refusal.
TEST(ClaimedSides, BeyondSixteenBitsAreRemembered) {
    pelmora_test::reset_engine();
    EXPECT_EQ(pelraw::claimed_side(state, 65535), 65535);
    EXPECT_EQ(state.oversized_side, 0);
    EXPECT_EQ(pelraw::claimed_side(state, 70000), 65535);
    EXPECT_EQ(pelraw::claimed_side(state, -3), 0);
    EXPECT_EQ(state.oversized_side, 70000);  // the first one stands
    EXPECT_EQ(pelraw::claimed_thumb_side(state, 1 << 20), 65535);
    EXPECT_EQ(state.oversized_thumb_side, 1 << 20);
}

}  // namespace
