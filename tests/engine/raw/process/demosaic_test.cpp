/*
 * Runs each demosaicing method over mosaics made from known scenes in the shared test state and
 * checks closeness in PSNR, exact flat grey, bounded colour fringes at grey edges, fully filled
 * tiny pictures, which method the quality and colour count select, and hand-worked values for PPG
 * and AHD. Each test calls prepare_mosaic, then fills the buffer with sample_mosaic or direct
 * writes, runs a method and reads the result back through pixel or buffer_copy. TearDown drops the
 * buffer and passes 0 to set_engine_thread_count after every test.
 */
#include "engine/raw/process/demosaic.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/thread_pool.h"
#include "tests/engine/raw/process/mosaic_scene.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

class DemosaicTest : public testing::Test {
protected:
    // The buffer is reset here so no test starts from what an earlier one left.
    void TearDown() override {
        state.image_buffer.reset();
        pelraw::set_engine_thread_count(0);
    }
};

// Bilinear reaches the floor; the gradient methods beat it clearly.
TEST_F(DemosaicTest, EveryMethodComesBackCloseToThePicture) {
    // A floor in decibels that every method must reach on both patterns.
    constexpr double kFloor = 30.5;
    const Scene scene = photo_scene(200, 240);
    for (uint32_t pattern : {kRggb, kGbrg}) {
        double bilinear = 0;
        for (const Method& m : kMethods) {
            prepare_mosaic(scene.height, scene.width, pattern);
            sample_mosaic(scene);
            m.run(state);
            double db = psnr(scene, 8);
            SCOPED_TRACE(testing::Message()
                         << m.name << " pattern " << std::hex << pattern << ": " << db << " dB");
            EXPECT_GE(db, kFloor);
            // Methods are checked against bilinear + 4 only after bilinear has run; any method
            // listed before it in kMethods is compared with 0 + 4.
            if (m.run == pelraw::bilinear_demosaic)
                bilinear = db;
            else
                EXPECT_GT(db, bilinear + 4);
        }
    }
}

TEST_F(DemosaicTest, FlatGreyStaysExactlyGrey) {
    const struct {
        uint32_t pattern;
        int colours;
    } layouts[] = {{kRggb, 3}, {kGbrg, 3}, {kRggbFour, 4}};
    for (const auto& layout : layouts)
        for (const Method& m : kMethods) {
            if (layout.colours == 4 && m.run != pelraw::vng_interpolate &&
                m.run != pelraw::bilinear_demosaic)
                continue;  // four colours only ever go to these two
            SCOPED_TRACE(testing::Message() << m.name << " pattern " << std::hex << layout.pattern);
            prepare_mosaic(37, 41, layout.pattern, layout.colours);
            // Every channel, not only the sensor's own, starts at 12345, so a method that leaves a
            // channel untouched still reads 12345 there.
            for (int i = 0; i < 37 * 41; i++)
                for (int c = 0; c < 4; c++) state.image_buffer[i][c] = 12345;
            sample_mosaic(Scene{
                37, 41, std::vector<std::array<uint16_t, 3>>(37 * 41, {12345, 12345, 12345})});
            m.run(state);
            for (int r = 0; r < 37; r++)
                for (int c = 0; c < 41; c++)
                    for (int ch = 0; ch < layout.colours; ch++)
                        ASSERT_EQ(pixel(r, c)[ch], 12345) << r << "," << c << " channel " << ch;
        }
}

// A neutral step at the middle of the picture, vertical, horizontal or diagonal.
Scene neutral_edge(int size, int kind) {
    Scene s{size, size, {}};
    for (int r = 0; r < size; r++)
        for (int c = 0; c < size; c++) {
            bool bright = kind == 0 ? c >= size / 2 : kind == 1 ? r >= size / 2 : c - r >= 3;
            uint16_t v = bright ? 50000 : 6000;
            s.rgb.push_back({v, v, v});
        }
    return s;
}

// Mean of |R - G| + |B - G| inside the inset border: exact grey scores 0, and a pixel of 6000,
// 6000, 6100 adds 100.
double mean_fringe(const Scene& s, int inset) {
    double total = 0;
    long count = 0;
    for (int r = inset; r < s.height - inset; r++)
        for (int c = inset; c < s.width - inset; c++, count++) {
            const uint16_t* p = pixel(r, c);
            total += std::abs(p[0] - p[1]) + std::abs(p[2] - p[1]);
        }
    return total / count;
}

