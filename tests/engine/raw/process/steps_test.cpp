// Pipeline steps against values worked out by hand on tiny buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/raw/process/steps.h"
#include "engine/raw/state/state.h"
#include "engine/raw/output/write_image.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Pixel;

namespace {

constexpr uint32_t kBayer = 0x94949494;  // R G / G B

// Every test starts from a reset engine with no output profile. input_name is "fixture" because
// some steps put it at the front of their error messages.
class StepsTest : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        state.output_icc_profile.reset();
        state.input_name = "fixture";
    }
    // input_name is cleared so that later suites do not see the fixture's name in their messages.
    void TearDown() override { state.input_name = ""; }

    // A buffer of height x width pixels, every channel `fill`; mosaic or full colour.
    void image(int height, int width, uint32_t pattern, uint16_t fill = 0) {
        // Image and buffer sizes are set equal and shrink to 0, so at() can index rows by
        // image_width; pattern 0 gives a full-colour buffer.
        state.image_height = state.buffer_height = static_cast<uint16_t>(height);
        state.image_width = state.buffer_width = static_cast<uint16_t>(width);
        state.shrink = 0;
        state.cfa_pattern = pattern;
        state.color_count = 3;
        state.image_buffer = std::make_unique<Pixel[]>(static_cast<size_t>(height) * width);
        for (int i = 0; i < height * width; i++)
            for (int c = 0; c < 4; c++) state.image_buffer[i][c] = fill;
    }
    // What the image writer writes of the state's picture.
    std::string written_image() {
        // The writer runs against a FILE* in memory, and its bytes come back as a string for
        // byte-level checks.
        return pelmora_test::written_to_memory(
            [](std::FILE* out) { pelraw::write_ppm_tiff(state, out); });
    }
    // Indexing by image_width holds only while the buffer is full size, as image() leaves it.
    Pixel& at(int row, int col) {
        return state.image_buffer[static_cast<size_t>(row) * state.image_width + col];
    }
    // Captures stderr around a single step only, so the messages of earlier steps do not leak in.
    std::string captured_stderr(void (*step)(pelraw::DecodeState&)) {
        testing::internal::CaptureStderr();
        step(state);
        return testing::internal::GetCapturedStderr();
    }
};

struct ScaleCase {
    const char* name;
    int highlight_mode;
    uint16_t expected[3];  // channels 0..2 of a pixel of 600 with black 100, white 1100
};

class ScaleColors : public StepsTest, public testing::WithParamInterface<ScaleCase> {};

