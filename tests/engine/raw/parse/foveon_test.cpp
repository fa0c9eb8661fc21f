/*
 * These tests cover pelraw::read_foveon on files built by foveon_file, which returns the bytes
 * together with each section's offset and length. One full file checks what each section supplies:
 * the image section gives the raw geometry and data, a second image gives the thumbnail, the CAMF
 * section gives the metadata range, and the property list gives the camera texts, ISO, time,
 * exposure, aperture and focal length. The other tests damage the directory, a section marker, the
 * property count or a text length. They check that reading keeps what came before the damage, and
 * that a bad section or directory leaves foveon_sensor at 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/raw/parse/container_fixture.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

using FoveonTest = ContainerTest;

// Offsets are relative to each section: pixel data for a plain image lies 24 bytes in, and the
// metadata starts 24 bytes in and is 28 bytes shorter than its section. EXPTIME is in
// microseconds, so 4000 becomes 0.004 s. WB_DESC lands in camera_model2, and the OTHER property is
// ignored.
TEST_F(FoveonTest, ReadsImagesMetadataAndProperties) {
    FoveonLayout f = foveon_file({{"IMAG", foveon_image_body(2268, 1512, false)},
                                  {"IMA2", foveon_image_body(200, 150, false)},
                                  {"CAMF", Bytes(100, 0)},
                                  {"PROP", foveon_property_body({{"CAMMANUF", "SIGMA"},
                                                                 {"CAMMODEL", "SIGMA SD10"},
                                                                 {"WB_DESC", "Sunlight"},
                                                                 {"ISO", "400"},
                                                                 {"TIME", "1100000000"},
                                                                 {"EXPTIME", "4000"},
                                                                 {"APERTURE", "5.6"},
                                                                 {"FLENGTH", "50.5"},
                                                                 {"OTHER", "x"}})}});
    open(f.file);
    pelraw::read_foveon(state);
    EXPECT_EQ(state.orientation, 6);
    EXPECT_EQ(state.raw_width, 2268);
    EXPECT_EQ(state.raw_height, 1512);
    EXPECT_EQ(state.data_offset, f.offsets[0] + 24);
    EXPECT_EQ(state.thumb_offset, f.offsets[1] + 24);
    EXPECT_EQ(state.thumb_width, 200);
    EXPECT_EQ(state.thumb_height, 150);
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::foveon_thumb);
    EXPECT_EQ(state.meta_offset, f.offsets[2] + 24);
    EXPECT_EQ(state.meta_length, f.lengths[2] - 28);
    EXPECT_STREQ(state.camera_make, "SIGMA");
    EXPECT_STREQ(state.camera_model, "SIGMA SD10");
    EXPECT_STREQ(state.camera_model2, "Sunlight");
    EXPECT_FLOAT_EQ(state.iso_speed, 400);
    EXPECT_EQ(state.capture_time, 1100000000);
    EXPECT_FLOAT_EQ(state.shutter_seconds, 0.004f);
    EXPECT_FLOAT_EQ(state.aperture, 5.6f);
    EXPECT_FLOAT_EQ(state.focal_length_mm, 50.5f);
    EXPECT_EQ(state.foveon_sensor, 1);
}

// The IMA2 section holds a JPEG, so it becomes the thumbnail, written as JPEG, starting 28 bytes
// into its section and 28 bytes shorter. IMAG still gives the raw data even though it comes
// second.
TEST_F(FoveonTest, JpegPreviewTakesPrecedence) {
    FoveonLayout f = foveon_file({{"IMA2", foveon_image_body(640, 480, true)},
                                  {"IMAG", foveon_image_body(2640, 1760, false)},
                                  {"CAMF", Bytes(10, 0)}});
    open(f.file);
    pelraw::read_foveon(state);
    EXPECT_EQ(state.raw_width, 2640);
    EXPECT_EQ(state.data_offset, f.offsets[1] + 24);
    EXPECT_EQ(state.thumb_offset, f.offsets[0] + 28);
    EXPECT_EQ(state.thumb_length, f.lengths[0] - 28);
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::jpeg_thumb);
    EXPECT_EQ(state.meta_length, 0u);  // section shorter than its header
}

// Index 255 is the 256th property and is read; index 256 is the 257th and is not, so the model
// stays empty.
TEST_F(FoveonTest, PropertiesBeyond256AreIgnored) {
    std::vector<std::pair<std::string, std::string>> pairs(300, {"X", "y"});
    pairs[0] = {"CAMMANUF", "SIGMA"};
    pairs[255] = {"ISO", "100"};
    pairs[256] = {"CAMMODEL", "Wrong"};
    open(foveon_file({{"PROP", foveon_property_body(pairs)}}).file);
    pelraw::read_foveon(state);
    EXPECT_STREQ(state.camera_make, "SIGMA");
    EXPECT_FLOAT_EQ(state.iso_speed, 100);
    EXPECT_STREQ(state.camera_model, "");
}

// 200 characters come back as the first 63.
TEST_F(FoveonTest, LongTextIsCut) {
    std::string long_make(200, 'M');
    open(foveon_file({{"PROP", foveon_property_body({{"CAMMANUF", long_make}})}}).file);
    pelraw::read_foveon(state);
    EXPECT_EQ(std::string(state.camera_make), std::string(63, 'M'));
}

TEST_F(FoveonTest, WrongSectionMarkerStops) {
    FoveonLayout f = foveon_file({{"IMAG", foveon_image_body(2268, 1512, false)},
                                  {"PROP", foveon_property_body({{"CAMMANUF", "SIGMA"}})}});
    // Byte 3 of the PROP section's start is overwritten, so its marker no longer matches.
    f.file[f.offsets[1] + 3] = 'X';
    open(f.file);
    pelraw::read_foveon(state);
    EXPECT_EQ(state.raw_width, 2268);  // read before the bad section
    EXPECT_STREQ(state.camera_make, "");
    EXPECT_EQ(state.foveon_sensor, 0);
}

struct BadDirectoryCase {
    const char* name;
    void (*damage)(Bytes& file);
};

class FoveonBadDirectory : public FoveonTest,
                           public testing::WithParamInterface<BadDirectoryCase> {};

// Each damage breaks the directory that locates the sections, and none of them may set
// foveon_sensor.
TEST_P(FoveonBadDirectory, EndsQuietly) {
    FoveonLayout f = foveon_file({{"IMAG", foveon_image_body(2268, 1512, false)}});
    GetParam().damage(f.file);
    open(f.file);
    pelraw::read_foveon(state);
    EXPECT_EQ(state.foveon_sensor, 0);
}

// Positions are counted back from the file's end; the truncated case instead cuts the file to 30
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, FoveonBadDirectory,
    testing::Values(
        BadDirectoryCase{"directory_past_end", [](Bytes& f) { f[f.size() - 1] = 0x7f; }},
        BadDirectoryCase{"no_directory_magic", [](Bytes& f) { f[f.size() - 4 - 12 - 12] = 'X'; }},
        BadDirectoryCase{"truncated", [](Bytes& f) { f.resize(30); }},
        BadDirectoryCase{"section_past_end", [](Bytes& f) { f[f.size() - 4 - 12 + 3] = 0x7f; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory claims 0xffffffff sections. The reader keeps to the one entry present, so the
// image section is read as usual.
TEST_F(FoveonTest, HugeSectionCountStopsAtFileEnd) {
    open(foveon_file({{"IMAG", foveon_image_body(2268, 1512, false)}}, 0xffffffff).file);
    pelraw::read_foveon(state);
    EXPECT_EQ(state.raw_width, 2268);
    EXPECT_EQ(state.foveon_sensor, 1);  // cut to the one entry the file holds
}

}  // namespace