// Colour bled into a grey 6000 / 50000 step: bounds measured on these methods. The
// direction-aware methods leave straight edges without any colour.
TEST_F(DemosaicTest, GreyEdgesGetNoColourFringeBeyondTheMeasuredBound) {
    // straight_max bounds worst_fringe on the vertical and horizontal steps; the two means bound
    // mean_fringe on the diagonal step and on the grey disc.
    const struct {
        void (*run)(pelraw::DecodeState&);
        int straight_max;
        double diagonal_mean, disc_mean;
    } bounds[] = {{pelraw::bilinear_demosaic, 22000, 1650, 2550},
                  {pelraw::vng_interpolate, 8800, 1600, 1050},
                  {pelraw::ppg_demosaic, 0, 1500, 1200},
                  {pelraw::ahd_interpolate, 0, 850, 850}};
    for (const auto& b : bounds) {
        for (int kind = 0; kind < 3; kind++) {
            // The index into bounds: 0 bilinear, 1 VNG, 2 PPG, 3 AHD.
            SCOPED_TRACE(testing::Message() << "method " << (&b - bounds) << " edge kind " << kind);
            const Scene scene = neutral_edge(64, kind);
            prepare_mosaic(64, 64, kRggb);
            sample_mosaic(scene);
            b.run(state);
            if (kind < 2)
                EXPECT_LE(worst_fringe(scene, 6), b.straight_max);
            else
                EXPECT_LE(mean_fringe(scene, 6), b.diagonal_mean);
        }
        const Scene disc = grey_disc_scene(64, 64);
        prepare_mosaic(64, 64, kRggb);
        sample_mosaic(disc);
        b.run(state);
        EXPECT_LE(mean_fringe(disc, 6), b.disc_mean) << "method " << (&b - bounds);
    }
}

// Gradients too gentle for any method to clip to zero.
Scene gentle_scene(int height, int width) {
    Scene s{height, width, {}};
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            s.rgb.push_back({static_cast<uint16_t>(20000 + 40 * r),
                             static_cast<uint16_t>(30000 + 40 * c),
                             static_cast<uint16_t>(25000 + 20 * (r + c))});
    return s;
}

// Tiny pictures: every method ends, stays inside the buffer and fills every colour;
// below five rows or columns AHD makes no tiles, so it leaves what fill_border gives.
TEST_F(DemosaicTest, PicturesOfFewRowsOrColumnsAreFilledAndAhdOnlyFillsTheBorder) {
    const struct {
        int height, width;
    } sizes[] = {{2, 7}, {3, 3}, {4, 9}, {9, 4}, {100, 5}, {100, 7}, {7, 100}, {4, 100}, {12, 6}};
    for (const auto& size : sizes)
        for (const Method& m : kMethods) {
            SCOPED_TRACE(testing::Message() << m.name << " " << size.height << " x " << size.width);
            const Scene scene = gentle_scene(size.height, size.width);
            prepare_mosaic(size.height, size.width, kRggb);
            sample_mosaic(scene);
            m.run(state);
            const std::vector<uint16_t> result = buffer_copy();
            for (size_t i = 0; i < result.size(); i++)
                if (i % 4 != 3) {
                    ASSERT_NE(result[i], 0) << "pixel " << i / 4 << " channel " << i % 4;
                }
            if (m.run == pelraw::ahd_interpolate && (size.height < 5 || size.width < 5)) {
                // For AHD below five rows or columns, the same mosaic given only
                // fill_border(state, 5) must match AHD's result byte for byte.
                prepare_mosaic(size.height, size.width, kRggb);
                sample_mosaic(scene);
                pelraw::fill_border(state, 5);
                EXPECT_EQ(buffer_copy(), result);
            }
        }
}

// Inputs to interpolate_colours and the exact progress lines it must print to stderr; an empty
// string means no interpolation at all.
struct ChoiceCase {
    int quality, rotated_width, colours;
    uint32_t pattern;
    int document_mode;
    const char* messages;
};

TEST_F(DemosaicTest, MethodFollowsQualityAndColourCount) {
    // By this table, quality -1 picks AHD, and PPG when rotated_sensor_width is set; quality 0
    // gives bilinear; 1 gives bilinear then VNG; 2 gives PPG for three colours; four colours from
    // quality 2 up go through bilinear then VNG; quality 3 or 9 with three colours gives AHD.
    const ChoiceCase cases[] = {
        {-1, 0, 3, kRggb, 0, "AHD interpolation...\n"},
        {-1, 1200, 3, kRggb, 0, "PPG interpolation...\n"},
        {0, 0, 3, kRggb, 0, "Bilinear interpolation...\n"},
        {0, 0, 4, kRggbFour, 0, "Bilinear interpolation...\n"},
        {1, 0, 3, kRggb, 0, "Bilinear interpolation...\nVNG interpolation...\n"},
        {2, 0, 3, kRggb, 0, "PPG interpolation...\n"},
        {2, 0, 4, kRggbFour, 0, "Bilinear interpolation...\nVNG interpolation...\n"},
        {3, 0, 4, kRggbFour, 0, "Bilinear interpolation...\nVNG interpolation...\n"},
        {3, 0, 3, kRggb, 0, "AHD interpolation...\n"},
        {9, 1200, 3, kRggb, 0, "AHD interpolation...\n"},
        {3, 0, 3, 0, 0, ""},      // no mosaic
        {3, 0, 3, kRggb, 1, ""},  // document mode
    };
    for (const ChoiceCase& c : cases) {
        prepare_mosaic(12, 12, c.pattern, c.colours);
        state.interpolation_quality = c.quality;
        state.rotated_sensor_width = static_cast<uint16_t>(c.rotated_width);
        state.raw_document_mode = c.document_mode;
        // Progress reporting on, so the method names reach stderr.
        state.report_progress = 1;
        testing::internal::CaptureStderr();
        pelraw::interpolate_colours(state);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages)
            << "quality " << c.quality << ", " << c.colours << " colours";
    }
}

