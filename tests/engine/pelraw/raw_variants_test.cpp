// Camera raw files in the main job (-X): resized JPEGs from the engine's own 8-bit decode,
// upright, with the camera's metadata; a raw file whose JPEG is in the run is left to it; a
// damaged one gives no output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/loader_files.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"

using namespace pelmora_test;

namespace {

// --- a DNG written here: a mosaic with the camera's balance, metadata and an orientation

constexpr int kWidth = 96, kHeight = 64;
constexpr int kPreviewWidth = 80, kPreviewHeight = 52;

uint16_t site(int row, int col) {
    return static_cast<uint16_t>(400 + 31 * row + 17 * col + (row * col * 11) % 97 * 9);
}

// The raw directory: the mosaic, its metadata and the orientation.
TiffIfd raw_directory(uint16_t orientation) {
    Bytes data;
    for (int r = 0; r < kHeight; r++)
        for (int c = 0; c < kWidth; c++) put_u16(data, site(r, c), TiffOrder::little);
    TiffIfd exif;
    exif.rationals(33434, {{1, 125}}).rationals(33437, {{28, 10}}).shorts(34855, {400});
    exif.ascii(36867, "2025:06:01 12:34:56").rationals(37386, {{50, 1}});
    TiffIfd gps;
    gps.bytes(0, {2, 2, 0, 0}).ascii(1, "N").rationals(2, {{52, 1}, {22, 1}, {1234, 100}});
    gps.ascii(3, "E").rationals(4, {{4, 1}, {53, 1}, {5, 1}});
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0}).ascii(271, "Pelcam").ascii(272, "R1");
    ifd.longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {16}).shorts(259, {1});
    ifd.shorts(262, {32803}).shorts(274, {orientation}).shorts(277, {1});
    ifd.ascii(315, "Ada").ascii(270, "Harbour at noon");
    ifd.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    ifd.srationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    ifd.rationals(50728, {{1, 2}, {1, 1}, {4, 5}});  // as shot: a camera white balance
    ifd.longs(50717, {6000}).sub_ifds(34665, {exif}).sub_ifds(34853, {gps});
    ifd.strip(data);
    return ifd;
}

Bytes camera_dng(uint16_t orientation, const Bytes& preview = {}) {
    const TiffIfd ifd = raw_directory(orientation);
    if (preview.empty()) return write_tiff({ifd}, TiffOrder::little);
    TiffIfd jpeg;
    jpeg.longs(256, {kPreviewWidth}).longs(257, {kPreviewHeight}).shorts(258, {8, 8, 8});
    jpeg.shorts(259, {6}).shorts(277, {3}).offset_to(513, preview);
    jpeg.longs(514, {static_cast<uint32_t>(preview.size())});
    return write_tiff({ifd, jpeg}, TiffOrder::little);
}

// --- reading what was written

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A PPM (or grey PGM, as RGB) the default writer made.
Image read_ppm(const Bytes& bytes) {
    Image image;
    char kind = 0;
    int maximum = 0, used = 0;
    std::string text(bytes.begin(), bytes.end());
    if (std::sscanf(text.c_str(), "P%c %d %d %d%n", &kind, &image.width, &image.height, &maximum,
                    &used) != 4)
        return {};
    const int channels = kind == '6' ? 3 : 1;
    const size_t start = static_cast<size_t>(used) + 1;
    for (size_t i = 0; i < size_t(image.width) * image.height; i++)
        for (int c = 0; c < 3; c++) image.rgb.push_back(bytes[start + i * channels + c % channels]);
    return image;
}

// The area average the resampler defines, in doubles: each source pixel is m x m sub-units
// (50, or 750 when enlarging both ways), each output pixel covers the next tx x ty of them,
// tx and ty the whole sub-units per output pixel.
std::vector<double> area_average(const Image& source, int width, int height) {
    const bool enlarging = source.width < width && source.height < height;
    const int64_t m = enlarging ? 750 : 50;
    const int64_t tx = m * source.width / width, ty = m * source.height / height;
    std::vector<double> out(size_t(width) * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double sum[3] = {};
            for (int64_t r = y * ty / m; r < source.height && r * m < (y + 1) * ty; r++) {
                const int64_t h = std::min((r + 1) * m, (y + 1) * ty) - std::max(r * m, y * ty);
                for (int64_t c = x * tx / m; c < source.width && c * m < (x + 1) * tx; c++) {
                    const int64_t w = std::min((c + 1) * m, (x + 1) * tx) - std::max(c * m, x * tx);
                    for (int k = 0; k < 3; k++)
                        sum[k] +=
                            double(h * w) * source.rgb[(size_t(r) * source.width + c) * 3 + k];
                }
            }
            for (int k = 0; k < 3; k++)
                out[(size_t(y) * width + x) * 3 + k] = sum[k] / double(tx * ty);
        }
    return out;
}

