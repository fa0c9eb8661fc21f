/*
 * Builds small Foveon-style files in memory and checks what read_foveon stores in the engine
 * state. foveon_file writes a header, then each section behind a four-byte SEC marker, then a
 * directory of offset, length and tag entries whose own offset fills the last four bytes;
 * image_body and property_body make the section bodies. Each test opens the bytes through the
 * fixture's open, runs read_foveon and reads the fields back. Damaged markers or directories show
 * where reading stops, and that foveon_sensor then stays 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/parse/parse.h"
#include "engine/state.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/parse/container_fixture.h"

using namespace pelmora_test;
using pelraw::state;

namespace {

// Only the tag's first letter goes into the section marker; the full four-letter tag goes into the
// directory entry.
struct Section {
    std::string tag;
    Bytes body;  // after the 4-byte marker
};

Bytes image_body(uint32_t width, uint32_t height, bool jpeg) {
    ByteWriter w;
    w.zeros(12).u32(width).u32(height).u32(0);  // body offsets 12..23: +16, +20, +24
    // Four bytes at body offset 24 form a JPEG start and end marker, which is how read_foveon is
    // made to see a JPEG preview.
    if (jpeg) w.u8(0xff).u8(0xd8).u8(0xff).u8(0xd9);
    w.zeros(16);
    return w.bytes();
}

Bytes property_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
    ByteWriter w;
    // A 20-byte head of a zero, the pair count and 12 zeros, then two offsets per pair, counted in
    // 16-bit characters into the text area that follows.
    w.u32(0).u32(static_cast<uint32_t>(pairs.size())).zeros(12);
    std::u16string area;
    // For ISO with value 400, the name sits at 0, ISO plus its NUL takes 4 characters, the value
    // sits at 4, and the area is 8 characters long.
    for (const auto& [name, value] : pairs) {
        w.u32(static_cast<uint32_t>(area.size()));
        area.append(name.begin(), name.end());
        area.push_back(0);
        w.u32(static_cast<uint32_t>(area.size()));
        area.append(value.begin(), value.end());
        area.push_back(0);
    }
    for (char16_t c : area) w.u16(c);
    return w.bytes();
}

// Offsets and lengths of the sections in input order; each length counts the 4-byte marker as well
// as the body.
struct Layout {
    Bytes file;
    std::vector<uint32_t> offsets, lengths;
};

// Header, the sections (each "SEC" + first letter of its tag), then the directory and its
// offset in the last 4 bytes.
Layout foveon_file(const std::vector<Section>& sections, uint32_t count_override = 0) {
    ByteWriter w;
    // The 6 at offset 36 is what the tests read back as orientation, and the first section starts
    // at offset 64.
    w.text("FOVb").pad_to(36).u32(6).pad_to(64);
    Layout layout;
    for (const Section& s : sections) {
        layout.offsets.push_back(static_cast<uint32_t>(w.size()));
        w.text("SEC").u8(static_cast<uint8_t>(s.tag[0])).append(s.body);
        layout.lengths.push_back(static_cast<uint32_t>(s.body.size() + 4));
    }
    uint32_t directory = static_cast<uint32_t>(w.size());
    // A nonzero count_override is written in place of the real entry count, so a test can claim
    // more entries than follow.
    w.text("SECd").u32(0x20000).u32(count_override ? count_override
                                                   : static_cast<uint32_t>(sections.size()));
    for (size_t i = 0; i < sections.size(); i++)
        w.u32(layout.offsets[i]).u32(layout.lengths[i]).text(sections[i].tag);
    // The directory's offset ends the file, so a reader finds the directory through the last four
    // bytes.
    w.u32(directory);
    layout.file = w.bytes();
    return layout;
}

using FoveonTest = ContainerTest;

TEST_F(FoveonTest, ReadsImagesMetadataAndProperties) {
    Layout f = foveon_file({{"IMAG", image_body(2268, 1512, false)},
                            {"IMA2", image_body(200, 150, false)},
                            {"CAMF", Bytes(100, 0)},
                            {"PROP", property_body({{"CAMMANUF", "SIGMA"},
                                                    {"CAMMODEL", "SIGMA SD10"},
                                                    {"WB_DESC", "Sunlight"},
                                                    {"ISO", "400"},
                                                    {"TIME", "1100000000"},
                                                    {"EXPTIME", "4000"},
                                                    {"APERTURE", "5.6"},
                                                    {"FLENGTH", "50.5"},
                                                    {"OTHER", "x"}})}});
    open(f.file);
    pelraw::read_foveon();
    EXPECT_EQ(state.orientation, 6);
    EXPECT_EQ(state.raw_width, 2268);
    EXPECT_EQ(state.raw_height, 1512);
    // Image data starts 24 bytes into each image section, past its marker and the width and height
    // fields.
    EXPECT_EQ(state.data_offset, f.offsets[0] + 24);
    EXPECT_EQ(state.thumb_offset, f.offsets[1] + 24);
    EXPECT_EQ(state.thumb_width, 200);
    EXPECT_EQ(state.thumb_height, 150);
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::foveon_thumb);
    EXPECT_EQ(state.meta_offset, f.offsets[2] + 24);
    // The CAMF body of 100 bytes gives a length of 104, and 104 − 28 = 76 bytes of metadata.
    EXPECT_EQ(state.meta_length, f.lengths[2] - 28);
    EXPECT_STREQ(state.camera_make, "SIGMA");
    EXPECT_STREQ(state.camera_model, "SIGMA SD10");
    // WB_DESC is stored as the second model text.
    EXPECT_STREQ(state.camera_model2, "Sunlight");
    EXPECT_FLOAT_EQ(state.iso_speed, 400);
    EXPECT_EQ(state.capture_time, 1100000000);
    // EXPTIME 4000 becomes 0.004 seconds, so the value is a count of microseconds.
    EXPECT_FLOAT_EQ(state.shutter_seconds, 0.004f);
    EXPECT_FLOAT_EQ(state.aperture, 5.6f);
    EXPECT_FLOAT_EQ(state.focal_length_mm, 50.5f);
    // Set here; the tests below leave it 0 whenever reading stops early.
    EXPECT_EQ(state.foveon_sensor, 1);
}

TEST_F(FoveonTest, JpegPreviewTakesPrecedence) {
    Layout f = foveon_file({{"IMA2", image_body(640, 480, true)},
                            {"IMAG", image_body(2640, 1760, false)},
                            {"CAMF", Bytes(10, 0)}});
    open(f.file);
    pelraw::read_foveon();
    EXPECT_EQ(state.raw_width, 2640);
    EXPECT_EQ(state.data_offset, f.offsets[1] + 24);
    // The preview starts at the JPEG bytes, section offset 28, and runs to the end of the section:
    // 48 − 28 = 20 bytes, the four marker bytes plus 16 zeros.
    EXPECT_EQ(state.thumb_offset, f.offsets[0] + 28);
    EXPECT_EQ(state.thumb_length, f.lengths[0] - 28);
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::jpeg_thumb);
    EXPECT_EQ(state.meta_length, 0u);  // section shorter than its header
}

TEST_F(FoveonTest, PropertiesBeyond256AreIgnored) {
    // Of the 300 pairs only the first 256 are read: index 255 still counts, while index 256 is
    // ignored.
    std::vector<std::pair<std::string, std::string>> pairs(300, {"X", "y"});
    pairs[0] = {"CAMMANUF", "SIGMA"};
    pairs[255] = {"ISO", "100"};
    pairs[256] = {"CAMMODEL", "Wrong"};
    open(foveon_file({{"PROP", property_body(pairs)}}).file);
    pelraw::read_foveon();
    EXPECT_STREQ(state.camera_make, "SIGMA");
    EXPECT_FLOAT_EQ(state.iso_speed, 100);
    // Left empty because its pair is the 257th.
    EXPECT_STREQ(state.camera_model, "");
}

TEST_F(FoveonTest, LongTextIsCut) {
    std::string long_make(200, 'M');
    open(foveon_file({{"PROP", property_body({{"CAMMANUF", long_make}})}}).file);
    pelraw::read_foveon();
    // The 200-character value is cut to 63 characters.
    EXPECT_EQ(std::string(state.camera_make), std::string(63, 'M'));
}

TEST_F(FoveonTest, WrongSectionMarkerStops) {
    Layout f = foveon_file({{"IMAG", image_body(2268, 1512, false)},
                            {"PROP", property_body({{"CAMMANUF", "SIGMA"}})}});
    // Offset 3 of the second section is the letter after SEC in its marker, so this breaks that
    // marker.
    f.file[f.offsets[1] + 3] = 'X';
    open(f.file);
    pelraw::read_foveon();
    EXPECT_EQ(state.raw_width, 2268);  // read before the bad section
    EXPECT_STREQ(state.camera_make, "");
    // The sensor flag stays 0 when reading stops at a bad marker.
    EXPECT_EQ(state.foveon_sensor, 0);
}

// name becomes the test's suffix, and damage edits the built file before it is opened.
struct BadDirectoryCase {
    const char* name;
    void (*damage)(Bytes& file);
};

class FoveonBadDirectory : public FoveonTest,
                           public testing::WithParamInterface<BadDirectoryCase> {};

TEST_P(FoveonBadDirectory, EndsQuietly) {
    Layout f = foveon_file({{"IMAG", image_body(2268, 1512, false)}});
    GetParam().damage(f.file);
    open(f.file);
    pelraw::read_foveon();
    EXPECT_EQ(state.foveon_sensor, 0);
}

// With one section the file ends with a 12-byte directory head, one 12-byte entry and the 4-byte
// offset. So size − 28 is the S of SECd, size − 16 + 3 is the fourth byte of the entry's section
// offset, and the last byte belongs to the directory offset; 30 bytes cut the file inside its
// 64-byte header.
INSTANTIATE_TEST_SUITE_P(
    Table, FoveonBadDirectory,
    testing::Values(
        BadDirectoryCase{"directory_past_end",
                         [](Bytes& f) { f[f.size() - 1] = 0x7f; }},
        BadDirectoryCase{"no_directory_magic",
                         [](Bytes& f) { f[f.size() - 4 - 12 - 12] = 'X'; }},
        BadDirectoryCase{"truncated", [](Bytes& f) { f.resize(30); }},
        BadDirectoryCase{"section_past_end",
                         [](Bytes& f) { f[f.size() - 4 - 12 + 3] = 0x7f; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FoveonTest, HugeSectionCountStopsAtFileEnd) {
    // The directory claims 0xffffffff entries but holds one, so reading stays bounded by the file,
    // not by the count.
    open(foveon_file({{"IMAG", image_body(2268, 1512, false)}}, 0xffffffff).file);
    pelraw::read_foveon();
    EXPECT_EQ(state.raw_width, 2268);
    EXPECT_EQ(state.foveon_sensor, 1);  // cut to the one entry the file holds
}

}  // namespace
