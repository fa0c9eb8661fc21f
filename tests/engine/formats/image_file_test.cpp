// HEIF, TIFF, PNG and WebP files decoded into the picture the resampler takes: kinds told by
// content, exact averages, 16-bit sums rounded once, transparency over white, the image taken
// from files of several, metadata carried, and lying sizes refused before any allocation.
#include "engine/formats/image_file.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image/picture.h"
#include "engine/jpeg/metadata.h"
#include "tests/engine/fixtures/image_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"

using namespace pelmora_test;
using pelraw::ImageKind;

namespace {

struct Decoded {
    bool ok;
    std::string error;
    pelraw::DecodedImage image;
};

Decoded decode(ImageKind kind, const Bytes& bytes) {
    Decoded d;
    d.ok = pelraw::decode_image_file(kind, bytes.data(), bytes.size(), d.image, d.error);
    return d;
}

// The decoded picture averaged to width x height, as R, G, B bytes.
std::vector<uint8_t> averaged(const pelraw::Picture& source, int width, int height) {
    pelraw::Picture out;
    EXPECT_GT(pelraw::create_picture(&out, pelraw::kFormatRgb, width, height, 0), 0);
    EXPECT_EQ(pelraw::resample_picture(&source, &out), 1);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; y++)
        pixels.insert(pixels.end(), out.plane[0] + y * out.stride[0],
                      out.plane[0] + y * out.stride[0] + 3 * width);
    return pixels;
}

// One pixel made from a 1 x 1 file of `pixel`.
std::vector<uint8_t> one_pixel(ImageKind kind, const Bytes& bytes) {
    Decoded d = decode(kind, bytes);
    EXPECT_TRUE(d.ok) << d.error;
    if (!d.ok) return {};
    return averaged(d.image.picture, 1, 1);
}

Bytes file_of(ImageKind kind, const TestImage& image) {
    switch (kind) {
        case ImageKind::png: return png_file(image);
        case ImageKind::tiff: return tiff_file({image});
        case ImageKind::webp: return webp_file({image});
        default: break;
    }
    return {};
}

const ImageKind kLossless[] = {ImageKind::png, ImageKind::tiff, ImageKind::webp};

TEST(ImageFile, KindIsToldByContent) {
    const TestImage image = photo_image(8, 8);
    struct Case {
        Bytes bytes;
        ImageKind kind;
    };
    const Case cases[] = {
        {png_file(image), ImageKind::png},
        {tiff_file({image}), ImageKind::tiff},
        {webp_file({image}), ImageKind::webp},
        {heif_file(photo_image(64, 64)), ImageKind::heif},
        {make_jpeg({16, 16}), ImageKind::none},
        {Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, ImageKind::none},
        {Bytes{0x89, 'P', 'N'}, ImageKind::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pelraw::sniff_image_kind(c.bytes.data(), c.bytes.size()), c.kind)
            << pelraw::image_kind_name(c.kind);
}

// 3 x 2 to 2 x 1: each output column takes a whole source column and half of the middle one
// (sub-units 50 + 25 of 75), each output row both source rows, so a sample is
// floor((2 a + b) / 3) of the column sums a (outer) and b (middle), over two rows.
TEST(ImageFile, AveragesExactlyAsTheReferenceComputedByHand) {
    TestImage image{3, 2, 3, 8, {}};
    const uint8_t values[2][3][3] = {{{10, 200, 7}, {40, 0, 255}, {251, 99, 13}},
                                     {{11, 190, 9}, {44, 3, 254}, {250, 98, 12}}};
    for (const auto& row : values)
        for (const auto& pixel : row) image.samples.insert(image.samples.end(), pixel, pixel + 3);
    std::vector<uint8_t> expected;
    for (int side : {0, 2})
        for (int c = 0; c < 3; c++) {
            const int outer = values[0][side][c] + values[1][side][c];
            const int middle = values[0][1][c] + values[1][1][c];
            expected.push_back(static_cast<uint8_t>((2 * outer + middle) / 6));
        }
    for (ImageKind kind : kLossless) {
        Decoded d = decode(kind, file_of(kind, image));
        ASSERT_TRUE(d.ok) << pelraw::image_kind_name(kind) << ": " << d.error;
        EXPECT_EQ(d.image.picture.width, 3);
        EXPECT_EQ(d.image.picture.height, 2);
        EXPECT_EQ(averaged(d.image.picture, 2, 1), expected) << pelraw::image_kind_name(kind);
    }
}

// 16-bit sums are divided once by the area and 257: 0 and 513 average to 256.5, which is
// below one 8-bit step (rounding each sample first would give 0 and 2, so 1).
TEST(ImageFile, SixteenBitSamplesAreRoundedOnceAtTheEnd) {
    struct Case {
        uint16_t left, right;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 513, 0},      {0, 514, 1},         {257 * 9 + 256, 257 * 9 + 256, 9},
        {2570, 2570, 10}, {65535, 65534, 254}, {65535, 65535, 255},
    };
    for (ImageKind kind : {ImageKind::png, ImageKind::tiff}) {
        for (const Case& c : cases) {
            TestImage image{2, 1, 3, 16, {c.left, c.left, c.left, c.right, c.right, c.right}};
            Decoded d = decode(kind, file_of(kind, image));
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.image.picture.picture_format, pelraw::kFormatRgb16);
            const std::vector<uint8_t> pixel = averaged(d.image.picture, 1, 1);
            EXPECT_EQ(pixel, std::vector<uint8_t>(3, c.expected))
                << pelraw::image_kind_name(kind) << " " << c.left << " " << c.right;
        }
    }
}

