// The decoded picture in memory is the image writer's 8-bit picture, row for row: upright,
// through the same curve, a one-colour picture as grey RGB.
#include "engine/raw/picture_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/image/picture.h"
#include "engine/raw/decode.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/loader_files.h"

using pelmora_test::Bytes;

namespace {

// Five by three, so a turned picture (orientation bit 4) becomes three wide by five high, and any
// mix-up of width and height shows as a size mismatch.
constexpr int kWidth = 5, kHeight = 3;

// One row of the parameter table: colours is 3 or 1 in the passing cases, bit 4 of orientation
// decides whether the axes swap, and fitted_curve fills the state's fitted tone curve instead of
// leaving it empty.
struct Case {
    const char* name;
    int colours, orientation;
    bool fitted_curve;
};

// A picture whose every sample differs, its histogram as the pipeline counts it.
std::unique_ptr<pelraw::DecodeState> decoded(const Case& c, int output_bits = 8) {
    auto state = std::make_unique<pelraw::DecodeState>();
    state->image_width = kWidth;
    state->image_height = kHeight;
    state->color_count = c.colours;
    state->orientation = c.orientation;
    state->output_bits = output_bits;
    state->image_buffer = std::make_unique<pelraw::Pixel[]>(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; i++)
        for (int ch = 0; ch < 4; ch++) {
            // Every sample differs and none wraps: the largest, pixel 14 channel 3, is 14 * 4099 +
            // 3 * 1021 = 60449, below 65536.
            const auto value = static_cast<uint16_t>(i * 4099 + ch * 1021);
            state->image_buffer[i][ch] = value;
            // The histogram counts in bins of eight values, value >> 3; pixel 2 channel 1, 2 *
            // 4099 + 1021 = 9219, lands in bin 1152.
            state->channel_histogram[ch][value >> 3]++;
        }
    if (c.fitted_curve) {
        // A full 65536-entry curve that runs downward, 255 - (v >> 8): 0 maps to 255 and 60449 to
        // 255 - 236 = 19, so the comparison shows whether this curve was used.
        state->fitted_tone_curve.resize(0x10000);
        for (int v = 0; v < 0x10000; v++)
            state->fitted_tone_curve[v] = static_cast<uint8_t>(255 - (v >> 8));
    }
    return state;
}

// Captures what write_ppm_tiff writes to a FILE as a string, which the test parses as a PGM or PPM
// header followed by the samples.
std::string written_image(pelraw::DecodeState& state) {
    return pelmora_test::written_to_memory(
        [&](std::FILE* out) { pelraw::write_ppm_tiff(state, out); });
}

class PictureOutput : public testing::TestWithParam<Case> {};

TEST_P(PictureOutput, HoldsTheWrittenRowsAsRgb) {
    const Case& c = GetParam();
    // The file and the picture come from two separate states built from the same case, so neither
    // path sees what the other may have changed in its state.
    const std::string file = written_image(*decoded(c));
    pelraw::Picture picture;
    ASSERT_TRUE(pelraw::write_picture(*decoded(c), picture));
    // With bit 4 set, width and height swap: orientations 5 and 6 in the table give 3 by 5, while
    // 0 and 3 keep 5 by 3.
    const bool turned = c.orientation & 4;
    const int width = turned ? kHeight : kWidth, height = turned ? kWidth : kHeight;
    ASSERT_EQ(picture.picture_format, pelraw::kFormatRgb);
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    // P6 for three colours, P5 for one, and a maximum of 255, which means one byte per sample;
    // colour 5 by 3 gives "P6\n5 3\n255\n", 11 bytes.
    const std::string header = (c.colours == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                               std::to_string(height) + "\n255\n";
    // Header plus one byte per sample and colour: grey 5 by 3 is 11 + 15 = 26 bytes, colour 11 +
    // 45 = 56.
    ASSERT_EQ(file.size(), header.size() + static_cast<size_t>(width) * height * c.colours);
    ASSERT_EQ(file.substr(0, header.size()), header);
    int distinct = 0;
    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++)
            for (int ch = 0; ch < 3; ch++) {
                // In a grey file all three channels read the same byte, so the picture must repeat
                // the grey value as R, G and B.
                const size_t sample = (static_cast<size_t>(row) * width + col) * c.colours +
                                      (c.colours == 3 ? ch : 0);
                const auto expected = static_cast<uint8_t>(file[header.size() + sample]);
                // Picture rows step by stride[0], which may be more than 3 * width, and each pixel
                // takes three bytes of plane 0.
                EXPECT_EQ(picture.plane[0][row * picture.stride[0] + 3 * col + ch], expected)
                    << "row " << row << " col " << col << " channel " << ch;
                // Counts samples that differ from the file's first one; if the curve flattened
                // everything to a single value, the equality checks would pass without testing
                // anything.
                distinct += expected != static_cast<uint8_t>(file[header.size()]);
            }
    EXPECT_GT(distinct, 0);  // the curve left more than one value to compare
    pelraw::release_picture(&picture);
}

INSTANTIATE_TEST_SUITE_P(Table, PictureOutput,
                         testing::Values(Case{"colour", 3, 0, false}, Case{"mirrored", 3, 3, false},
                                         Case{"turned", 3, 5, false}, Case{"grey", 1, 0, false},
                                         Case{"grey_turned", 1, 6, false},
                                         Case{"fitted_curve", 3, 0, true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Only what the writer would write as an 8-bit PGM or PPM becomes a picture.
TEST(PictureOutputRefuses, FourColoursAndSixteenBits) {
    // A default Picture; each refusal must leave plane[0] null.
    pelraw::Picture picture;
    // Four colours would not be written as a PGM or PPM, so no picture is made.
    EXPECT_FALSE(pelraw::write_picture(*decoded({"four", 4, 0, false}), picture));
    EXPECT_EQ(picture.plane[0], nullptr);
    // Sixteen output bits are refused as well, and the picture is still empty after this second
    // call.
    EXPECT_FALSE(pelraw::write_picture(*decoded({"deep", 3, 0, false}, 16), picture));
    EXPECT_EQ(picture.plane[0], nullptr);
}

// A whole decode gives the picture of what it writes as a file; a damaged one gives none.
TEST(DecodeFileToPicture, IsTheWrittenImageAndNothingWhenDamaged) {
    // The temporary directory holds the whole NEF and a copy cut short by a third.
    pelmora_test::TempDir dir;
    std::string path, cut;
    // Only nikon_d2x.nef is used; if the set lacks it, path stays empty and the assertion below
    // stops the test.
    for (const pelmora_test::LoaderFile& f : pelmora_test::loader_camera_files())
        if (f.name == "nikon_d2x.nef") {
            path = dir.file(f.name);
            pelmora_test::write_file(path, f.bytes);
            cut = dir.file("cut_" + f.name);
            pelmora_test::write_file(cut,
                                     Bytes(f.bytes.begin(), f.bytes.end() - f.bytes.size() / 3));
        }
    ASSERT_FALSE(path.empty());
    // The file path decodes with its own state, and the picture path below with a fresh one, so
    // neither depends on what the other left behind.
    auto written = std::make_unique<pelraw::DecodeState>();
    bool decoded = false;
    const std::string file = pelmora_test::written_to_memory(
        [&](std::FILE* out) { decoded = pelraw::decode_file(*written, path.c_str(), out); });
    ASSERT_TRUE(decoded);
    pelraw::Picture picture;
    // The decode_file overload that fills a Picture instead of writing to a FILE.
    ASSERT_TRUE(
        pelraw::decode_file(*std::make_unique<pelraw::DecodeState>(), path.c_str(), picture));
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    ASSERT_EQ(file.substr(0, header.size()), header);
    // The decode writes P6, three bytes per pixel, so a row of the file is width * 3 bytes.
    const size_t row_bytes = static_cast<size_t>(picture.width) * 3;
    ASSERT_EQ(file.size(), header.size() + row_bytes * picture.height);
    for (int row = 0; row < picture.height; row++)
        ASSERT_EQ(0, std::memcmp(picture.plane[0] + row * picture.stride[0],
                                 file.data() + header.size() + row * row_bytes, row_bytes))
            << "row " << row;
    pelraw::release_picture(&picture);
    // The damaged decode must report something on stderr; the captured text is required to be
    // non-empty.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        pelraw::decode_file(*std::make_unique<pelraw::DecodeState>(), cut.c_str(), picture));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // After release_picture and the failed decode, the picture must hold no plane.
    EXPECT_EQ(picture.plane[0], nullptr);
}

}  // namespace