struct Tags {
    std::map<uint16_t, uint32_t> numbers;
    std::map<uint16_t, std::string> texts;
    std::map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>> rationals;
};

// The little-endian EXIF of a JPEG file: IFD0, the EXIF and the GPS directory, merged (their
// tags do not overlap).
Tags read_exif(const Bytes& jpeg) {
    Tags tags;
    const std::string marker("Exif\0\0", 6);
    auto found = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
    if (found == jpeg.end()) return tags;
    const Bytes tiff(found + 6, jpeg.end());
    auto u16 = [&](size_t at) { return unsigned(tiff[at] | tiff[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    std::vector<uint32_t> directories = {u32(4)};
    for (size_t d = 0; d < directories.size(); d++) {
        const uint32_t at = directories[d];
        for (unsigned i = 0; i < u16(at); i++) {
            const size_t entry = at + 2 + 12 * i;
            const unsigned tag = u16(entry), type = u16(entry + 2);
            const uint32_t count = u32(entry + 4), value = u32(entry + 8);
            if (tag == 0x8769 || tag == 0x8825) directories.push_back(value);
            if (type == 3) tags.numbers[tag] = u16(entry + 8);
            if (type == 4) tags.numbers[tag] = value;
            for (uint32_t k = 0; type == 5 && k < count; k++)
                tags.rationals[tag].push_back({u32(value + 8 * k), u32(value + 8 * k + 4)});
            if (type == 2)
                tags.texts[tag] = count <= 4 ? std::string(tiff.begin() + entry + 8,
                                                           tiff.begin() + entry + 8 + count - 1)
                                             : std::string(tiff.begin() + value,
                                                           tiff.begin() + value + count - 1);
        }
    }
    return tags;
}

class RawVariants : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }

    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = dir_.file(name);
        write_file(path, bytes);
        return path;
    }

    // The engine's own decode of `path` with `options`, read back.
    Image reference(const std::string& path, std::vector<std::string> options) {
        TempDir other;
        const std::string copy = other.file("copy.raw");
        write_file(copy, read_file(path));
        options.insert(options.begin(), "pelraw");
        options.push_back(copy);
        reset_engine();
        EXPECT_EQ(run_engine(options).result, 0);
        reset_engine();
        return read_ppm(read_file(other.file("copy.ppm")));
    }

    TempDir dir_;
};

struct PixelCase {
    const char* label;
    std::string name;                     // the fixture file
    std::vector<std::string> wb;          // the decode the output must come from
    int width;                            // -R
    bool half;                            // every output at most half the picture: binned decode
    std::vector<std::string> asked = {};  // options of the run beside -X decode
};

// Each output is the area average of the engine's own 8-bit decode with its colours rendered
// (-G), upright, with the camera's white balance where the file has one, else its daylight
// one (the automatic one only when asked for); a width at most half the picture's is made
// from the binned decode.
TEST_F(RawVariants, OutputsAreTheAreaAverageOfTheEnginesOwnDecode) {
    std::map<std::string, Bytes> files;
    for (const LoaderFile& f : loader_camera_files()) files[f.name] = f.bytes;
    files["upright.dng"] = camera_dng(1);
    files["turned.dng"] = camera_dng(6);
    const PixelCase cases[] = {
        {"DNG, full decode", "upright.dng", {"-G"}, 60, false},
        {"DNG, binned", "upright.dng", {"-G", "-h"}, 48, true},
        {"DNG turned by its orientation", "turned.dng", {"-G", "-h"}, 30, true},
        {"compressed Nikon, no camera balance", "nikon_d2x.nef", {"-G"}, 40, false},
        {"compressed Nikon, the automatic balance asked for",
         "nikon_d2x.nef",
         {"-G", "-a"},
         40,
         false,
         {"-a"}},
        {"DNG, a width the sub-units do not divide", "upright.dng", {"-G"}, 66, false},
        {"DNG, enlarged", "upright.dng", {"-G"}, 120, false},
        {"packed Sony", "sony_a700.arw", {"-G"}, 50, false},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = write(c.name, files.at(c.name));
        const Image source = reference(path, c.wb);
        ASSERT_GT(source.width, 0);
        const std::string width = std::to_string(c.width);
        reset_engine();
        std::vector<std::string> options = {"pelraw", "-X",  "decode", "-R", width,
                                            "-Q",     "100", "-O",     "rgb"};
        options.insert(options.end(), c.asked.begin(), c.asked.end());
        options.push_back(path);
        const EngineRun run = run_engine(options);
        EXPECT_EQ(run.result, 0) << run.err;
        const std::string output = path.substr(0, path.rfind('.')) + "_res" + width + ".jpg";
        const DecodedJpeg written = decode_jpeg_file(output);
        ASSERT_TRUE(written.ok) << output;
        int height = int(int64_t{c.width} * source.height / source.width);
        height += height & 1;
        ASSERT_EQ(written.width, c.width);
        ASSERT_EQ(written.height, height);
        const std::vector<double> want = area_average(source, c.width, height);
        double worst = 0;
        for (size_t i = 0; i < want.size(); i++)
            worst = std::max(worst, std::fabs(want[i] - written.rgb[i]));
        // Quality 100 leaves rounding in the transform; a wrong source is off by far more.
        EXPECT_LE(worst, 4.0);
        std::remove(output.c_str());
    }
}