// Over white, in 8-bit steps: c a + 255 (255 - a), divided by 255 once, truncated.
TEST(ImageFile, TransparencyIsCompositedOnWhite) {
    struct Case {
        std::vector<uint16_t> pixel;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {{100, 50, 0, 128}, {177, 152, 127}},  // 45185 / 255, 38785 / 255, 32385 / 255
        {{100, 50, 0, 0}, {255, 255, 255}},
        {{100, 50, 0, 255}, {100, 50, 0}},
        {{30, 1}, {254, 254, 254}},  // grey and alpha: 30 + 255 x 254 = 64800 is 254.1 steps
    };
    for (ImageKind kind : kLossless) {
        for (const Case& c : cases) {
            if (kind == ImageKind::webp && c.pixel.size() == 2) continue;  // RGBA only
            const Bytes bytes = file_of(kind, flat_image(1, 1, c.pixel));
            EXPECT_EQ(one_pixel(kind, bytes), c.expected) << pelraw::image_kind_name(kind);
        }
    }
    // 16-bit alpha: the colour over white is rounded to 16 bits first (0 at a cover of 32768
    // is 32767, 127.5 steps of 257), then the one rounding to 8 bits.
    const Bytes deep = png_file(flat_image(1, 1, {0, 65535, 0, 32768}, 16));
    EXPECT_EQ(one_pixel(ImageKind::png, deep), (std::vector<uint8_t>{127, 255, 127}));
}

TEST(ImageFile, TakesTheFirstOfSeveralAndSaysSo) {
    const TestImage first = flat_image(6, 4, {200, 10, 10}), second = flat_image(4, 4, {0, 0, 90});
    struct Case {
        ImageKind kind;
        Bytes bytes;
        std::string remark;
        int width, height;
    };
    const Case cases[] = {
        {ImageKind::tiff, tiff_file({first, second, second}), "page 1 of 3", 6, 4},
        {ImageKind::webp, webp_file({first, flat_image(6, 4, {0, 0, 90})}), "frame 1 of 2", 6, 4},
        {ImageKind::tiff, tiff_file({first}), "", 6, 4},
        {ImageKind::webp, webp_file({first}), "", 6, 4},
        {ImageKind::heif, heif_file(flat_image(64, 32, {200, 10, 10}), {.second_image = true}),
         "HEIF primary image", 64, 32},
        {ImageKind::heif, heif_file(flat_image(64, 32, {200, 10, 10})), "", 64, 32},
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.kind, c.bytes);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.image.remark, c.remark);
        EXPECT_EQ(d.image.picture.width, c.width);
        EXPECT_EQ(d.image.picture.height, c.height);
        const std::vector<uint8_t> pixel = averaged(d.image.picture, 1, 1);
        EXPECT_NEAR(pixel[0], 200, 6) << c.remark;  // the first image's colour
        EXPECT_NEAR(pixel[2], 10, 6) << c.remark;
    }
}

