/*
 * Checks the picture module against hand-worked numbers. create_picture must return plane byte
 * counts or error codes, and create_fitting_picture must give fitted sizes. resample_picture is
 * compared with reference_plane, a brute-force mean over sub-units that shares no code with the
 * module, for packed, planar and 16-bit sources. orient_picture is checked against where each EXIF
 * orientation puts the stored pixels.
 */
#include "engine/image/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using pelraw::Picture;

// expected holds either the total byte count of all planes or one of the kPicture codes.
struct CreateCase {
    int format, width, height;
    int64_t expected;  // byte count of the planes or the code
};

// Format 10 at 7 x 3 gives luma 21 bytes plus two chroma planes of 4 x 3, so 45. Format 2 gives 21
// plus two planes of 4 x 2, so 37.
TEST(Picture, CreateGivesPlaneBytesOrCode) {
    const CreateCase cases[] = {
        {10, 7, 3, 7 * 3 + 2 * 4 * 3},  // 4:2:2 chroma rounds its width up
        {2, 7, 3, 7 * 3 + 2 * 4 * 2},   // 4:2:0 rounds both up
        {20, 5, 4, 3 * 5 * 4},          // 4:4:4
        {100, 5, 4, 3 * 5 * 4},         // packed RGB
        {102, 5, 4, 4 * 5 * 4},         // packed, 4 bytes
        {10, 0, 4, pelraw::kPictureBadSize},
        {10, 4, -1, pelraw::kPictureBadSize},
        {10, 23100, 23200, pelraw::kPictureBadSize},  // padded area not below 0x1FFFFFFF
        {7, 4, 4, pelraw::kPictureUnknownFormat},
        {200, 4, 4, pelraw::kPictureUnknownFormat},
    };
    for (const CreateCase& c : cases) {
        Picture picture;
        EXPECT_EQ(pelraw::create_picture(&picture, c.format, c.width, c.height, 16), c.expected)
            << "format " << c.format << " " << c.width << "x" << c.height;
        // Released on every pass, whichever result the case expected.
        pelraw::release_picture(&picture);
    }
    // A null record is refused by both creation and release with the same code.
    EXPECT_EQ(pelraw::create_picture(nullptr, 10, 4, 4, 0), pelraw::kPictureNoRecord);
    EXPECT_EQ(pelraw::release_picture(nullptr), pelraw::kPictureNoRecord);
}

// 4000 x 3000 fitted to 1024 gives 1024 x 3000 x 1024/4000 = 768. The 800 x 600 case stays as it
// is, so the picture is never enlarged. The 1001 x 1 case keeps a height of 1, though 100/1001 +
// 0.5 = 0.6 would truncate to 0.
TEST(Picture, FittingOneKeepsTheAspectRoundsAndNeverEnlarges) {
    struct Case {
        int width, height, side;
        int made_width, made_height;
    };
    const Case cases[] = {
        {4000, 3000, 1024, 1024, 768},
        {3000, 4000, 1024, 768, 1024},
        {800, 600, 1024, 800, 600},
        {1001, 1, 100, 100, 1},
        {3, 2, 2, 2, 1},  // 2 x 2/3 + 0.5 = 1.83: rounded down
        {5, 4, 2, 2, 2},  // 4 x 2/5 + 0.5 = 2.1
    };
    for (const Case& c : cases) {
        pelraw::Picture picture;
        EXPECT_GT(
            pelraw::create_fitting_picture(&picture, pelraw::kFormatRgb, c.width, c.height, c.side),
            0);
        EXPECT_EQ(picture.width, c.made_width) << c.width << " x " << c.height;
        EXPECT_EQ(picture.height, c.made_height) << c.width << " x " << c.height;
        pelraw::release_picture(&picture);
    }
    pelraw::Picture none;
    EXPECT_EQ(pelraw::create_fitting_picture(&none, pelraw::kFormatRgb, 0, 5, 10),
              pelraw::kPictureBadSize);
}

// Format 10 at 9 x 5 has a luma stride of 9 and a chroma stride of 5, with 9 rounded up and
// halved. The three planes are laid out back to back: chroma 1 starts 45 bytes after luma, and
// chroma 2 starts 25 bytes after chroma 1.
TEST(Picture, PlanarPlanesFollowEachOtherInOneAlignedBlock) {
    Picture picture;
    ASSERT_GT(pelraw::create_picture(&picture, 10, 9, 5, 0), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(picture.plane[0]) % 16, 0u);
    EXPECT_EQ(picture.stride[0], 9);
    EXPECT_EQ(picture.stride[1], 5);
    EXPECT_EQ(picture.plane[1], picture.plane[0] + 9 * 5);
    EXPECT_EQ(picture.plane[2], picture.plane[1] + 5 * 5);
    // Release returns 1 and clears the record: plane[0] becomes null and width becomes 0.
    EXPECT_EQ(pelraw::release_picture(&picture), 1);
    EXPECT_EQ(picture.plane[0], nullptr);
    EXPECT_EQ(picture.width, 0);
}