// The output carries the camera's metadata, says its own size and is upright (orientation
// 1, the pixels turned: a landscape sensor turned by orientation 6 gives a portrait).
TEST_F(RawVariants, OutputCarriesTheCamerasMetadataAndIsUpright) {
    const std::string path = write("IMG_7.dng", camera_dng(6));
    const EngineRun run = run_engine({"pelraw", "-X", "decode", "-R", "40", path});
    ASSERT_EQ(run.result, 0) << run.err;
    const Bytes jpeg = read_file(dir_.file("IMG_7_res40.jpg"));
    const DecodedJpeg decoded = decode_jpeg_file(dir_.file("IMG_7_res40.jpg"));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 40);
    EXPECT_EQ(decoded.height, 60);  // 40 x 96 / 64
    const Tags tags = read_exif(jpeg);
    EXPECT_EQ(tags.texts.at(0x10F), "Pelcam");
    EXPECT_EQ(tags.texts.at(0x110), "R1");
    EXPECT_EQ(tags.texts.at(0x13B), "Ada");
    EXPECT_EQ(tags.texts.at(0x10E), "Harbour at noon");
    EXPECT_EQ(tags.texts.at(0x9003), "2025:06:01 12:34:56");
    EXPECT_EQ(tags.numbers.at(0x112), 1u);
    EXPECT_EQ(tags.numbers.at(0x8827), 400u);
    EXPECT_EQ(tags.numbers.at(0xA001), 1u);  // sRGB
    EXPECT_EQ(tags.numbers.at(0xA002), 40u);
    EXPECT_EQ(tags.numbers.at(0xA003), 60u);
    const auto exposure = tags.rationals.at(0x829A)[0], aperture = tags.rationals.at(0x829D)[0];
    EXPECT_DOUBLE_EQ(double(exposure.first) / exposure.second, 0.008);
    EXPECT_DOUBLE_EQ(double(aperture.first) / aperture.second, 2.8);
    EXPECT_EQ(tags.texts.at(1), "N");
    EXPECT_EQ(tags.texts.at(3), "E");
    using Rationals = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(tags.rationals.at(2), (Rationals{{52, 1}, {22, 1}, {1234, 100}}));
    EXPECT_EQ(tags.rationals.at(4), (Rationals{{4, 1}, {53, 1}, {5, 1}}));
}

