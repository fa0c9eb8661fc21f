/*
 * Tests the JPEG reader and writer of pelraw against an independent decoder and against their own
 * results. Each test builds its input in a fresh TempDir, often with make_jpeg, and calls
 * read_jpeg_picture, read_jpeg_resampled, write_rgb_jpeg or write_yuv_jpeg. It then checks the
 * decoded sizes, the plane contents and the sampling factors, or the error code and the stderr
 * message. Subsampled reads are checked against a full-chroma read of the same file, averaged by
 * hand. Streamed resampling is checked against a whole-picture read followed by resample_picture.
 * Messages the library prints are captured so they can be checked or kept out of the test log.
 */
#include "engine/jpeg/io.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"

using namespace pelmora_test;
using pelraw::Picture;

namespace {

// Largest absolute per-byte difference over the common length of the two buffers.
int max_difference(const RgbPixels& a, const RgbPixels& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    // A size mismatch returns 999, which fails any tolerance the tests use, such as the 6 in
    // RgbOutputStoresRgbComponents.
    return a.size() == b.size() ? worst : 999;
}

// Format 100 must give a packed plane 0 of width*height*3 bytes identical to what the reference
// decoder produces.
TEST(JpegRead, RgbPictureHoldsTheDecodedPixels) {
    TempDir dir;
    JpegSpec spec{37, 21, JpegColour::ycbcr, 2, 2, 100};
    write_file(dir.file("in.jpg"), make_jpeg(spec));
    Picture picture;
    ASSERT_EQ(pelraw::read_jpeg_picture(dir.file("in.jpg").c_str(), &picture, 100), 1);
    EXPECT_EQ(picture.width, 37);
    EXPECT_EQ(picture.height, 21);
    DecodedJpeg reference = decode_jpeg_file(dir.file("in.jpg"));
    // 37*21*3 = 2331 bytes are compared, so any padding or stride in plane 0 would show up as a
    // mismatch.
    RgbPixels pixels(picture.plane[0], picture.plane[0] + 37 * 21 * 3);
    EXPECT_EQ(pixels, reference.rgb);
}

// Reads one file twice: format 20 keeps chroma at full width, and format 10 must equal it with
// each horizontal pair of chroma samples averaged.
TEST(JpegRead, FourTwoTwoAveragesPairsOfTheUnconvertedComponents) {
    TempDir dir;
    write_file(dir.file("in.jpg"), make_jpeg({9, 5, JpegColour::ycbcr, 1, 1, 90}));
    Picture full, half;
    ASSERT_EQ(pelraw::read_jpeg_picture(dir.file("in.jpg").c_str(), &full, 20), 1);
    ASSERT_EQ(pelraw::read_jpeg_picture(dir.file("in.jpg").c_str(), &half, 10), 1);
    // Half width rounds up: (9 + 1) / 2 = 5 chroma samples per row.
    ASSERT_EQ(half.stride[1], 5);
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 9; x++) EXPECT_EQ(half.plane[0][y * 9 + x], full.plane[0][y * 9 + x]);
        for (int p = 1; p < 3; p++)
            for (int k = 0; k < 5; k++) {
                const uint8_t* row = full.plane[p] + y * 9;
                int right = std::min(2 * k + 1, 8);  // odd width: the last sample stands alone
                // The average truncates. For example, samples 101 and 104 give 205 >> 1 = 102, and
                // the lone ninth sample k = 4 averages with itself.
                EXPECT_EQ(half.plane[p][y * 5 + k], (row[2 * k] + row[right]) >> 1)
                    << "plane " << p << " row " << y << " sample " << k;
            }
    }
}