// Straight from the definition: every destination sample is the mean of the tx x ty
// sub-units it covers, each sub-unit taking its source sample's value.
std::vector<uint8_t> reference_plane(const uint8_t* source, int stride, int width, int height,
                                     int channels, int out_width, int out_height, int64_t m,
                                     int64_t tx, int64_t ty) {
    // Each destination sample walks its own ty rows and tx columns of sub-units, maps sub-unit (u,
    // v) to source sample (u/m, v/m), and divides the sum by tx x ty with truncation.
    std::vector<uint8_t> out(size_t(out_width) * out_height * channels);
    for (int y = 0; y < out_height; y++)
        for (int x = 0; x < out_width; x++)
            for (int c = 0; c < channels; c++) {
                uint64_t sum = 0;
                for (int64_t v = y * ty; v < (y + 1) * ty; v++)
                    for (int64_t u = x * tx; u < (x + 1) * tx; u++) {
                        // The clamp keeps any sub-unit past the last source row or column on that
                        // edge sample.
                        int64_t row = std::min<int64_t>(v / m, height - 1);
                        int64_t column = std::min<int64_t>(u / m, width - 1);
                        sum += source[row * stride + column * channels + c];
                    }
                out[(size_t(y) * out_width + x) * channels + c] = uint8_t(sum / (tx * ty));
            }
    return out;
}

// Fills every byte of each plane, stride padding included, with a pattern that depends on
// position, plane and seed. Chroma planes use chroma_height rows.
void fill_pattern(Picture& picture, int planes, int seed) {
    for (int p = 0; p < planes; p++) {
        int rows =
            p == 0 ? picture.height : pelraw::chroma_height(picture.picture_format, picture.height);
        for (int i = 0; i < picture.stride[p] * rows; i++)
            picture.plane[p][i] = uint8_t((i * 37 + p * 91 + seed * 13 + (i / 7) * 5) % 256);
    }
}

// The steps are worked out by hand from the definition (m, then tx = m x sw / dw and
// ty = m x sh / dh, truncated), so the reference walk shares nothing with the code under test.
struct ResampleCase {
    int source_width, source_height, width, height;
    int64_t m, tx, ty;
};

class Resample : public testing::TestWithParam<ResampleCase> {};

// Format 100 is packed with 3 samples per pixel. The steps resample_steps reports must equal the
// hand-worked ones before the output is compared with the reference.
TEST_P(Resample, PackedMatchesTheDefinition) {
    const ResampleCase& c = GetParam();
    Picture source, destination;
    ASSERT_GT(pelraw::create_picture(&source, 100, c.source_width, c.source_height, 0), 0);
    ASSERT_GT(pelraw::create_picture(&destination, 100, c.width, c.height, 0), 0);
    fill_pattern(source, 1, 1);
    ASSERT_EQ(pelraw::resample_picture(&source, &destination), 1);

    auto steps = pelraw::resample_steps(c.source_width, c.source_height, c.width, c.height);
    EXPECT_EQ(steps.sub_units, c.m);
    EXPECT_EQ(steps.tx, c.tx);
    EXPECT_EQ(steps.ty, c.ty);
    std::vector<uint8_t> expected =
        reference_plane(source.plane[0], source.stride[0], c.source_width, c.source_height, 3,
                        c.width, c.height, c.m, c.tx, c.ty);
    std::vector<uint8_t> actual(destination.plane[0], destination.plane[0] + expected.size());
    EXPECT_EQ(actual, expected);
}

// The chroma planes use their own chroma_width widths but are checked with the luma plane's m, tx
// and ty. Rows are compared only up to dw, so stride padding is skipped.
TEST_P(Resample, PlanarMatchesTheDefinitionPlaneByPlane) {
    const ResampleCase& c = GetParam();
    Picture source, destination;
    ASSERT_GT(pelraw::create_picture(&source, 10, c.source_width, c.source_height, 0), 0);
    ASSERT_GT(pelraw::create_picture(&destination, 10, c.width, c.height, 0), 0);
    fill_pattern(source, 3, 2);
    ASSERT_EQ(pelraw::resample_picture(&source, &destination), 1);

    for (int p = 0; p < 3; p++) {
        int sw = p ? pelraw::chroma_width(10, c.source_width) : c.source_width;
        int dw = p ? pelraw::chroma_width(10, c.width) : c.width;
        std::vector<uint8_t> expected =
            reference_plane(source.plane[p], source.stride[p], sw, c.source_height, 1, dw, c.height,
                            c.m, c.tx, c.ty);
        std::vector<uint8_t> actual;
        for (int y = 0; y < c.height; y++)
            actual.insert(actual.end(), destination.plane[p] + y * destination.stride[p],
                          destination.plane[p] + y * destination.stride[p] + dw);
        EXPECT_EQ(actual, expected) << "plane " << p;
    }
}