// An interlaced PNG is held whole for its passes, then handed over: the same picture as the
// plain file's, sample for sample, at 8 and 16 bits, with and without alpha.
TEST(ImageFile, AnInterlacedPngDecodesAsThePlainOne) {
    for (const TestImage& image :
         {photo_image(13, 11), photo_image(13, 11, 16), flat_image(9, 7, {30, 60, 90, 100})}) {
        Decoded plain = decode(ImageKind::png, png_file(image));
        Decoded interlaced = decode(ImageKind::png, png_file(image, {}, true));
        ASSERT_TRUE(plain.ok && interlaced.ok) << plain.error << interlaced.error;
        const pelraw::Picture &a = plain.image.picture, &b = interlaced.image.picture;
        ASSERT_EQ(b.picture_format, a.picture_format);
        ASSERT_EQ(b.unit, a.unit);
        ASSERT_EQ(b.width, image.width);
        ASSERT_EQ(b.height, image.height);
        const size_t row = size_t(a.width) * 3 * pelraw::sample_bytes(a.picture_format);
        for (int y = 0; y < a.height; y++)
            EXPECT_EQ(std::memcmp(a.plane[0] + y * a.stride[0], b.plane[0] + y * b.stride[0], row),
                      0)
                << "row " << y;
    }
}

std::string payload_text(const std::vector<uint8_t>& segment) {
    return std::string(segment.begin(), segment.end());
}

Bytes srgb_profile() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// What a JPEG output carries: the EXIF payload with the source's orientation (its pixels are
// stored as they were), one XMP segment, the ICC profile in one numbered chunk.
TEST(ImageFile, CarriesExifXmpAndIccAsJpegSegments) {
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>Harbour</x:xmpmeta>";
    const ImageMetadata metadata{exif_tiff(6), Bytes(packet.begin(), packet.end()), srgb_profile()};
    const TestImage image = photo_image(8, 6);
    struct Case {
        ImageKind kind;
        Bytes bytes;
        bool exif;
    };
    const Case cases[] = {
        {ImageKind::png, png_file(image, metadata), true},
        {ImageKind::webp, webp_file({image}, metadata), true},
        {ImageKind::tiff, tiff_file({image}, metadata), false},  // no tags of a photo here
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.kind, c.bytes);
        ASSERT_TRUE(d.ok) << d.error;
        const char* name = pelraw::image_kind_name(c.kind);
        if (c.exif) {
            ASSERT_GT(d.image.exif.size(), 6u) << name;
            EXPECT_EQ(std::memcmp(d.image.exif.data(), "Exif\0\0", 6), 0) << name;
            EXPECT_EQ(pelraw::exif_orientation_of(d.image.exif), 6u) << name;
            EXPECT_NE(payload_text(d.image.exif).find("Pelcam"), std::string::npos) << name;
        } else {
            EXPECT_TRUE(d.image.exif.empty()) << name;
        }
        ASSERT_EQ(d.image.xmp.size(), 1u) << name;
        EXPECT_EQ(payload_text(d.image.xmp[0]),
                  std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet)
            << name;
        ASSERT_EQ(d.image.icc.size(), 1u) << name;
        const std::vector<uint8_t>& chunk = d.image.icc[0];
        ASSERT_EQ(chunk.size(), 14 + metadata.icc.size()) << name;
        EXPECT_EQ(payload_text(chunk).substr(0, 14), std::string("ICC_PROFILE\0\1\1", 14));
        EXPECT_TRUE(std::equal(metadata.icc.begin(), metadata.icc.end(), chunk.begin() + 14));
    }
}