// With "preview", the camera's JPEG preview is resized when it is as wide as the output (the
// outcome says so, and the output keeps the file's orientation for viewers); a narrower or
// cut preview, or none, leaves the output to a decode, and the outcome says why.
TEST_F(RawVariants, PreviewIsUsedWhenItIsWideEnoughAndWhole) {
    JpegSpec spec;
    spec.width = kPreviewWidth, spec.height = kPreviewHeight, spec.quality = 100;
    const Bytes preview = make_jpeg(spec);
    Bytes cut(preview.begin(), preview.begin() + preview.size() * 2 / 3);
    const std::string wide = write("wide.dng", camera_dng(6, preview));
    const std::string narrow = write("narrow.dng", camera_dng(6, preview));  // 52 wide upright
    const std::string damaged = write("cut.dng", camera_dng(1, cut));
    const std::string bare = write("bare.dng", camera_dng(1));
    const std::string preview_file = write("preview.jpg", preview);
    Image source;
    const DecodedJpeg decoded_preview = decode_jpeg_file(preview_file);
    source.width = decoded_preview.width, source.height = decoded_preview.height;
    source.rgb = decoded_preview.rgb;
    std::remove(preview_file.c_str());

    OutcomeHost host;
    pelraw::set_engine_host(&host);
    run_engine({"pelraw", "-X", "preview", "-R", "40", "-Q", "100", "-O", "rgb", wide, damaged});
    reset_engine();
    run_engine({"pelraw", "-X", "preview", "-R", "60", narrow, bare});
    pelraw::set_engine_host(nullptr);

    EXPECT_EQ(host.of("wide.dng").reason, "camera preview");
    const DecodedJpeg written = decode_jpeg_file(dir_.file("wide_res40.jpg"));
    ASSERT_TRUE(written.ok);
    ASSERT_EQ(written.width, 40);
    ASSERT_EQ(written.height, 26);
    const std::vector<double> want = area_average(source, 40, 26);
    double worst = 0;
    for (size_t i = 0; i < want.size(); i++)
        worst = std::max(worst, std::fabs(want[i] - written.rgb[i]));
    EXPECT_LE(worst, 4.0);
    const Tags tags = read_exif(read_file(dir_.file("wide_res40.jpg")));
    EXPECT_EQ(tags.numbers.at(0x112), 6u);  // the preview is stored as the sensor lies
    EXPECT_EQ(tags.texts.at(0x10F), "Pelcam");
    EXPECT_EQ(tags.numbers.at(0xA002), 40u);

    // The outcome says why the raw data was decoded instead, and what rendered its colours.
    EXPECT_EQ(host.of("narrow.dng").reason,
              "decoded (its preview is 52 wide), colour matrix from the file");
    EXPECT_EQ(host.of("cut.dng").reason,
              "decoded at half size (its camera preview does not decode), colour matrix from "
              "the file");
    EXPECT_EQ(host.of("bare.dng").reason,
              "decoded (it has no camera preview), colour matrix from the file");
    EXPECT_TRUE(decode_jpeg_file(dir_.file("narrow_res60.jpg")).ok);
}

// The preview serves an output as wide as itself, resized to its own size; one pixel wider
// (an even 82, as every output width), the raw data is decoded.
TEST_F(RawVariants, APreviewServesOutputsUpToItsOwnWidth) {
    JpegSpec spec;
    spec.width = kPreviewWidth, spec.height = kPreviewHeight;
    const std::string path = write("shot.dng", camera_dng(1, make_jpeg(spec)));
    struct Case {
        int width;  // -R
        const char* remark;
        int out_width, out_height;
    };
    const Case cases[] = {
        // A decode would be 54 high.
        {kPreviewWidth, "camera preview", kPreviewWidth, kPreviewHeight},
        {kPreviewWidth + 1, "decoded (its preview is 80 wide), colour matrix from the file", 82,
         54},  // 82 x 64 / 96
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string width = std::to_string(c.width);
        OutcomeHost host;
        pelraw::set_engine_host(&host);
        reset_engine();
        const EngineRun run = run_engine({"pelraw", "-X", "preview", "-R", width, path});
        pelraw::set_engine_host(nullptr);
        EXPECT_EQ(run.result, 0) << run.err;
        EXPECT_EQ(host.of("shot.dng").reason, c.remark);
        const DecodedJpeg written = decode_jpeg_file(dir_.file("shot_res" + width + ".jpg"));
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.width, c.out_width);
        EXPECT_EQ(written.height, c.out_height);
    }
}