// Example, 37 x 23 to 10 x 6 with m = 50: tx = 50 x 37/10 = 185 and ty = 50 x 23/6 = 191.7,
// truncated to 191. In the last case m = 67 gives tx = 67 x 3/200 = 1.005, truncated to 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Resample,
    testing::Values(ResampleCase{40, 30, 8, 6, 50, 250, 250},    // down both ways
                    ResampleCase{37, 23, 10, 6, 50, 185, 191},   // down, odd source
                    ResampleCase{4, 3, 9, 7, 750, 333, 321},     // up both ways: finer sub-units
                    ResampleCase{5, 3, 12, 8, 750, 312, 281},    // up, odd source
                    ResampleCase{9, 20, 14, 6, 50, 32, 166},     // wider but lower
                    ResampleCase{30, 5, 8, 12, 50, 187, 20},     // narrower but taller
                    ResampleCase{11, 7, 11, 7, 50, 50, 50},      // same size
                    ResampleCase{3, 200, 200, 4, 67, 1, 3350}),  // 67 times wider: steps stay >= 1
    [](const testing::TestParamInfo<ResampleCase>& info) {
        // Names each instance after its sizes, such as "40x30_to_8x6".
        const ResampleCase& c = info.param;
        return std::to_string(c.source_width) + "x" + std::to_string(c.source_height) + "_to_" +
               std::to_string(c.width) + "x" + std::to_string(c.height);
    });

// Every source sample is 255, so any lost sub-unit or wrong divisor would show as 254 or less.
TEST(Resample, UniformPictureStaysUniform) {
    // Any sum error would show as a value off by one somewhere.
    Picture source, destination;
    ASSERT_GT(pelraw::create_picture(&source, 100, 601, 397, 0), 0);
    ASSERT_GT(pelraw::create_picture(&destination, 100, 200, 132, 0), 0);
    std::fill(source.plane[0], source.plane[0] + 601 * 397 * 3, uint8_t(255));
    ASSERT_EQ(pelraw::resample_picture(&source, &destination), 1);
    for (int i = 0; i < 200 * 132 * 3; i++) ASSERT_EQ(destination.plane[0][i], 255) << i;
}

// Each destination sample covers all 600 source rows, so every output must equal the column total
// divided by 600, truncated.
TEST(Resample, ExtremeRatiosKeepExactSums) {
    // One column of 600 rows to one row of 60000 columns: sub-units so fine that a
    // destination sample sums more than 32 bits can hold.
    Picture source, destination;
    ASSERT_GT(pelraw::create_picture(&source, 20, 1, 600, 0), 0);
    ASSERT_GT(pelraw::create_picture(&destination, 20, 60000, 1, 0), 0);
    uint64_t total = 0;
    // Stores each sample and adds the stored byte to total in one expression.
    for (int y = 0; y < 600; y++) total += source.plane[0][y] = uint8_t(y * 7 % 256);
    ASSERT_EQ(pelraw::resample_picture(&source, &destination), 1);
    for (int x = 0; x < 60000; x++) ASSERT_EQ(destination.plane[0][x], total / 600) << x;
}

// A record with no planes is refused as a source, and a packed source is refused for a planar
// destination.
TEST(Resample, RefusesMissingSourceAndMixedLayouts) {
    Picture empty, packed, planar;
    ASSERT_GT(pelraw::create_picture(&packed, 100, 8, 8, 0), 0);
    ASSERT_GT(pelraw::create_picture(&planar, 10, 4, 4, 0), 0);
    EXPECT_EQ(pelraw::resample_picture(&empty, &planar), pelraw::kResampleNoSource);
    EXPECT_EQ(pelraw::resample_picture(&packed, &planar), pelraw::kResampleMismatch);
}

}  // namespace

namespace {

// A packed picture of `format` filled with a pattern of 8-bit values, times `scale` (257 puts
// 8-bit data into 16 bits exactly).
Picture patterned(int format, int width, int height, unsigned scale) {
    // The value pattern runs over sample index x across 3 x width and row y. 16-bit pictures store
    // that value times scale.
    Picture picture;
    EXPECT_GT(pelraw::create_picture(&picture, format, width, height, 0), 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < 3 * width; x++) {
            const unsigned value = (x * 37 + y * 101 + x * y) % 256;
            uint8_t* row = picture.plane[0] + y * picture.stride[0];
            if (format == pelraw::kFormatRgb16)
                reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value * scale);
            else
                row[x] = static_cast<uint8_t>(value);
        }
    return picture;
}