// A TIFF's EXIF or GPS pointer that leads past the file, into its own IFD0 or to an odd
// offset costs at most that directory: the picture decodes and its IFD0 tags still travel.
TEST(ImageFile, ATiffsBrokenSubDirectoryPointersCostOnlyThoseDirectories) {
    const Bytes good = tiff_photo_file(photo_image(8, 6), {.orientation = 1});
    const uint32_t ifd0 = good[4] | good[5] << 8 | good[6] << 16 | uint32_t(good[7]) << 24;
    // The value field of IFD0's entry for `tag`.
    auto field_of = [&](uint16_t tag) -> size_t {
        const unsigned count = good.at(ifd0) | good.at(ifd0 + 1) << 8;
        for (unsigned i = 0; i < count; i++) {
            const size_t at = ifd0 + 2 + 12 * i;
            if ((good.at(at) | good.at(at + 1) << 8) == tag) return at + 8;
        }
        return 0;
    };
    struct Case {
        uint16_t tag;
        uint32_t offset;
        const char* label;
    };
    const Case cases[] = {
        {0x8769, uint32_t(good.size() + 100), "EXIF past the end"},
        {0x8769, ifd0, "EXIF at IFD0"},
        {0x8825, 7, "GPS at an odd offset"},
        {0x8825, uint32_t(good.size() - 2), "GPS cut short"},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        const size_t field = field_of(c.tag);
        ASSERT_NE(field, 0u) << c.label;
        for (int i = 0; i < 4; i++) bytes[field + i] = uint8_t(c.offset >> (8 * i));
        Decoded d = decode(ImageKind::tiff, bytes);
        ASSERT_TRUE(d.ok) << c.label << ": " << d.error;
        EXPECT_EQ(d.image.picture.width, 8) << c.label;
        EXPECT_NE(payload_text(d.image.exif).find("P7 Mark II"), std::string::npos) << c.label;
    }
}

// The mean colour of a region of the decoded picture.
std::vector<int> mean_of(const pelraw::Picture& picture, int x0, int y0, int x1, int y1) {
    std::vector<int> sums(3);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
                sums[c] += picture.plane[0][y * picture.stride[0] + 3 * x + c];
    for (int& sum : sums) sum /= (x1 - x0) * (y1 - y0);
    return sums;
}

// irot/imir are applied: a 64 x 32 picture, red left and blue right, stored to be shown
// turned a quarter clockwise, decodes 32 x 64 with red on top; its EXIF says 1 then.
TEST(ImageFile, HeifTransformsAreAppliedAndTheExifSaysUpright) {
    TestImage image{64, 32, 3, 8, {}};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            for (uint16_t v :
                 x < 32 ? std::vector<uint16_t>{220, 20, 20} : std::vector<uint16_t>{20, 20, 220})
                image.samples.push_back(v);
    struct Case {
        int orientation, width, height;
        bool red_first;  // red on top (or left, when not turned)
    };
    const Case cases[] = {
        {1, 64, 32, true}, {6, 32, 64, true}, {8, 32, 64, false}, {2, 64, 32, false}};
    for (const Case& c : cases) {
        const Bytes bytes =
            heif_file(image, {.orientation = c.orientation}, {exif_tiff(6), {}, {}});
        Decoded d = decode(ImageKind::heif, bytes);
        ASSERT_TRUE(d.ok) << d.error;
        const pelraw::Picture& p = d.image.picture;
        ASSERT_EQ(p.width, c.width) << c.orientation;
        ASSERT_EQ(p.height, c.height) << c.orientation;
        const bool tall = c.height > c.width;
        const std::vector<int> first =
            tall ? mean_of(p, 0, 0, p.width, 24) : mean_of(p, 0, 0, 24, p.height);
        EXPECT_EQ(first[0] > first[2], c.red_first) << c.orientation;
        EXPECT_EQ(pelraw::exif_orientation_of(d.image.exif), 1u) << c.orientation;
    }
}