// The 600 sample lies 500 into a range of 1000, which is 32767. In mode 0 the expected values are
// the multipliers over the smallest (3, 1, 1.5), with channel 0 clipped at 65535. In mode 1 they
// are the multipliers over the largest, giving 32767, 10922 and 16383.
TEST_P(ScaleColors, SubtractBlackAndScaleByTheNormalisedMultipliers) {
    image(1, 2, 0, 600);
    at(0, 1)[0] = 0;  // a 0 sample is neither black-subtracted nor scaled
    state.black_level = 100, state.white_level = 1100;
    const float multipliers[4] = {3, 1, 1.5f, 1};
    std::memcpy(state.preset_multipliers, multipliers, sizeof multipliers);
    state.highlight_mode = GetParam().highlight_mode;
    pelraw::scale_colors(state);
    for (int c = 0; c < 3; c++) EXPECT_EQ(at(0, 0)[c], GetParam().expected[c]) << c;
    EXPECT_EQ(at(0, 1)[0], 0);
    // After scaling, the white level holds the span above black: 1100 - 100.
    EXPECT_EQ(state.white_level, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Table, ScaleColors,
                         testing::Values(ScaleCase{"clip", 0, {65535, 32767, 49151}},
                                         ScaleCase{"unclip", 1, {32767, 10922, 16383}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With user multipliers set, they are taken as they are; only the greens' slots are checked here.
TEST_F(StepsTest, UserMultipliersAreTakenUnlessAnAverageIsAsked) {
    image(8, 16, 0, 0);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 16; c++) {
            Pixel& p = at(r, c);
            if (c < 8)
                p[0] = 200, p[1] = 400, p[2] = 100, p[3] = 400;
            else
                p[0] = p[1] = p[2] = p[3] = 500;
        }
    at(3, 12)[2] = 1090;  // above white - 25: the right block counts for nothing
    state.white_level = 1100;
    const float user[4] = {1, 2, 3, 4};
    std::memcpy(state.user_multipliers, user, sizeof user);
    pelraw::scale_colors(state);
    EXPECT_FLOAT_EQ(state.preset_multipliers[1], 2);
    EXPECT_FLOAT_EQ(state.preset_multipliers[3], 4);

    // image() rebuilds and refills the buffer because the first scale_colors call changed it.
    image(8, 16, 0, 0);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 16; c++) {
            Pixel& p = at(r, c);
            if (c < 8)
                p[0] = 200, p[1] = 400, p[2] = 100, p[3] = 400;
            else
                p[0] = p[1] = p[2] = p[3] = 500;
        }
    at(3, 12)[2] = 1090;
    state.white_level = 1100;
    // The left block averages 200, 400, 100, 400. Inverted and normalised so that green is 1,
    // these give 2, 1, 4, 1. The right block of 500s would pull every value towards 1 if it
    // counted.
    state.auto_white_balance = 1;
    pelraw::scale_colors(state);
    const float expected[4] = {2, 1, 4, 1};
    for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(state.preset_multipliers[c], expected[c]) << c;
}

// A zero fourth camera multiplier comes out as 1, and using the camera balance prints nothing.
TEST_F(StepsTest, CameraBalanceOrItsMessage) {
    image(2, 2, kBayer, 10);
    state.white_level = 1000;
    state.camera_white_balance = 1;
    const float camera[4] = {3, 1, 2, 0};
    std::memcpy(state.camera_multipliers, camera, sizeof camera);
    EXPECT_EQ(captured_stderr(pelraw::scale_colors), "");
    const float expected[4] = {3, 1, 2, 1};
    for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(state.preset_multipliers[c], expected[c]) << c;

    // camera_white_balance is still 1 from the first part, since image() only rebuilds the buffer.
    // With all-zero camera multipliers the step prints the message and keeps the previous preset.
    image(2, 2, kBayer, 10);
    state.white_level = 1000;
    const float previous[4] = {1.5f, 1, 1.25f, 1};
    std::memcpy(state.preset_multipliers, previous, sizeof previous);
    std::memset(state.camera_multipliers, 0, sizeof state.camera_multipliers);
    EXPECT_EQ(captured_stderr(pelraw::scale_colors), "fixture: Cannot use camera white balance.\n");
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1.5f);
}

TEST_F(StepsTest, RedIsMagnifiedAboutTheCentre) {
    image(4, 4, 0, 0);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            at(r, c)[0] = at(r, c)[1] = static_cast<uint16_t>(10 * r + c + 1);
    state.white_level = 65535;
    const float ones[4] = {1, 1, 1, 1};
    std::memcpy(state.preset_multipliers, ones, sizeof ones);
    // aberration_scale[0] magnifies channel 0 only. report_progress makes the step print its
    // message.
    state.aberration_scale[0] = 0.5;
    state.report_progress = 1;
    std::string err = captured_stderr(pelraw::scale_colors);
    EXPECT_NE(err.find("Correcting chromatic aberration...\n"), std::string::npos);
    EXPECT_EQ(at(0, 0)[0], 12);  // source (1, 1)
    EXPECT_EQ(at(3, 3)[0], 28);  // the mean of (2, 2), (2, 3), (3, 2), (3, 3): 28.5
    EXPECT_EQ(at(3, 3)[1], 34);  // green stays
}

struct TinyCase {
    const char* name;
    int height, width;
    double factor;              // magnification of red, or the pixel aspect ratio
    std::vector<uint16_t> red;  // channel 0 by rows, before and after
    std::vector<uint16_t> expected;
};

// Every channel is filled with 7 and then red is overwritten with the case's values. red() reads
// image_height x image_width, so after a stretch it reads the new size.
class TinyPicture : public StepsTest, public testing::WithParamInterface<TinyCase> {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        const TinyCase& k = GetParam();
        image(k.height, k.width, 0, 7);
        for (size_t i = 0; i < k.red.size(); i++) state.image_buffer[i][0] = k.red[i];
    }
    std::vector<uint16_t> red() const {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < size_t{state.image_height} * state.image_width; i++)
            out.push_back(state.image_buffer[i][0]);
        return out;
    }
};