// Copies each row's 3 x width bytes and leaves out any stride padding.
std::vector<uint8_t> pixels_of(const Picture& picture) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < picture.height; y++)
        pixels.insert(pixels.end(), picture.plane[0] + y * picture.stride[0],
                      picture.plane[0] + y * picture.stride[0] + 3 * picture.width);
    return pixels;
}

}  // namespace

// 16-bit data that is 8-bit data times 257 averages to the very bytes the 8-bit data gives, at
// ratios that cut pixels, shrinking and enlarging.
TEST(Picture, SixteenBitSourceOfEightBitDataGivesTheSameBytes) {
    // Each entry is {source width, source height, destination width, destination height}: a strong
    // shrink, a shrink by one pixel, an enlargement and a very uneven shrink.
    const int sizes[][4] = {{37, 23, 10, 7}, {37, 23, 36, 22}, {5, 3, 11, 8}, {64, 9, 3, 2}};
    for (const auto& s : sizes) {
        Picture narrow = patterned(pelraw::kFormatRgb, s[0], s[1], 1);
        Picture deep = patterned(pelraw::kFormatRgb16, s[0], s[1], 257);
        // A 16-bit RGB picture carries unit 257, the factor that maps 8-bit steps onto 16 bits.
        EXPECT_EQ(deep.unit, 257);
        Picture from_narrow, from_deep;
        ASSERT_GT(pelraw::create_picture(&from_narrow, pelraw::kFormatRgb, s[2], s[3], 0), 0);
        ASSERT_GT(pelraw::create_picture(&from_deep, pelraw::kFormatRgb, s[2], s[3], 0), 0);
        ASSERT_EQ(pelraw::resample_picture(&narrow, &from_narrow), 1);
        ASSERT_EQ(pelraw::resample_picture(&deep, &from_deep), 1);
        EXPECT_EQ(pixels_of(from_deep), pixels_of(from_narrow)) << s[0] << "x" << s[1];
    }
    // Only into 8-bit RGB.
    Picture deep = patterned(pelraw::kFormatRgb16, 4, 4, 257), planar;
    // A 16-bit source is accepted only into 8-bit RGB, so a 4:2:2 destination is refused.
    ASSERT_GT(pelraw::create_picture(&planar, pelraw::kFormatYuv422, 2, 2, 0), 0);
    EXPECT_EQ(pelraw::resample_picture(&deep, &planar), pelraw::kResampleMismatch);
}

// Each EXIF orientation against where a viewer shows the stored corners of a 3 x 2 picture.
TEST(Picture, OrientedAsTheExifOrientationShowsIt) {
    // Each stored pixel's first sample is 10 x row + column, so the shown order tells where every
    // stored pixel went.
    Picture stored;
    ASSERT_GT(pelraw::create_picture(&stored, pelraw::kFormatRgb, 3, 2, 0), 0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            stored.plane[0][y * stored.stride[0] + 3 * x] = uint8_t(10 * y + x);
    struct Case {
        unsigned orientation;
        int width, height;
        // Example, orientation 6: the picture turns a quarter clockwise into 2 x 3. Its top row is
        // the stored left column read from bottom to top, giving 10 then 0.
        std::vector<uint8_t> shown;  // the stored pixels (10 row + column), row after row
    };
    const Case cases[] = {
        {2, 3, 2, {2, 1, 0, 12, 11, 10}}, {3, 3, 2, {12, 11, 10, 2, 1, 0}},
        {4, 3, 2, {10, 11, 12, 0, 1, 2}}, {5, 2, 3, {0, 10, 1, 11, 2, 12}},
        {6, 2, 3, {10, 0, 11, 1, 12, 2}}, {7, 2, 3, {12, 2, 11, 1, 10, 0}},
        {8, 2, 3, {2, 12, 1, 11, 0, 10}},
    };
    for (const Case& c : cases) {
        Picture shown;
        ASSERT_EQ(pelraw::orient_picture(stored, c.orientation, &shown), 1);
        ASSERT_EQ(shown.width, c.width);
        ASSERT_EQ(shown.height, c.height);
        std::vector<uint8_t> firsts;
        for (int y = 0; y < shown.height; y++)
            for (int x = 0; x < shown.width; x++)
                firsts.push_back(shown.plane[0][y * shown.stride[0] + 3 * x]);
        EXPECT_EQ(firsts, c.shown) << c.orientation;
    }
    // Orientation 1 and orientation 9 are both refused with kPictureBadSize, so only 2 to 8
    // produce a picture here.
    Picture none;
    EXPECT_EQ(pelraw::orient_picture(stored, 1, &none), pelraw::kPictureBadSize);
    EXPECT_EQ(pelraw::orient_picture(stored, 9, &none), pelraw::kPictureBadSize);
}