// A TIFF's own orientation tag turns its pixels: a 3 x 2 picture whose stored columns are
// red, green and blue, in every orientation, against the pixels a viewer shows.
TEST(ImageFile, TiffIsTurnedByItsOrientationTag) {
    const uint16_t colours[3][3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}};
    TestImage image{3, 2, 3, 8, {}};
    for (int y = 0; y < 2; y++)
        for (const auto& colour : colours)
            image.samples.insert(image.samples.end(), colour, colour + 3);
    struct Case {
        int orientation, width, height;
        std::vector<int> top_row;  // the stored column each shown pixel of the top row comes from
    };
    const Case cases[] = {
        {1, 3, 2, {0, 1, 2}}, {2, 3, 2, {2, 1, 0}}, {3, 3, 2, {2, 1, 0}}, {4, 3, 2, {0, 1, 2}},
        {5, 2, 3, {0, 0}},    {6, 2, 3, {0, 0}},    {7, 2, 3, {2, 2}},    {8, 2, 3, {2, 2}},
    };
    for (const Case& c : cases) {
        Decoded d = decode(ImageKind::tiff, tiff_file({image}, {}, 1, c.orientation));
        ASSERT_TRUE(d.ok) << d.error;
        const pelraw::Picture& p = d.image.picture;
        ASSERT_EQ(p.width, c.width) << c.orientation;
        ASSERT_EQ(p.height, c.height) << c.orientation;
        for (int x = 0; x < c.width; x++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(p.plane[0][3 * x + k], colours[c.top_row[x]][k]) << c.orientation;
    }
}

// A red primary of the profile, as chromaticity.
cmsCIExyY red_of(const std::vector<uint8_t>& profile) {
    cmsHPROFILE handle = cmsOpenProfileFromMem(profile.data(), profile.size());
    cmsCIExyY xyY{};
    if (!handle) return xyY;
    // The colourants are adapted to D50; the media white point undoes that (to within the
    // profile's fixed-point precision).
    cmsHPROFILE xyz_profile = cmsCreateXYZProfile();
    cmsHTRANSFORM to_xyz = cmsCreateTransform(handle, TYPE_RGB_8, xyz_profile, TYPE_XYZ_DBL,
                                              INTENT_ABSOLUTE_COLORIMETRIC, 0);
    const uint8_t red[3] = {255, 0, 0};
    cmsCIEXYZ xyz;
    cmsDoTransform(to_xyz, red, &xyz, 1);
    cmsXYZ2xyY(&xyY, &xyz);
    cmsDeleteTransform(to_xyz);
    cmsCloseProfile(xyz_profile);
    cmsCloseProfile(handle);
    return xyY;
}