using TinyAberration = TinyPicture;

// Only the sites whose pair of neighbours lies inside move; an axis of one site keeps it.
TEST_P(TinyAberration, ReadsOnlyItsPlane) {
    state.white_level = 65535;
    const float ones[4] = {1, 1, 1, 1};
    std::memcpy(state.preset_multipliers, ones, sizeof ones);
    state.aberration_scale[0] = GetParam().factor;
    pelraw::scale_colors(state);
    EXPECT_EQ(red(), GetParam().expected);
    // Green at 7 shows that the step read and wrote only its own plane.
    EXPECT_EQ(at(0, 0)[1], 7);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TinyAberration,
    testing::Values(
        TinyCase{"one_site", 1, 1, 0.5, {100}, {100}},
        TinyCase{"one_row", 1, 3, 0.5, {100, 200, 300}, {175, 225, 275}},
        TinyCase{"one_column", 3, 1, 0.5, {100, 200, 300}, {175, 225, 275}},
        TinyCase{"two_by_two", 2, 2, 0.5, {100, 200, 300, 400}, {250, 200, 300, 400}},
        TinyCase{"one_by_two_magnified", 1, 2, 2, {100, 200}, {100, 200}},
        TinyCase{"huge_scale_on_one_site", 1, 1, 1e30, {100}, {100}},
        // 1e-30 is taken as the smallest scale, a quarter.
        TinyCase{"tiny_scale_on_two_rows", 2, 1, 1e-30, {100, 200}, {175, 200}},
        TinyCase{"infinite_scale", 2, 2, HUGE_VAL, {100, 200, 300, 400}, {100, 200, 300, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

// Out-of-range magnifications act as the ends of the range, never as a wild position.
TEST_F(StepsTest, AberrationScalesAreClampedToTheirRange) {
    // Each call rebuilds the same 6 x 5 ramp, 100 + 37i. Every site differs, so any change in the
    // sampled position shows up in the output.
    auto magnified = [&](double scale) {
        image(6, 5, 0, 0);
        for (int i = 0; i < 30; i++) state.image_buffer[i][0] = static_cast<uint16_t>(100 + 37 * i);
        state.white_level = 65535;
        const float ones[4] = {1, 1, 1, 1};
        std::memcpy(state.preset_multipliers, ones, sizeof ones);
        state.aberration_scale[0] = scale;
        pelraw::scale_colors(state);
        std::vector<uint16_t> out;
        for (int i = 0; i < 30; i++) out.push_back(state.image_buffer[i][0]);
        return out;
    };
    EXPECT_EQ(magnified(1e30), magnified(pelraw::kMaxAberrationScale));
    EXPECT_EQ(magnified(1e-30), magnified(pelraw::kMinAberrationScale));
    EXPECT_EQ(magnified(0), magnified(pelraw::kMinAberrationScale));
    // The smallest scale really moves samples, so the equalities above are not met by a step that
    // does nothing.
    EXPECT_NE(magnified(pelraw::kMinAberrationScale), magnified(1));
    // A NaN scale bounds to 1, which leaves the plane as it is.
    EXPECT_EQ(pelraw::bounded_aberration_scale(std::nan("")), 1);
}

using TinyStretch = TinyPicture;

TEST_P(TinyStretch, ResamplesInsideItsPlane) {
    state.pixel_aspect_ratio = GetParam().factor;
    pelraw::stretch(state);
    EXPECT_EQ(red(), GetParam().expected);
}

// Below 1 the height grows, above 1 the width; ratios beyond a hundred act as a hundred.
INSTANTIATE_TEST_SUITE_P(
    Table, TinyStretch,
    testing::Values(
        TinyCase{"one_site_higher", 1, 1, 0.5, {100}, {100, 100}},
        TinyCase{"one_site_wider", 1, 1, 2, {100}, {100, 100}},
        TinyCase{"two_rows_higher", 2, 1, 0.5, {100, 200}, {100, 150, 200, 200}},
        TinyCase{"two_columns_wider", 1, 2, 2, {100, 200}, {100, 150, 200, 200}},
        TinyCase{
            "two_by_two_wider", 2, 2, 1.5, {100, 200, 300, 400}, {100, 167, 200, 300, 367, 400}},
        TinyCase{
            "extreme_ratio_is_a_hundredth", 1, 1, 1e-300, {100}, std::vector<uint16_t>(100, 100)},
        TinyCase{"extreme_ratio_is_a_hundred",
                 1,
                 2,
                 1e300,
                 {100, 200},
                 [] {
                     // A ratio of a hundred widens 2 columns to 200. The first hundred run from
                     // 100 towards 200, and the +0.5 only fixes the value, since the cast
                     // truncates it to 100 + i. The rest hold 200.
                     std::vector<uint16_t> row(200, 200);
                     for (int i = 0; i < 100; i++) row[i] = static_cast<uint16_t>(100 + i + 0.5);
                     return row;
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepsTest, RepairOfZeroSitesAveragesTheSameColour) {
    image(5, 5, kBayer, 0);
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
            pelraw::mosaic_sample(state, r, c) = static_cast<uint16_t>(100 + r * 5 + c);
    // The eight red neighbours hold 100, 102, 104, 110, 114, 120, 122 and 124, which sum to 896,
    // an average of 112.
    pelraw::mosaic_sample(state, 2, 2) = 0;  // red; its red neighbours are the eight even sites
    pelraw::repair_zero_sites(state);
    EXPECT_EQ(pelraw::mosaic_sample(state, 2, 2),
              (100 + 102 + 104 + 110 + 114 + 120 + 122 + 124) / 8);
}

TEST_F(StepsTest, DeadPixelListSkipsJunkFutureAndOutsideEntries) {
    image(6, 6, kBayer, 0);
    const uint16_t reds[8] = {80, 90, 100, 110, 120, 130, 140, 150};
    const int sites[8][2] = {{0, 0}, {0, 2}, {0, 4}, {2, 0}, {2, 4}, {4, 0}, {4, 2}, {4, 4}};
    for (int i = 0; i < 8; i++) pelraw::mosaic_sample(state, sites[i][0], sites[i][1]) = reds[i];
    // (3, 3) is a blue site whose entry is dated after the capture, so its 7 must survive.
    pelraw::mosaic_sample(state, 3, 3) = 7;
    // capture_time 1000 makes the entry timed 5000 a future one, which is skipped.
    state.capture_time = 1000;
    state.report_progress = 1;
    TempDir dir;
    const std::string list = dir.file("dead.txt");
    // Lines in order: a comment, junk, a red site with a trailing comment, a site outside the 6 x
    // 6 picture, a future entry and a line too short to parse. Only 2,2 is fixed.
    write_file(list,
               std::string("# dead sites\njunk line\n2 2 0   # red\n100 100 0\n3 3 5000\n1 2\n"));
    testing::internal::CaptureStderr();
    pelraw::fix_dead_pixels(state, list.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fixed dead pixels at: 2,2\n");
    // The eight red sites around (2, 2) average 920 / 8 = 115.
    EXPECT_EQ(pelraw::mosaic_sample(state, 2, 2), 115);
    EXPECT_EQ(pelraw::mosaic_sample(state, 3, 3), 7);  // its time lies after the capture
}

// Without -P the list is looked for in the working folder and then in each parent.
TEST_F(StepsTest, DeadPixelListIsFoundInAParentFolder) {
    image(6, 6, kBayer, 0);
    pelraw::mosaic_sample(state, 0, 2) = 40, pelraw::mosaic_sample(state, 2, 0) = 60;
    TempDir dir;
    // The list sits two folders above the working folder and marks (0, 0).
    write_file(dir.file(".badpixels"), std::string("0 0 0\n"));
    std::filesystem::create_directories(dir.path() / "a" / "b");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder is changed for the search and put back straight after, because it is
    // process-wide.
    std::filesystem::current_path(dir.path() / "a" / "b");
    pelraw::fix_dead_pixels(state, nullptr);
    std::filesystem::current_path(previous);
    EXPECT_EQ(pelraw::mosaic_sample(state, 0, 0),
              33);  // ring 2 holds (0, 2), (2, 0) and (2, 2) at 0
}

TEST_F(StepsTest, DarkFrameIsSubtractedOrRejected) {
    TempDir dir;
    struct Frame {
        std::string header;
        const char* message;
    };
    const Frame frames[] = {
        {"P5 # made by hand\n2 2\n65535\n", ""},
        {"P5\n2 3\n65535\n", " has the wrong dimensions!\n"},
        {"P5\n2 2\n255\n", " has the wrong dimensions!\n"},
        {"P6\n2 2\n65535\n", " is not a valid PGM file!\n"},
        {"P5\n2 x2\n65535\n", " is not a valid PGM file!\n"},
        {"P5\n2 2", " is not a valid PGM file!\n"},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.header);
        image(2, 2, kBayer, 500);
        state.black_level = 40;
        const std::string path = dir.file("dark.pgm");
        Bytes bytes(frame.header.begin(), frame.header.end());
        // Each dark sample is two big-endian bytes: 0x0200 = 512 for the first three and 0x02FF =
        // 767 for the last.
        for (int i = 0; i < 4; i++) bytes.push_back(0x02), bytes.push_back(i == 3 ? 0xFF : 0x00);
        write_file(path, bytes);
        testing::internal::CaptureStderr();
        pelraw::subtract(state, path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        // An empty expected message marks the one valid header, which carries a comment.
        // Subtracting 512 from 500 floors at 0, and the black level drops to 0.
        if (!*frame.message) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(pelraw::mosaic_sample(state, 0, 0), 0);  // the dark sample 512 is above it
            EXPECT_EQ(state.black_level, 0u);
        } else {
            EXPECT_EQ(err, path + frame.message);
            EXPECT_EQ(pelraw::mosaic_sample(state, 0, 0), 500);
            EXPECT_EQ(state.black_level, 40u);
        }
    }
}

TEST_F(StepsTest, UnshrinkAtHalfSizeOnlyChangesTheSizes) {
    // half_size_output is set before image(), which does not touch it.
    state.half_size_output = 1;
    image(3, 4, kBayer, 9);
    state.shrink = 1;
    // The image sizes are set to double the buffer's, as a shrunk load would leave them; unshrink
    // brings them back to the buffer's 3 x 4 and clears the pattern.
    state.image_height = 6, state.image_width = 8;
    pelraw::unshrink(state);
    EXPECT_EQ(state.image_height, 3);
    EXPECT_EQ(state.image_width, 4);
    EXPECT_EQ(state.cfa_pattern, 0u);
    EXPECT_EQ(at(2, 3)[2], 9);
}

TEST_F(StepsTest, ConversionToAdobeRgbWithItsProfile) {
    image(1, 1, 0, 0);
    at(0, 0)[0] = 1000, at(0, 0)[1] = 2000, at(0, 0)[2] = 3000;
    // Identity camera matrix, so only the Adobe RGB matrix shapes the result.
    for (int i = 0; i < 3; i++) state.camera_to_rgb[i][i] = 1;
    state.keep_camera_colours = 0;
    state.output_colour_space = 2;
    pelraw::convert_to_rgb(state);
    EXPECT_EQ(at(0, 0)[0], 1284);  // 0.715146 x 1000 + 0.284856 x 2000
    EXPECT_EQ(at(0, 0)[1], 2000);
    EXPECT_EQ(at(0, 0)[2], 2958);  // 0.041166 x 2000 + 0.958839 x 3000
    // The histogram bins by value >> 3: 1284 falls in bin 160.
    EXPECT_EQ(state.channel_histogram[0][1284 >> 3], 1);
    const uint8_t* profile = state.output_icc_profile.get();
    ASSERT_NE(profile, nullptr);
    // The profile begins with its big-endian size, 476 bytes.
    EXPECT_EQ(profile[2] << 8 | profile[3], 476);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(profile + 36), 4), "acsp");
    EXPECT_STREQ(reinterpret_cast<const char*>(profile + 300), "Adobe RGB (1998)");
    EXPECT_EQ(profile[299], 17);  // name length with its NUL
    EXPECT_EQ(profile[380] << 8 | profile[381], 0x01F0);
    EXPECT_STREQ(reinterpret_cast<const char*>(profile + 260), "auto-generated by pelraw");
}

// Colour space 0 keeps four colours and builds no profile, but it still fills the histograms: 77
// lands in bin 9 of channel 3.
TEST_F(StepsTest, RawOutputSpaceKeepsFourColoursAndBuildsNoProfile) {
    image(1, 1, 0, 77);
    state.color_count = 4;
    state.keep_camera_colours = 0;
    state.output_colour_space = 0;
    state.report_progress = 1;
    EXPECT_EQ(captured_stderr(pelraw::convert_to_rgb), "Building histograms...\n");
    EXPECT_EQ(state.output_icc_profile, nullptr);
    EXPECT_EQ(state.color_count, 4);
    EXPECT_EQ(state.channel_histogram[3][77 >> 3], 1);
}

TEST_F(StepsTest, OutputCurveWithoutAutomaticBrightness) {
    // keep_brightness fixes the white point at full scale, so 65535 maps to 255.
    state.keep_brightness = 1;
    state.color_count = 3;
    static uint8_t curve[0x10000];
    pelraw::build_output_curve(state, curve);
    EXPECT_EQ(curve[65535], 255);
    EXPECT_EQ(curve[32764], 180);  // r = 0.5: 1.099 x 0.5^0.45 - 0.099 = 0.7054
    // Without gamma the curve is linear: half scale gives 128.
    state.apply_gamma = 0;
    pelraw::build_output_curve(state, curve);
    EXPECT_EQ(curve[32764], 128);
    EXPECT_EQ(curve[0], 0);
}

TEST_F(StepsTest, BlendingKeepsUnclippedPixelsAndLimitsClippedOnes) {
    image(1, 2, 0, 0);
    const float multipliers[4] = {1, 0.5f, 0.5f, 0.5f};
    std::memcpy(state.preset_multipliers, multipliers, sizeof multipliers);
    at(0, 0)[0] = 1000, at(0, 0)[1] = 2000, at(0, 0)[2] = 3000;
    // The first pixel lies below the clip level and must come through unchanged.
    at(0, 1)[0] = 40000, at(0, 1)[1] = 30000, at(0, 1)[2] = 30000;  // clip = 32767
    pelraw::blend_clipped_highlights(state);
    EXPECT_EQ(at(0, 0)[0], 1000);
    EXPECT_EQ(at(0, 0)[2], 3000);
    // The brightness term stays (sum 100000); the chroma shrinks to the clipped pixel's.
    int sum = at(0, 1)[0] + at(0, 1)[1] + at(0, 1)[2];
    EXPECT_NEAR(sum, 100000, 3);
    EXPECT_NEAR(at(0, 1)[0] - at(0, 1)[1], 2767, 3);
}

// A 3x3 map of 4x4 blocks: eight blocks measure green/red = 2/3, the centre one is clipped.
TEST_F(StepsTest, RebuiltHighlightsTakeTheSpreadRatio) {
    image(12, 12, 0, 0);
    const float multipliers[4] = {1, 0.5f, 0.5f, 0.5f};
    std::memcpy(state.preset_multipliers, multipliers, sizeof multipliers);
    for (int r = 0; r < 12; r++)
        for (int c = 0; c < 12; c++) {
            bool centre = r >= 4 && r < 8 && c >= 4 && c < 8;
            at(r, c)[0] = centre ? 60000 : 30000;
            at(r, c)[1] = centre ? 33000 : 20000;  // hsat 16000: 20000 is in band, 33000 above it
            at(r, c)[2] = 1000;                    // too dark to measure: ratio 1, never rebuilt
        }
    // highlight_mode 3 sets a grow of 2, as the file's other highlight test also notes.
    state.highlight_mode = 3;  // grow 2
    pelraw::recover_highlights(state);
    // Centre cell: (12 x 2/3 + 2) / (12 + 2) = 0.7142857; 60000 x that = 42857.
    EXPECT_EQ(at(5, 5)[1], 42857);
    EXPECT_EQ(at(0, 0)[1], 20000);
    EXPECT_EQ(at(5, 5)[2], 1000);
}

TEST_F(StepsTest, DiagonalSensorTurnsUprightWithBlackCorners) {
    image(6, 6, 0, 500);
    // rotated_sensor_width 2 on a 6 x 6 buffer yields a 1-wide, 7-high picture, and the width
    // field is cleared afterwards.
    state.rotated_sensor_width = 2;
    pelraw::fuji_rotate(state);
    EXPECT_EQ(state.image_width, 1);
    EXPECT_EQ(state.image_height, 7);
    EXPECT_EQ(state.rotated_sensor_width, 0);
    EXPECT_EQ(at(0, 0)[0], 500);
    EXPECT_EQ(at(6, 0)[0], 0);  // its source lies below the sensor
}

TEST_F(StepsTest, HatSmoothMirrorsAtBothEnds) {
    const float base[5] = {1, 2, 3, 4, 5};
    float out[5];
    // Arguments: output, input, stride 1, length 5, spacing 1.
    pelraw::hat_smooth(out, base, 1, 5, 1);
    EXPECT_FLOAT_EQ(out[0], 6);   // 2 x 1 + b(1) + b(1)
    EXPECT_FLOAT_EQ(out[2], 12);  // 2 x 3 + 2 + 4
    EXPECT_FLOAT_EQ(out[4], 18);  // 2 x 5 + b(3) + b(3)
    // A spacing longer than the line stays inside it.
    pelraw::hat_smooth(out, base, 1, 3, 4);
    EXPECT_FLOAT_EQ(out[0], 4);
}

TEST_F(StepsTest, DenoisingAFlatPictureOnlyRescalesIt) {
    image(4, 4, 0, 1000);
    state.white_level = 4095;
    state.black_level = 16;
    state.denoise_threshold = 100;
    state.report_progress = 1;
    EXPECT_EQ(captured_stderr(pelraw::wavelet_denoise), "Wavelet denoising...\n");
    // 4095 needs a shift of 4 to fill 16 bits; black moves with it, 16 << 4 = 256, and the flat
    // 1000 becomes 16000.
    EXPECT_EQ(state.white_level, 65520u);  // shifted by 4 to fill 16 bits
    EXPECT_EQ(state.black_level, 256u);
    EXPECT_NEAR(at(2, 1)[0], 16000, 1);
    EXPECT_NEAR(at(3, 3)[2], 16000, 1);
}

TEST_F(StepsTest, StretchDoublesTheHeightForHalfWidePixels) {
    image(2, 1, 0, 0);
    at(0, 0)[0] = 100, at(1, 0)[0] = 200;
    // A ratio of 0.5 doubles the height. The inserted row interpolates 150, and the last row
    // repeats 200.
    state.pixel_aspect_ratio = 0.5;
    pelraw::stretch(state);
    ASSERT_EQ(state.image_height, 4);
    const uint16_t expected[4] = {100, 150, 200, 200};
    for (int r = 0; r < 4; r++) EXPECT_EQ(at(r, 0)[0], expected[r]) << r;
}

// Orientation 6 turns an H x W buffer into a W-high image whose first row is column 0 upwards.
TEST_F(StepsTest, WriterAppliesTheOrientationAndWritesBigEndianPnm) {
    image(2, 3, 0, 0);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 3; c++)
            at(r, c)[0] = at(r, c)[1] = at(r, c)[2] =
                static_cast<uint16_t>(0x100 * (r * 3 + c) + 1);
    state.orientation = 6;
    state.output_bits = 16;
    const std::string written = written_image();
    const std::string header = "P6\n2 3\n65535\n";
    // 2 x 3 pixels of three 16-bit channels: 6 bytes each.
    ASSERT_EQ(written.size(), header.size() + 2 * 3 * 6);
    EXPECT_EQ(written.substr(0, header.size()), header);
    auto value = [&](int pixel) {
        return (static_cast<uint8_t>(written[header.size() + pixel * 6]) << 8) |
               static_cast<uint8_t>(written[header.size() + pixel * 6 + 1]);
    };
    EXPECT_EQ(value(0), 0x301);  // buffer (1, 0)
    EXPECT_EQ(value(1), 0x001);  // buffer (0, 0)
    EXPECT_EQ(value(2), 0x401);  // buffer (1, 1)
}

// A tone curve fitted to the camera's rendering replaces the brightness and gamma curve of
// the 8-bit output, value for value; an empty one leaves the standard curve.
TEST_F(StepsTest, AFittedToneCurveTakesThePlaceOfTheStandardOne) {
    const uint16_t samples[3] = {0, 0x1234, 0xffff};
    auto written_bytes = [&](bool fitted) {
        image(1, 3, 0, 0);
        for (int c = 0; c < 3; c++) at(0, c)[0] = at(0, c)[1] = at(0, c)[2] = samples[c];
        state.output_bits = 8;
        state.fitted_tone_curve.clear();
        if (fitted) {
            state.fitted_tone_curve.resize(0x10000);
            for (int i = 0; i < 0x10000; i++)
                state.fitted_tone_curve[i] = static_cast<uint8_t>(255 - (i >> 8));
        }
        const std::string written = written_image();
        const std::string header = "P6\n3 1\n255\n";
        EXPECT_EQ(written.substr(0, header.size()), header);
        return written.substr(header.size());
    };
    const std::string fitted = written_bytes(true);
    ASSERT_EQ(fitted.size(), 9u);
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(static_cast<uint8_t>(fitted[3 * c + i]), 255 - (samples[c] >> 8)) << c;
    const std::string standard = written_bytes(false);
    // An empty fitted curve falls back to the standard curve, which keeps 0 at 0 and so differs
    // from the inverted one.
    EXPECT_EQ(static_cast<uint8_t>(standard[0]), 0);  // black stays black
    EXPECT_NE(standard, fitted);
}

TEST_F(StepsTest, FourColoursWriteAPamWithTheColourLetters) {
    image(1, 1, 0, 0);
    state.color_count = 4;
    state.output_bits = 16;
    std::strcpy(state.colour_letters, "GMCY");
    const std::string written = written_image();
    EXPECT_EQ(written.substr(0, written.find("ENDHDR\n") + 7),
              "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE GMCY\nENDHDR\n");
    // One pixel of four 16-bit channels adds 8 bytes after the header.
    EXPECT_EQ(written.size(), written.find("ENDHDR\n") + 7 + 8);
}

TEST_F(StepsTest, TiffHeaderOfAThumbnailAndItsDate) {
    state.orientation = 5;
    // A capture time of 0 is written as the Unix epoch in TIFF date form.
    state.capture_time = 0;
    std::strcpy(state.camera_make, "Maker");
    pelraw::TiffHeaderBlock block;
    pelraw::build_tiff_header(state, block, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.bytes + 1292), 19),
              "1970:01:01 00:00:00");
    EXPECT_STREQ(reinterpret_cast<const char*>(block.bytes + 1260), "pelraw v1.00");
    // Thumbnail IFD 0: 270, 271, 272, 274 (orientation 5 -> 8), ...
    EXPECT_EQ(block.bytes[10], 12);
    // The 2-byte entry count is at offset 10, and 12-byte entries follow from offset 12. The
    // fourth entry holds tag 274, little-endian, with its value at byte 8.
    const uint8_t* orientation = block.bytes + 12 + 3 * 12;
    EXPECT_EQ(orientation[0] | orientation[1] << 8, 274);
    EXPECT_EQ(orientation[8], 8);
}

}  // namespace
