// The 45-degree sensor's rows land on diagonals of the image: where each stored sample goes, in
// both layouts, on a sensor two sites wide. Each row ends with a sample past the sensor (99).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/raw/load/mosaic_decode.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

struct LayoutCase {
    const char* name;
    int layout, raw_width, raw_height;
    std::vector<unsigned> samples;   // little-endian 16-bit, row by row
    std::vector<unsigned> expected;  // the 3 x 4 image; 0 where no sample lands
};

class FujiRotatedRows : public testing::TestWithParam<LayoutCase> {};

TEST_P(FujiRotatedRows, EverySampleLandsOnItsSite) {
    const LayoutCase& k = GetParam();
    identify_mosaic(pelraw::Loader::fuji_load_raw, k.raw_width, k.raw_height, 4, 3);
    state.rotated_sensor_width = 2;
    state.fuji_layout = static_cast<uint16_t>(k.layout);
    Bytes bytes;
    for (unsigned s : k.samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(s >> 8));
    }
    EXPECT_EQ(decoded_sites(bytes), k.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FujiRotatedRows,
                         testing::Values(
                             // Row r's sample c goes to (1 + r - c / 2, r + (c + 1) / 2).
                             LayoutCase{"layout_0",
                                        0,
                                        5,
                                        2,
                                        {11, 12, 13, 14, 99, 21, 22, 23, 24, 99},
                                        {0, 13, 14, 0,    //
                                         11, 12, 23, 24,  //
                                         0, 21, 22, 0}},
                             // Row r's sample c goes to (1 - c + r / 2, c + (r + 1) / 2).
                             LayoutCase{"layout_1",
                                        1,
                                        3,
                                        4,
                                        {11, 12, 99, 21, 22, 99, 31, 32, 99, 41, 42, 99},
                                        {0, 12, 22, 0,    //
                                         11, 21, 32, 42,  //
                                         0, 31, 41, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