std::string description_of(const std::vector<uint8_t>& profile) {
    cmsHPROFILE handle = cmsOpenProfileFromMem(profile.data(), profile.size());
    char text[64] = {};
    cmsGetProfileInfoASCII(handle, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(handle);
    return text;
}

// Display P3 (H.273 primaries 12, red at 0.680, 0.320) becomes an ICC profile of those
// primaries (sRGB's red is at 0.640, BT.2020's at 0.708); BT.709 with the sRGB curve is what a
// JPEG is taken to be, and needs none.
TEST(ImageFile, HeifColourDescriptionBecomesTheMatchingIccProfile) {
    const TestImage image = photo_image(64, 64);
    Decoded p3 = decode(ImageKind::heif, heif_file(image, {.nclx_primaries = 12}));
    ASSERT_TRUE(p3.ok) << p3.error;
    ASSERT_FALSE(p3.image.icc.empty());
    std::vector<uint8_t> profile;
    for (const auto& chunk : p3.image.icc)
        profile.insert(profile.end(), chunk.begin() + 14, chunk.end());
    EXPECT_EQ(description_of(profile), "Display P3");
    const cmsCIExyY red = red_of(profile);
    EXPECT_NEAR(red.x, 0.680, 0.004);
    EXPECT_NEAR(red.y, 0.320, 0.004);
    Decoded srgb = decode(ImageKind::heif, heif_file(image, {.nclx_primaries = 1}));
    ASSERT_TRUE(srgb.ok) << srgb.error;
    EXPECT_TRUE(srgb.image.icc.empty());
}

void put_big_endian(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Every header's size is checked against the file before a picture is allocated: a claim of
// 60000 x 60000 16-bit RGBA pixels would take 28 GB, more than the machine has (under the
// address sanitizer such an allocation ends the test).
TEST(ImageFile, LyingSizesAreRefusedBeforeAnyAllocation) {
    Bytes huge_png = png_file(flat_image(4, 4, {1, 2, 3, 4}, 16));
    put_big_endian(huge_png, 16, 60000);
    put_big_endian(huge_png, 20, 60000);
    Bytes wide_png = png_file(flat_image(4, 4, {1, 2, 3}));
    put_big_endian(wide_png, 16, 100000);
    put_big_endian(wide_png, 20, 100000);
    TestImage wide{60000, 1, 3, 8, std::vector<uint16_t>(180000, 7)};
    Bytes long_tiff = tiff_file({wide});  // then claimed 60000 rows high
    // The image length of the only IFD (little-endian, at the offset the header gives).
    uint32_t ifd = 0;
    std::memcpy(&ifd, &long_tiff[4], 4);
    for (size_t at = ifd + 2; at + 12 <= ifd + 2 + 12 * 20 && at + 12 <= long_tiff.size();
         at += 12) {
        if (long_tiff[at] == 1 && long_tiff[at + 1] == 1) {
            long_tiff[at + 2] = 4, long_tiff[at + 3] = 0;
            const uint32_t rows = 60000;
            std::memcpy(&long_tiff[at + 8], &rows, 4);
        }
    }
    Bytes heif = heif_file(photo_image(64, 64));
    for (size_t at = 0; at + 16 <= heif.size(); at++)
        if (std::memcmp(&heif[at], "ispe", 4) == 0) {
            put_big_endian(heif, at + 8, 60000);
            put_big_endian(heif, at + 12, 60000);
        }
    struct Case {
        ImageKind kind;
        Bytes bytes;
        std::string error;  // "" when the library's own words are kept
    };
    const Case cases[] = {
        {ImageKind::png, huge_png, "image size 60000x60000 needs more data than the file holds"},
        {ImageKind::png, wide_png, "image side 100000 is outside 0 to 65535"},
        {ImageKind::tiff, long_tiff, "image size 60000x60000 needs more data than the file holds"},
        {ImageKind::heif, heif, ""},
    };
    for (const Case& c : cases) {
        pelraw::ImageClaim claim;
        std::string error;
        EXPECT_FALSE(
            pelraw::read_image_claim(c.kind, c.bytes.data(), c.bytes.size(), claim, error));
        Decoded d = decode(c.kind, c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.image.picture.plane[0], nullptr);
        EXPECT_FALSE(d.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(d.error, c.error);
            EXPECT_TRUE(claim.header_read);
        }
    }
}

// A file cut anywhere, or with its data scrambled, is a reason, never a crash or a picture.
TEST(ImageFile, DamagedFilesGiveAReason) {
    const TestImage image = photo_image(24, 16);
    const struct {
        ImageKind kind;
        Bytes bytes;
    } files[] = {{ImageKind::png, png_file(image)},
                 {ImageKind::tiff, tiff_file({image})},
                 {ImageKind::webp, webp_file({image})},
                 {ImageKind::heif, heif_file(photo_image(64, 64))}};
    for (const auto& file : files) {
        for (size_t keep : {file.bytes.size() / 2, file.bytes.size() * 3 / 4, size_t{20}}) {
            const Bytes cut(file.bytes.begin(), file.bytes.begin() + keep);
            Decoded d = decode(file.kind, cut);
            EXPECT_FALSE(d.ok) << pelraw::image_kind_name(file.kind) << " cut at " << keep;
            EXPECT_FALSE(d.error.empty());
            EXPECT_EQ(d.error.find('\n'), std::string::npos);
        }
    }
}

}  // namespace
