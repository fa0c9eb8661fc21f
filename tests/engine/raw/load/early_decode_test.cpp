// Phase One, Hasselblad, PowerShot 600, QuickTake 100 and SMaL files decoded end to end through
// the entry, with the default options and as stored (-D -4).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/early_files.h"

using namespace pelmora_test;

namespace {

// Reads a big-endian 16-bit value, the byte order a binary PGM with maxval 65535 uses for its
// samples.
unsigned be16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }

// A ramp of values from 300 to 899 that wraps every 600; for example ramp(1, 1) = 300 + (7 + 3) %
// 600 = 310.
uint16_t ramp(int row, int col) { return static_cast<uint16_t>(300 + (row * 7 + col * 3) % 600); }

// One picture to decode. A second value of 0 means the (1, 1) check is skipped (see AsStored).
struct EndToEndCase {
    const char* name;
    std::function<Bytes()> file;
    int width, height;
    // Stored samples at (0, 0) and (1, 1) of the picture, as -D -4 writes them.
    unsigned first, second;
};

// PowerShot 600: masked columns of 104 give the black 100; sites take their gain.
uint16_t powershot_sample(int row, int col) { return col >= 854 ? 104 : ramp(row, col); }

// PowerShot expectations are worked by the same formula the loader test uses; for example (ramp(0,
// 0) - 100) * 1141 >> 9 = 200 * 1141 >> 9 = 445.
const EndToEndCase kCases[] = {
    {"powershot600", [] { return powershot600_file(powershot_sample); }, 854, 613,
     (ramp(0, 0) - 100u) * 1141 >> 9, (ramp(1, 1) - 100u) * 1109 >> 9},
    {"quicktake100", [] { return quicktake100_file(); }, 640, 480, 192, 0},
    {"phase_one_plain", [] { return phase_one_file_plain(ramp); }, kPhaseOneWidth, kPhaseOneHeight,
     ramp(kPhaseOneTop, kPhaseOneLeft), ramp(kPhaseOneTop + 1, kPhaseOneLeft + 1)},
    // Maker data with a response curve: v + 10 + 0.5 v.
    {"phase_one_corrected",
     [] {
         // Four little floats forming the response curve: 10, 0.5, 0, 0. The expectations below
         // apply it as v * 3 / 2 + 10, so 300 becomes 460.
         ByteWriter curve;
         curve.f32(10).f32(0.5f).f32(0).f32(0);
         return phase_one_file_plain(ramp, phase_one_maker_data({{0x41A, curve.bytes()}}));
     },
     kPhaseOneWidth, kPhaseOneHeight, ramp(kPhaseOneTop, kPhaseOneLeft) * 3u / 2 + 10,
     ramp(kPhaseOneTop + 1, kPhaseOneLeft + 1) * 3u / 2 + 10},
    {"phase_one_compressed", [] { return phase_one_file_compressed(ramp); }, kPhaseOneWidth,
     kPhaseOneHeight, ramp(kPhaseOneTop, kPhaseOneLeft) * 4u,
     ramp(kPhaseOneTop + 1, kPhaseOneLeft + 1) * 4u},
    {"hasselblad", [] { return hasselblad_file(ramp); }, kHasselbladWidth, kHasselbladHeight,
     ramp(0, 0), ramp(1, 1)},
    {"smal6", [] { return smal_file_small(6); }, kSmalWidth, kSmalHeight, 129, 0},
    {"smal9", [] { return smal_file_small(9); }, kSmalWidth, kSmalHeight, 129, 0},
};

class EarlyDecode : public testing::TestWithParam<EndToEndCase> {
protected:
    // Each test gets a fresh engine and rewrites the file from its case, so no state carries over
    // between cases.
    void SetUp() override {
        reset_engine();
        input_ = dir_.file("shot.raw");
        write_file(input_, GetParam().file());
    }
    TempDir dir_;
    std::string input_;
};

// With -D -4 the output is a 16-bit PGM. Its size must be the header plus two bytes per site. Site
// (1, 1) sits width + 1 samples past the first; for a width of 854 that is 1710 bytes past the
// header.
TEST_P(EarlyDecode, AsStored) {
    const EndToEndCase& k = GetParam();
    EngineRun run = run_engine({"pelraw", "-D", "-4", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes pgm = read_file(dir_.file("shot.pgm"));
    const std::string header =
        "P5\n" + std::to_string(k.width) + " " + std::to_string(k.height) + "\n65535\n";
    ASSERT_EQ(pgm.size(), header.size() + size_t{2} * k.width * k.height) << run.err;
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + header.size()), header);
    EXPECT_EQ(be16(pgm, header.size()), k.first);
    if (k.second) {
        EXPECT_EQ(be16(pgm, header.size() + 2 * (k.width + 1)), k.second);
    }
}

// Only checks that the full pipeline succeeds silently and writes a PPM with a P6 header.
TEST_P(EarlyDecode, WithTheDefaultOptions) {
    EngineRun run = run_engine({"pelraw", input_});
    ASSERT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes ppm = read_file(dir_.file("shot.ppm"));
    ASSERT_GT(ppm.size(), 16u);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 3), "P6\n");
}

// Each instance is named after its case so a failure shows which file broke.
INSTANTIATE_TEST_SUITE_P(Table, EarlyDecode, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
