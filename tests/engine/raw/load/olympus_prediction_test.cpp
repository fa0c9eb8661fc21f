// Olympus adaptive 12-bit prediction at an inner site, from its west, north and north-west
// neighbours, each value worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/fixtures/msb_bits.h"
#include "tests/engine/raw/load/mosaic_decode.h"

using namespace pelmora_test;

namespace {

// Writes the residuals (sample minus prediction) the loader adds, one row after another.
class AdaptiveWriter {
public:
    void start_row() {
        for (int* carry : carries_) carry[0] = carry[1] = carry[2] = 0;
    }
    void put(int col, int residual) {
        int* carry = carries_[col & 1];
        const int i = carry[2] < 3 ? 2 : 0;
        int nbits = 2 + i;
        while ((static_cast<uint16_t>(carry[0]) >> (nbits + i)) != 0) nbits++;
        const int low = residual & 3, diff = (residual - low) / 4;
        const int m = diff - carry[1];
        const int magnitude = m < 0 ? ~m : m, high = magnitude >> nbits;
        ASSERT_LT(high, 12) << "needs the escape";
        bits.put(m < 0 ? 1 : 0, 1);
        bits.put(static_cast<unsigned>(low), 2);
        bits.put(1, high + 1);
        bits.put(static_cast<unsigned>(magnitude & ((1 << nbits) - 1)), nbits);
        carry[0] = magnitude;
        carry[1] = (diff * 3 + carry[1]) >> 5;
        carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
    }
    Bytes bytes() const {
        Bytes out(7, 0x5A);  // header the loader skips
        append(out, bits.bytes);
        out.resize(out.size() + 8, 0);
        return out;
    }

private:
    MsbBits bits;
    int carries_[2][3] = {};
};

struct PredictionCase {
    const char* name;
    int w, nw, n, predicted;
};

class OlympusPrediction : public testing::TestWithParam<PredictionCase> {};

// A 3 x 3 picture: (0,0) is nw, (0,2) is n, (2,0) is w, and (2,2) carries a residual of 0, so
// it decodes to its prediction. The edge sites are predicted from the one neighbour they have.
TEST_P(OlympusPrediction, InnerSiteDecodesToItsPrediction) {
    const PredictionCase& k = GetParam();
    const int residuals[3][3] = {{k.nw, 0, k.n - k.nw}, {0, 0, 0}, {k.w - k.nw, 0, 0}};
    AdaptiveWriter writer;
    for (int row = 0; row < 3; row++) {
        writer.start_row();
        for (int col = 0; col < 3; col++) writer.put(col, residuals[row][col]);
    }
    identify_mosaic(pelraw::Loader::adaptive_12bit_load_raw, 3, 3, 3, 3);
    const std::vector<unsigned> sites = decoded_sites(writer.bytes());
    ASSERT_EQ(sites.size(), 9u);
    EXPECT_EQ(sites[0], static_cast<unsigned>(k.nw));
    EXPECT_EQ(sites[2], static_cast<unsigned>(k.n));
    EXPECT_EQ(sites[6], static_cast<unsigned>(k.w));
    EXPECT_EQ(sites[8], static_cast<unsigned>(k.predicted));
}

INSTANTIATE_TEST_SUITE_P(Table, OlympusPrediction,
                         testing::Values(
                             // nw between w and n, one gap over 32: w + n - nw, not the mean (150).
                             PredictionCase{"rising_one_gap_over_32", 100, 120, 200, 180},
                             PredictionCase{"falling_one_gap_over_32", 200, 180, 100, 120},
                             // Both gaps within 32: the mean.
                             PredictionCase{"both_gaps_within_32", 100, 120, 140, 120},
                             // nw outside w..n: the neighbour farther from nw.
                             PredictionCase{"out_of_order", 100, 90, 200, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