// Format 2 must equal the full-chroma read with every 2x2 chroma block averaged, while luma stays
// byte-identical.
TEST(JpegRead, FourTwoZeroAveragesBlocksOfTheUnconvertedComponents) {
    TempDir dir;
    write_file(dir.file("in.jpg"), make_jpeg({9, 7, JpegColour::ycbcr, 1, 1, 90}));
    Picture full, quarter;
    ASSERT_EQ(pelraw::read_jpeg_picture(dir.file("in.jpg").c_str(), &full, 20), 1);
    ASSERT_EQ(pelraw::read_jpeg_picture(dir.file("in.jpg").c_str(), &quarter, 2), 1);
    // 9 columns round up to 5 chroma samples and 7 rows to 4. Row j = 3 uses y0 = y1 = 6.
    ASSERT_EQ(quarter.stride[1], 5);
    EXPECT_EQ(std::memcmp(quarter.plane[0], full.plane[0], 9 * 7), 0);
    for (int p = 1; p < 3; p++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 5; k++) {
                // Odd sizes: the last column and row pair with themselves.
                int x0 = 2 * k, x1 = std::min(2 * k + 1, 8), y0 = 2 * j,
                    y1 = std::min(2 * j + 1, 6);
                const uint8_t* plane = full.plane[p];
                // Four samples are summed and shifted right by 2, so 100+101+102+104 = 407 gives
                // 101, truncated.
                int sum = plane[y0 * 9 + x0] + plane[y0 * 9 + x1] + plane[y1 * 9 + x0] +
                          plane[y1 * 9 + x1];
                EXPECT_EQ(quarter.plane[p][j * 5 + k], sum >> 2)
                    << "plane " << p << " row " << j << " sample " << k;
            }
}

// Resampling while decoding must give bytes identical to decoding the whole picture and then
// calling resample_picture. The test covers three sizes at once, both smaller and larger than
// 203x151, for formats 100 and 10.
TEST(JpegRead, StreamedResamplingEqualsPictureThenResample) {
    TempDir dir;
    write_file(dir.file("in.jpg"), make_jpeg({203, 151, JpegColour::ycbcr, 2, 2, 85, true}));
    std::string name = dir.file("in.jpg");
    for (int format : {100, 10}) {
        Picture source;
        ASSERT_EQ(pelraw::read_jpeg_picture(name.c_str(), &source, format), 1);
        const int sizes[][2] = {{60, 44}, {250, 300}, {100, 152}};
        Picture whole[3], streamed[3];
        Picture* destinations[3];
        for (int i = 0; i < 3; i++) {
            // Each destination is created at its target size before the read, so the streamed call
            // only fills it.
            ASSERT_GT(pelraw::create_picture(&whole[i], format, sizes[i][0], sizes[i][1], 0), 0);
            ASSERT_GT(pelraw::create_picture(&streamed[i], format, sizes[i][0], sizes[i][1], 0), 0);
            ASSERT_EQ(pelraw::resample_picture(&source, &whole[i]), 1);
            destinations[i] = &streamed[i];
        }
        // One pass over the file fills all three destinations through the pointer array.
        ASSERT_EQ(pelraw::read_jpeg_resampled(name.c_str(), format, destinations, 3), 1);
        for (int i = 0; i < 3; i++) {
            int w = sizes[i][0], h = sizes[i][1];
            // Format 10 has a full-size luma plane and two half-width chroma planes. For 60x44
            // that is 2640 + 2*30*44 = 5280, which gives 7920 bytes.
            size_t bytes =
                format == 100 ? size_t(w) * h * 3 : size_t(w) * h + 2 * size_t((w + 1) / 2) * h;
            ASSERT_EQ(std::memcmp(whole[i].plane[0], streamed[i].plane[0], bytes), 0)
                << "format " << format << " size " << i;
        }
    }
}

// Planar formats need a three-component YCbCr source. Grey is refused with kReadNotThreeComponents
// and stored RGB with kReadOtherColourSpace, yet format 100 accepts both.
TEST(JpegRead, ComponentAndColourChecksForPlanes) {
    TempDir dir;
    write_file(dir.file("grey.jpg"), make_jpeg({16, 16, JpegColour::grey}));
    write_file(dir.file("rgb.jpg"), make_jpeg({16, 16, JpegColour::rgb}));
    Picture picture;
    // Only silences the messages of the two refused reads. The captured text is dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelraw::read_jpeg_picture(dir.file("grey.jpg").c_str(), &picture, 10),
              pelraw::kReadNotThreeComponents);
    EXPECT_EQ(pelraw::read_jpeg_picture(dir.file("rgb.jpg").c_str(), &picture, 10),
              pelraw::kReadOtherColourSpace);
    testing::internal::GetCapturedStderr();
    // As RGB both decode.
    EXPECT_EQ(pelraw::read_jpeg_picture(dir.file("grey.jpg").c_str(), &picture, 100), 1);
    EXPECT_EQ(pelraw::read_jpeg_picture(dir.file("rgb.jpg").c_str(), &picture, 100), 1);
}

// Bad inputs: every one is refused with the file's name, and nothing of it is kept.
struct BadInput {
    const char* name;
    int expected;
    Bytes (*make)();
};

