// HEIF, TIFF, PNG and WebP inputs in a folder run: outputs named and sized as a JPEG's, the
// decoder chosen by content, metadata carried, the outcome saying which image of several was
// taken, and a damaged file failing alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/jpeg/metadata.h"
#include "engine/report/host.h"
#include "tests/common/test_files.h"
#include "tests/engine/fixtures/image_files.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"
#include "tests/engine/pelraw/hosted_run.h"

using namespace pelmora_test;

namespace {

class ImageVariants : public HostedRun<> {
protected:
    EngineRun convert(const std::string& width) {
        return run_engine({"pelraw", "-i", "-F", "-Q", "90", "-O", "rgb", "-R", width, "-L",
                           dir_.path().string()});
    }
    std::string path(const std::string& name) const { return dir_.file(name); }

    TempDir dir_;
};

struct Segment {
    int marker;
    Bytes payload;
};

std::vector<Segment> header_segments(const Bytes& jpeg) {
    std::vector<Segment> segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back(
            {jpeg[at + 1], Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
        at += 2 + length;
    }
    return segments;
}

bool starts_with(const Bytes& payload, const std::string& prefix) {
    return payload.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), payload.begin());
}

TEST_F(ImageVariants, EachFormatIsConvertedLikeAJpegWhateverItsName) {
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>Quay</x:xmpmeta>";
    write_file(path("a.png"), png_file(flat_image(40, 20, {10, 200, 30, 255})));
    write_file(path("b.tif"),
               tiff_file({photo_image(40, 30, 16), photo_image(8, 8, 16), photo_image(8, 8, 16)}));
    write_file(path("c.webp"),
               webp_file({flat_image(40, 20, {200, 0, 0}), flat_image(40, 20, {0, 0, 200})}));
    write_file(path("d.heic"),
               heif_file(photo_image(64, 32), {.orientation = 6, .nclx_primaries = 12},
                         {exif_tiff(6), Bytes(packet.begin(), packet.end()), {}}));
    write_file(path("e.jpg"), png_file(photo_image(40, 20)));  // a PNG named as a JPEG
    write_file(path("f.jpg"), add_exif_segment(make_jpeg({40, 20}), {"Pelcam", "P1", 40, 20}));
    write_file(path("notes.txt"), std::string("no picture"));

    EngineRun run = convert("20");
    EXPECT_EQ(run.result, 0) << run.err;
    struct Expected {
        const char* input;
        const char* output;
        int width, height;
        const char* remark;
    };
    const Expected expected[] = {
        {"a.png", "a_res20.jpg", 20, 10, ""},
        {"b.tif", "b_res20.jpg", 20, 16, "page 1 of 3"},  // 15 rounded up to even
        {"c.webp", "c_res20.jpg", 20, 10, "frame 1 of 2"},
        {"d.heic", "d_res20.jpg", 20, 40, ""},  // turned by its irot box
        {"e.jpg", "e_res20.jpg", 20, 10, ""},
        {"f.jpg", "f_res20.jpg", 20, 10, ""},
    };
    for (const Expected& e : expected) {
        const pelraw::InputOutcome outcome = host_.of(e.input);
        EXPECT_EQ(outcome.kind, pelraw::OutcomeKind::written) << e.input << ": " << outcome.reason;
        EXPECT_EQ(outcome.reason, e.remark) << e.input;
        const DecodedJpeg output = decode_jpeg_file(path(e.output));
        ASSERT_TRUE(output.ok) << e.output;
        EXPECT_EQ(output.width, e.width) << e.output;
        EXPECT_EQ(output.height, e.height) << e.output;
    }
    EXPECT_EQ(host_.of("notes.txt").reason, "not a JPEG");
    // The PNG is green over nothing: no transparency to show; the animation's first frame red.
    const DecodedJpeg green = decode_jpeg_file(path("a_res20.jpg"));
    EXPECT_NEAR(green.rgb[1], 200, 4);
    const DecodedJpeg red = decode_jpeg_file(path("c_res20.jpg"));
    EXPECT_NEAR(red.rgb[0], 200, 4);
    EXPECT_NEAR(red.rgb[2], 0, 4);

    // The HEIF output: EXIF upright (its pixels are), the XMP, the Display P3 profile.
    bool exif = false, xmp = false, icc = false;
    for (const Segment& s : header_segments(read_file(path("d_res20.jpg")))) {
        if (s.marker == 0xE1 && starts_with(s.payload, std::string("Exif\0\0", 6))) {
            exif = true;
            EXPECT_EQ(pelraw::exif_orientation_of(s.payload), 1u);
        }
        if (s.marker == 0xE1 && starts_with(s.payload, "http://ns.adobe.com/xap/1.0/"))
            xmp = std::string(s.payload.begin(), s.payload.end()).find("Quay") != std::string::npos;
        if (s.marker == 0xE2 && starts_with(s.payload, "ICC_PROFILE")) icc = true;
    }
    EXPECT_TRUE(exif);
    EXPECT_TRUE(xmp);
    EXPECT_TRUE(icc);
}

TEST_F(ImageVariants, ADamagedFileFailsAloneAndTheRunGoesOn) {
    const Bytes whole = png_file(photo_image(40, 20));
    write_file(path("a.png"), whole);
    write_file(path("b.png"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    Bytes lying = whole;
    for (size_t side : {16, 20}) lying[side + 2] = 0xEA, lying[side + 3] = 0x60;  // 60000
    write_file(path("c.png"), lying);
    write_file(path("d.webp"), webp_file({photo_image(40, 20)}));

    EngineRun run = convert("20");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(host_.of("a.png").kind, pelraw::OutcomeKind::written);
    EXPECT_EQ(host_.of("d.webp").kind, pelraw::OutcomeKind::written);
    const pelraw::InputOutcome cut = host_.of("b.png");
    EXPECT_TRUE(cut.failed);
    EXPECT_EQ(cut.reason.rfind("truncated or corrupt: ", 0), 0u) << cut.reason;
    const pelraw::InputOutcome refused = host_.of("c.png");
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.reason,
              "size refused: image size 60000x60000 needs more data than the file holds");
    bool said = false;
    for (const auto& [input, text] : host_.errors)
        said |= text.find("c.png: image size 60000x60000 needs more data than the file holds") !=
                std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_FALSE(std::filesystem::exists(path("b_res20.jpg")));
    EXPECT_FALSE(std::filesystem::exists(path("c_res20.jpg")));
}

}  // namespace
