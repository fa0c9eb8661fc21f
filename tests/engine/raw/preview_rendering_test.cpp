// A raw file rendered as its camera rendered its preview: a mosaic DNG whose scene, seen
// through a known camera matrix, and whose preview, rendered from the true scene with a known
// matrix and tone curve, are written here. The decode at full size must look like the true
// rendering, not only the preview's few pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"

using namespace pelmora_test;

namespace {

constexpr int kWidth = 256, kHeight = 192, kPatch = 32;
constexpr int kWhite = 4095;
// Camera from linear sRGB: rows of one, so the camera sees white as white once balanced; its
// primaries are duller than sRGB's, as a sensor's are.
constexpr double kCameraFromSrgb[3][3] = {
    {0.70, 0.25, 0.05}, {0.15, 0.75, 0.10}, {0.05, 0.25, 0.70}};
constexpr double kNeutral[3] = {0.5, 1, 0.8};  // the camera's response to white, as shot

using Rgb = std::array<double, 3>;

// The scene in linear sRGB: patches of many colours, each with a gentle slope.
Rgb scene(int x, int y) {
    const int patch = (y / kPatch) * (kWidth / kPatch) + x / kPatch;
    Rgb colour;
    for (int c = 0; c < 3; c++) {
        const unsigned hash = (patch * 2654435761u + c * 40503u) >> 7;
        colour[c] = 0.03 + 0.55 * (hash % 1000) / 1000.0;
        colour[c] *= 0.9 + 0.2 * (x % kPatch) / kPatch;
    }
    return colour;
}

double srgb_encoded(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The camera's tone: brighter than plain sRGB.
uint8_t rendered(double linear) { return uint8_t(std::lround(255 * srgb_encoded(1.25 * linear))); }

RgbPixels true_rendering(bool monochrome = false) {
    RgbPixels pixels;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const Rgb s = scene(x, y);
            const double grey = 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2];
            for (int c = 0; c < 3; c++) pixels.push_back(rendered(monochrome ? grey : s[c]));
        }
    return pixels;
}

// An RGGB mosaic of the scene as the camera saw it, unbalanced, 12 bits in 16.
Bytes mosaic() {
    Bytes data;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const int c = (y & 1) + (x & 1);  // 0 red, 1 green, 2 blue
            const Rgb s = scene(x, y);
            double camera = 0;
            for (int k = 0; k < 3; k++) camera += kCameraFromSrgb[c][k] * s[k];
            put_u16(data, uint16_t(std::lround(kNeutral[c] * camera * kWhite)), TiffOrder::little);
        }
    return data;
}

Bytes dng(const Bytes& preview, bool as_shot_white = true) {
    TiffIfd raw;
    raw.bytes(50706, {1, 4, 0, 0}).ascii(271, "Pelcam").ascii(272, "Scene");
    raw.longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {16}).shorts(259, {1});
    raw.shorts(262, {32803}).shorts(277, {1}).shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2});
    raw.longs(50717, {kWhite});
    std::vector<std::pair<uint32_t, uint32_t>> as_shot;
    for (double n : kNeutral) as_shot.push_back({uint32_t(std::lround(n * 1000)), 1000});
    if (as_shot_white) raw.rationals(50728, as_shot);
    raw.strip(mosaic());
    if (preview.empty()) return write_tiff({raw}, TiffOrder::little);
    TiffIfd jpeg;
    jpeg.longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {8, 8, 8});
    jpeg.shorts(259, {6}).shorts(277, {3}).offset_to(513, preview);
    jpeg.longs(514, {static_cast<uint32_t>(preview.size())});
    return write_tiff({raw, jpeg}, TiffOrder::little);
}

Bytes preview_of(const RgbPixels& pixels) {
    JpegSpec spec;
    spec.width = kWidth, spec.height = kHeight, spec.quality = 95;
    return make_jpeg(spec, pixels);
}

Rgb lab_of(const uint8_t* rgb) {
    auto linear = [](uint8_t v) {
        const double e = v / 255.0;
        return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    };
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047,
                           0.2126 * r + 0.7152 * g + 0.0722 * b,
                           (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883};
    double f[3];
    for (int i = 0; i < 3; i++)
        f[i] = xyz[i] > 0.008856 ? std::cbrt(xyz[i]) : 7.787 * xyz[i] + 16.0 / 116;
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// Mean CIELab difference over the pixels away from the patches' edges, where demosaicing,
// not colour, decides.
double mean_delta_e(const Bytes& ppm, const RgbPixels& truth) {
    const std::string header =
        "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    if (ppm.size() != header.size() + truth.size()) return 1e9;
    double sum = 0;
    int count = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const int px = x % kPatch, py = y % kPatch;
            if (px < 3 || py < 3 || px > kPatch - 4 || py > kPatch - 4) continue;
            const size_t at = (size_t(y) * kWidth + x) * 3;
            const Rgb a = lab_of(ppm.data() + header.size() + at), b = lab_of(truth.data() + at);
            sum += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
            count++;
        }
    return sum / count;
}

class PreviewRendering : public testing::Test {
protected:
    void SetUp() override { pelraw::set_engine_host(&host_); }
    void TearDown() override { pelraw::set_engine_host(nullptr); }

    // Decodes the file with its colours rendered; the 8-bit output's bytes.
    Bytes decode(const Bytes& file) {
        reset_engine();
        const std::string path = dir_.file("scene.dng");
        write_file(path, file);
        run_ = run_engine({"pelraw", "-G", path});
        EXPECT_EQ(run_.result, 0) << run_.err;
        return read_file(dir_.file("scene.ppm"));
    }
    std::string source() const { return host_.of("scene.dng").reason; }

    TempDir dir_;
    OutcomeHost host_;
    EngineRun run_;
};

TEST_F(PreviewRendering, TheFullSizeDecodeLooksLikeTheCamerasRendering) {
    const RgbPixels truth = true_rendering();
    const Bytes ppm = decode(dng(preview_of(truth)));
    EXPECT_EQ(source(), "camera colours from its preview");
    EXPECT_LT(mean_delta_e(ppm, truth), 2.0);
}

// Without its white, the decode balances for the generic matrix's daylight; the preview
// tells the camera's.
TEST_F(PreviewRendering, ThePreviewTellsTheWhiteTheFileDoesNotState) {
    const RgbPixels truth = true_rendering();
    const Bytes ppm = decode(dng(preview_of(truth), false));
    EXPECT_EQ(source(), "camera colours from its preview");
    EXPECT_LT(mean_delta_e(ppm, truth), 2.0);
}

TEST_F(PreviewRendering, WithoutThePreviewTheColoursAreGenericAndFarFromTheCameras) {
    const RgbPixels truth = true_rendering();
    const Bytes ppm = decode(dng({}));
    EXPECT_EQ(source(), "generic colours");
    EXPECT_GT(mean_delta_e(ppm, truth), 2.0);  // what the preview's fit is worth
}

TEST_F(PreviewRendering, AMonochromePreviewIsNoRenderingOfColours) {
    const Bytes ppm = decode(dng(preview_of(true_rendering(true))));
    EXPECT_EQ(source(), "generic colours");
    EXPECT_FALSE(ppm.empty());
}

}  // namespace