// 64x48 is small, so the fixed cuts below land in predictable parts of the file.
Bytes good_jpeg() { return make_jpeg({64, 48, JpegColour::ycbcr, 2, 2, 90}); }
// 100 bytes keeps the start of the headers but ends before the scan data.
Bytes truncated_in_header() {
    Bytes b = good_jpeg();
    b.resize(100);
    return b;
}
// Cutting to two thirds leaves the headers whole and ends inside the entropy-coded data.
Bytes truncated_in_scan() {
    Bytes b = good_jpeg();
    b.resize(b.size() * 2 / 3);
    return b;
}
Bytes corrupt_scan() {
    Bytes b = good_jpeg();
    // Overwrites 40 bytes from the middle with 0xFF, which inside scan data reads as marker
    // prefixes.
    for (size_t i = b.size() / 2; i < b.size() / 2 + 40; i++) b[i] = 0xFF;
    return b;
}
// The trailing true in the spec is the same flag StreamedResamplingEqualsPictureThenResample sets.
// The cut at three quarters ends within its scans.
Bytes truncated_progressive() {
    Bytes b = make_jpeg({64, 48, JpegColour::ycbcr, 2, 2, 90, true});
    b.resize(b.size() * 3 / 4);
    return b;
}
// A tiny PPM file: the bytes are valid for another format but have no JPEG SOI.
Bytes not_a_jpeg() {
    return Bytes{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3};
}
Bytes empty_file() { return {}; }

// Every damaged file must give kReadDecoderError in both formats, print a message starting with
// the path and ": ", and leave plane[0] null.
TEST(JpegRead, BadInputsAreRefusedNamingTheFile) {
    const BadInput inputs[] = {
        {"header.jpg", pelraw::kReadDecoderError, truncated_in_header},
        {"scan.jpg", pelraw::kReadDecoderError, truncated_in_scan},
        {"corrupt.jpg", pelraw::kReadDecoderError, corrupt_scan},
        {"progressive.jpg", pelraw::kReadDecoderError, truncated_progressive},
        {"text.jpg", pelraw::kReadDecoderError, not_a_jpeg},
        {"empty.jpg", pelraw::kReadDecoderError, empty_file},
    };
    TempDir dir;
    for (const BadInput& input : inputs) {
        std::string path = dir.file(input.name);
        write_file(path, input.make());
        for (int format : {100, 10}) {
            Picture picture;
            testing::internal::CaptureStderr();
            int result = pelraw::read_jpeg_picture(path.c_str(), &picture, format);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, input.expected) << input.name;
            EXPECT_NE(err.find(path + ": "), std::string::npos) << input.name << ": " << err;
            // A null plane shows that whatever was decoded before the failure is not left in the
            // Picture.
            EXPECT_EQ(picture.plane[0], nullptr) << input.name;
        }
    }
    Picture picture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelraw::read_jpeg_picture(dir.file("missing.jpg").c_str(), &picture, 100),
              pelraw::kReadCannotOpen);
    testing::internal::GetCapturedStderr();
    // The null path and null record cases are checked without capturing stderr.
    EXPECT_EQ(pelraw::read_jpeg_picture(nullptr, &picture, 100), pelraw::kReadNoPath);
    EXPECT_EQ(pelraw::read_jpeg_picture("x", nullptr, 100), pelraw::kReadNoRecord);
}

// An RGB write must keep RGB as the stored colour space, carry the Adobe transform flag and use
// 1x1 sampling on all three components.
TEST(JpegWrite, RgbOutputStoresRgbComponents) {
    TempDir dir;
    RgbPixels pixels = photo_pixels(30, 17);
    std::string path = dir.file("out.jpg");
    ASSERT_EQ(pelraw::write_rgb_jpeg(path.c_str(), pixels.data(), 30 * 3, 30, 17, 100), 1);
    DecodedJpeg out = decode_jpeg_file(path);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.width, 30);
    EXPECT_EQ(out.height, 17);
    EXPECT_EQ(out.stored_colour, JCS_RGB);
    EXPECT_TRUE(out.adobe_rgb_transform);
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(out.sampling[c][0], 1);
        EXPECT_EQ(out.sampling[c][1], 1);
    }
    // Quality 100 still quantizes, so a difference of up to 6 per byte against the photo-like
    // source is accepted.
    EXPECT_LE(max_difference(out.rgb, pixels), 6);
}

// The expected sampling factors of one planar write, with announcement holding the exact line it
// prints to stdout.
struct YuvCase {
    int format, width, height;
    int sampling[2][2];  // Y and Cb/Cr: horizontal, vertical
    const char* announcement;
};