// Extracting the preview (-e) is the whole job, whatever -X asks: no resized copy is made,
// of a JPEG preview nor of one a loader decodes (16-bit planes, written as a PPM).
TEST_F(RawVariants, ExtractingThePreviewMakesNoResizedCopies) {
    JpegSpec spec;
    spec.width = kPreviewWidth, spec.height = kPreviewHeight;
    TiffIfd planes;
    planes.longs(256, {kPreviewWidth}).longs(257, {kPreviewHeight}).shorts(258, {16, 16, 16});
    planes.shorts(259, {1}).shorts(277, {3});
    planes.strip(Bytes(size_t(kPreviewWidth) * kPreviewHeight * 6, 0x40));
    struct Case {
        const char* label;
        Bytes file;
        const char* thumbnail;
        std::string start;  // of the thumbnail file
    };
    const Case cases[] = {
        {"JPEG preview", camera_dng(1, make_jpeg(spec)), "shot.thumb.jpg", "\xFF\xD8"},
        {"16-bit preview", write_tiff({raw_directory(1), planes}, TiffOrder::little),
         "shot.thumb.ppm", "P6\n80 52\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("shot.dng");
        write_file(path, c.file);
        reset_engine();
        const EngineRun run = run_engine({"pelraw", "-e", "-X", "decode", "-R", "32", path});
        EXPECT_EQ(run.result, 0) << run.err;
        EXPECT_EQ(file_names(dir.path()), (std::set<std::string>{"shot.dng", c.thumbnail}));
        const Bytes thumbnail = read_file(dir.file(c.thumbnail));
        ASSERT_GE(thumbnail.size(), c.start.size());
        EXPECT_EQ(std::string(thumbnail.begin(), thumbnail.begin() + c.start.size()), c.start);
    }
}

// A preview whose end marker is intact but whose data is corrupt does not decode: the raw
// data is decoded instead, upright, and the outcome says why.
TEST_F(RawVariants, APreviewThatDoesNotDecodeFallsBackToTheDecode) {
    JpegSpec spec;
    spec.width = kPreviewWidth, spec.height = kPreviewHeight;
    Bytes preview = make_jpeg(spec);
    size_t scan = 0;
    for (size_t i = 0; i + 1 < preview.size(); i++)
        if (preview[i] == 0xFF && preview[i + 1] == 0xDA) scan = i;
    ASSERT_GT(scan, 0u);
    const size_t middle = (scan + preview.size()) / 2;
    for (size_t i = middle; i < middle + 16; i += 2) preview[i] = 0xFF, preview[i + 1] = 0xD5;
    const std::string path = write("corrupt.dng", camera_dng(6, preview));

    OutcomeHost host;
    pelraw::set_engine_host(&host);
    const EngineRun run = run_engine({"pelraw", "-X", "preview", "-R", "40", path});
    pelraw::set_engine_host(nullptr);

    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(host.of("corrupt.dng").kind, pelraw::OutcomeKind::written);
    EXPECT_EQ(host.of("corrupt.dng").reason,
              "decoded (its camera preview does not decode), colour matrix from the file");
    EXPECT_NE(run.err.find(path + ": its camera preview does not decode; decoding the raw data\n"),
              std::string::npos)
        << run.err;
    const DecodedJpeg written = decode_jpeg_file(dir_.file("corrupt_res40.jpg"));
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.width, 40);
    EXPECT_EQ(written.height, 40 * kWidth / kHeight);  // the decode is upright
    EXPECT_EQ(read_exif(read_file(dir_.file("corrupt_res40.jpg"))).numbers.at(0x112), 1u);
}