// Beside a thin bright line the gradient guess would pick the line; the middle two
// neighbour greens are taken instead.
TEST_F(DemosaicTest, PpgTakesTheMiddleGreensBesideABrightLine) {
    // Greens at 100 and reds and blues at 500 everywhere, then one red of 900 and two or four
    // bright greens of 1000 beside it.
    auto run = [](bool far_ends) {
        prepare_mosaic(12, 12, kRggb);
        for (int r = 0; r < 12; r++)
            for (int c = 0; c < 12; c++) {
                int colour = pelraw::sensor_colour(state, r, c);
                state.image_buffer[r * 12 + c][colour] = colour == 1 ? 100 : 500;
            }
        // A red site at (6, 6); the line runs through (5, 4), (6, 5), (7, 6) and (8, 7).
        state.image_buffer[6 * 12 + 6][0] = 900;
        for (auto [r, c] : {std::pair{6, 5}, {7, 6}}) state.image_buffer[r * 12 + c][1] = 1000;
        if (far_ends)
            for (auto [r, c] : {std::pair{5, 4}, {8, 7}}) state.image_buffer[r * 12 + c][1] = 1000;
        pelraw::ppg_demosaic(state);
        return pixel(6, 6)[1];
    };
    // With the whole line present, the middle two neighbour greens are averaged: (100 + 1000) / 2
    // = 550.
    EXPECT_EQ(run(true), (100 + 1000) / 2);
    // Without the line's far ends the directional guess applies: (1000 + 900 + 100) x 2 - 1000.
    EXPECT_EQ(run(false), 3000 / 4);
}

// A hash of row and column, giving a level from 30000 to 64999, so neighbouring samples differ and
// the two directions seldom agree.
int hashed_level(int a, int b) {
    unsigned h = static_cast<unsigned>(a) * 73856093u ^ static_cast<unsigned>(b) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 30000 + static_cast<int>(h % 35000);
}

// Rebuilds a directional green from five samples along a line: ((s[-1] + s[0] + s[1]) * 2 - s[-2]
// - s[2]) >> 2, passed through demosaic_detail::ulim with s[-1] and s[1]; for 40000, 50000, 60000,
// 50000, 40000 the first step gives (320000 - 80000) >> 2 = 60000.
int directional_green(int row, int col, int step_row, int step_col) {
    auto site = [&](int k) {
        const uint16_t* p = pixel(row + k * step_row, col + k * step_col);
        return static_cast<int>(
            p[pelraw::sensor_colour(state, row + k * step_row, col + k * step_col)]);
    };
    int val = ((site(-1) + site(0) + site(1)) * 2 - site(-2) - site(2)) >> 2;
    return pelraw::demosaic_detail::ulim(val, site(-1), site(1));
}

// Bright samples and a strong colour matrix saturate CIELab, so both directions are
// equally homogeneous everywhere: every pixel takes the mean of the two, rounded down.
TEST_F(DemosaicTest, AhdTakesTheMeanWhenBothDirectionsAreEquallyHomogeneous) {
    prepare_mosaic(40, 44, kRggb);
    for (int i = 0; i < 3; i++) state.camera_to_rgb[i][i] = 8;
    for (int r = 0; r < 40; r++)
        for (int c = 0; c < 44; c++)
            state.image_buffer[r * 44 + c][pelraw::sensor_colour(state, r, c)] =
                static_cast<uint16_t>(hashed_level(r, c));
    const std::vector<uint16_t> mosaic = buffer_copy();
    std::vector<int> expected;
    int differing = 0;
    // Expected greens only at red and blue sites five or more in from the edges, as for the sites
    // AHD writes.
    for (int r = 5; r < 35; r++)
        for (int c = 5; c < 39; c++)
            if (pelraw::sensor_colour(state, r, c) != 1) {
                int h = directional_green(r, c, 0, 1), v = directional_green(r, c, 1, 0);
                differing += h != v;
                // The mean, rounded down: 50001 and 50002 give 50001.
                expected.push_back((h + v) >> 1);
            }
    // At least 100 sites must have differing directions, or the mean could not be told from either
    // direction.
    ASSERT_GT(differing, 100);
    pelraw::ahd_interpolate(state);
    size_t k = 0;
    for (int r = 5; r < 35; r++)
        for (int c = 5; c < 39; c++)
            if (pelraw::sensor_colour(state, r, c) != 1) {
                ASSERT_EQ(pixel(r, c)[1], expected[k++]) << r << "," << c;
            }
    // Own colours are never changed.
    for (int i = 0; i < 40 * 44; i++) {
        // The sensor's own colour at every site must match the mosaic copy, four channels per
        // pixel.
        int own = pelraw::sensor_colour(state, i / 44, i % 44);
        ASSERT_EQ(state.image_buffer[i][own], mosaic[i * 4 + own]);
    }
}

}  // namespace