// Formats 10, 2 and 20 must write YCbCr JPEGs whose sampling factors match the plane layout.
// Widths 40, 38, 42 and 17 and odd heights exercise the size handling.
TEST(JpegWrite, YuvOutputDecodesAtItsSizeWithItsSampling) {
    const YuvCase cases[] = {
        {10, 40, 21, {{2, 2}, {1, 2}}, "writing a YUV422P file\n"},
        {10, 38, 32, {{2, 2}, {1, 2}}, "writing a YUV422P file\n"},
        {2, 42, 19, {{2, 2}, {1, 1}}, "writing a YUV420P file\n"},
        {20, 17, 9, {{1, 1}, {1, 1}}, "writing a YUV444P file\n"},
    };
    TempDir dir;
    for (const YuvCase& c : cases) {
        // Planes of a flat mid-grey-ish colour: Y 120, Cb 100, Cr 160.
        Picture picture;
        ASSERT_GT(pelraw::create_picture(&picture, c.format, c.width, c.height, 0), 0);
        // Chroma plane sizes come from the library helpers, so the fills cover exactly what it
        // allocated.
        int cw = pelraw::chroma_width(c.format, c.width);
        int ch = pelraw::chroma_height(c.format, c.height);
        std::fill(picture.plane[0], picture.plane[0] + c.width * c.height, uint8_t(120));
        std::fill(picture.plane[1], picture.plane[1] + cw * ch, uint8_t(100));
        std::fill(picture.plane[2], picture.plane[2] + cw * ch, uint8_t(160));
        std::string path = dir.file("out" + std::to_string(c.format) + ".jpg");
        testing::internal::CaptureStdout();
        // Only plane 0 and a stride of 0 are passed, not the Picture, with quality 90 and the
        // format last.
        int result = pelraw::write_yuv_jpeg(path.c_str(), picture.plane[0], 0, c.width, c.height,
                                            90, c.format);
        // The announcement is checked before the result, so it is checked even when the write
        // fails.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.announcement);
        ASSERT_EQ(result, 1);
        DecodedJpeg out = decode_jpeg_file(path);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.stored_colour, JCS_YCbCr);
        for (int component = 0; component < 3; component++)
            for (int d = 0; d < 2; d++)
                EXPECT_EQ(out.sampling[component][d], c.sampling[component ? 1 : 0][d])
                    << c.format << " component " << component;
        // Y 120, Cb 100, Cr 160 is R 165, G 107, B 70 (JFIF conversion).
        for (size_t i = 0; i < out.rgb.size(); i += 3) {
            // A flat colour has no edges, so every decoded pixel should be within 2 of the
            // converted value.
            ASSERT_NEAR(out.rgb[i], 165, 2) << c.format;
            ASSERT_NEAR(out.rgb[i + 1], 107, 2) << c.format;
            ASSERT_NEAR(out.rgb[i + 2], 70, 2) << c.format;
        }
    }
}

// Both writers must return kWriteCannotCreate and print "can't open", the path and the strerror
// text, once each, on stderr.
TEST(JpegWrite, UncreatableFileIsReported) {
    uint8_t pixels[3 * 4 * 4] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelraw::write_rgb_jpeg("/nonexistent-dir/out.jpg", pixels, 12, 4, 4, 90),
              pelraw::kWriteCannotCreate);
    // Stdout is captured only to swallow the YUV announcement. The stderr capture started above
    // stays active across both calls.
    testing::internal::CaptureStdout();
    EXPECT_EQ(pelraw::write_yuv_jpeg("/nonexistent-dir/out.jpg", pixels, 0, 4, 2, 90, 10),
              pelraw::kWriteCannotCreate);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't open /nonexistent-dir/out.jpg: No such file or directory\n"
              "can't open /nonexistent-dir/out.jpg: No such file or directory\n");
}

TEST(JpegWrite, EncoderErrorRemovesThePartialFile) {
    // Wider than the JPEG format allows: the library refuses while the file is open.
    TempDir dir;
    std::string path = dir.file("wide.jpg");
    // 70000 exceeds the 65535 a JPEG frame header can hold for a width, so the encoder fails after
    // the file has been created.
    std::vector<uint8_t> pixels(3 * 70000, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelraw::write_rgb_jpeg(path.c_str(), pixels.data(), 3 * 70000, 70000, 1, 90),
              pelraw::kWriteEncoderError);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
    // The partly written file must be deleted, not left behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