// A decode that runs out of memory is the input's failure, said with what it needs; the run
// goes on with the next input and ends with status 1.
TEST_F(RawVariants, RunningOutOfMemoryFailsTheInputAndTheRunGoesOn) {
    const std::string raw = write("big.dng", camera_dng(1));
    ExifSpec exif;
    exif.width = 64, exif.height = 48;
    const std::string jpeg = write("next.jpg", add_exif_segment(make_jpeg(JpegSpec{}), exif));
    OutcomeHost host;
    pelraw::set_engine_host(&host);
    pelraw::set_allocation_budget(4096);  // less than any picture of the file
    const EngineRun run = run_engine({"pelraw", "-X", "decode", "-R", "40", raw, jpeg});
    pelraw::set_allocation_budget(SIZE_MAX);
    pelraw::set_engine_host(nullptr);

    EXPECT_EQ(run.result, 1);
    // 96 x 64 pictures of 8 bytes a pixel and 2 a sample: 61,440 bytes, a megabyte rounded up.
    EXPECT_NE(run.err.find("not enough memory to decode " + raw + ": needs about 1 MB\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(host.of("big.dng").kind, pelraw::OutcomeKind::skipped);
    EXPECT_EQ(host.of("big.dng").reason, "not enough memory: needs about 1 MB");
    EXPECT_TRUE(host.of("big.dng").is_failure());
    EXPECT_FALSE(file_names(dir_.path()).count("big_res40.jpg"));
    EXPECT_EQ(host.of("next.jpg").kind, pelraw::OutcomeKind::written);
}

// One output per shot: a raw file whose JPEG is among the run's inputs is left to it, with a
// reason naming the JPEG; a damaged raw file is skipped with its damage and leaves nothing;
// without -X raw files are only identified, as before.
TEST_F(RawVariants, TwinsDamageAndTheRunWithoutTheOption) {
    Bytes nikon, cut;
    for (const LoaderFile& f : loader_camera_files())
        if (f.name == "nikon_d2x.nef") nikon = f.bytes;
    for (const LoaderFile& f : bad_loader_files())
        if (f.name == "cut_nikon_d2x.nef") cut = f.bytes;
    ASSERT_FALSE(nikon.empty());
    ASSERT_FALSE(cut.empty());
    write("DSC_1.NEF", nikon);
    ExifSpec exif;
    exif.width = 64, exif.height = 48;
    write("DSC_1.JPG", add_exif_segment(make_jpeg(JpegSpec{}), exif));
    write("DSC_2.NEF", nikon);
    write("DSC_3.NEF", cut);

    OutcomeHost host;
    pelraw::set_engine_host(&host);
    const std::string folder = dir_.path().string();
    run_engine({"pelraw", "-i", "-v", "-F", "-R", "32", "-X", "decode", "-L", folder});
    pelraw::set_engine_host(nullptr);

    EXPECT_EQ(host.of("DSC_1.NEF").kind, pelraw::OutcomeKind::skipped);
    EXPECT_EQ(host.of("DSC_1.NEF").reason, "its JPEG DSC_1.JPG is converted instead");
    EXPECT_EQ(host.of("DSC_1.JPG").kind, pelraw::OutcomeKind::written);
    EXPECT_EQ(host.of("DSC_2.NEF").kind, pelraw::OutcomeKind::written);
    EXPECT_EQ(host.of("DSC_2.NEF").reason, "decoded, generic colours");
    EXPECT_EQ(host.of("DSC_3.NEF").kind, pelraw::OutcomeKind::skipped)
        << host.of("DSC_3.NEF").reason;
    EXPECT_EQ(host.of("DSC_3.NEF").reason.rfind("damaged: ", 0), 0u) << host.of("DSC_3.NEF").reason;
    const std::set<std::string> made = file_names(dir_.path());
    EXPECT_TRUE(made.count("DSC_1_res32.jpg"));
    EXPECT_TRUE(made.count("DSC_2_res32.jpg"));
    EXPECT_FALSE(made.count("DSC_3_res32.jpg"));

    std::remove(dir_.file("DSC_2_res32.jpg").c_str());
    reset_engine();
    run_engine({"pelraw", "-i", "-v", "-F", "-R", "32", "-L", folder});
    EXPECT_FALSE(file_names(dir_.path()).count("DSC_2_res32.jpg"));
}

// A camera's raw file that this build does not decode (here a DNG of too few rows for any
// loader) is skipped as one that cannot be decoded.
TEST_F(RawVariants, ARawFileWithoutALoaderCannotBeDecoded) {
    TiffIfd ifd;
    ifd.bytes(50706, {1, 1, 0, 0}).ascii(271, "Pelcam").ascii(272, "R1");
    ifd.longs(256, {kWidth}).longs(257, {10}).shorts(258, {16}).shorts(259, {1});
    ifd.shorts(262, {32803}).shorts(277, {1}).shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    ifd.strip(Bytes(size_t(kWidth) * 10 * 2, 0x10));
    const std::string path = write("odd.dng", write_tiff({ifd}, TiffOrder::little));
    OutcomeHost host;
    pelraw::set_engine_host(&host);
    const EngineRun run = run_engine({"pelraw", "-X", "decode", "-R", "40", path});
    pelraw::set_engine_host(nullptr);
    EXPECT_EQ(host.of("odd.dng").kind, pelraw::OutcomeKind::skipped);
    EXPECT_EQ(host.of("odd.dng").reason,
              "cannot decode: its picture has 10 rows, too few to decode");
    EXPECT_NE(run.err.find("Cannot decode file " + path + ": its picture has 10 rows"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.result, 1);
    EXPECT_FALSE(file_names(dir_.path()).count("odd_res40.jpg"));
}

TEST_F(RawVariants, AnUnknownModeIsRefused) {
    const EngineRun run = run_engine({"pelraw", "-X", "fast", "x.nef"});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, "\"-X\" takes decode or preview, not \"fast\"\n");
}

}  // namespace
