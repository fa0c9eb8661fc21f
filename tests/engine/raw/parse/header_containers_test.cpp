// Minolta, Fuji, Phase One and Sinar headers: binary directories of fixed-size entries.
#include <gtest/gtest.h>

#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/raw/parse/container_fixture.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// --- Minolta MRW

using MinoltaTest = ContainerTest;

// The container is written with 'M' while the state starts little-endian (0x4949), and the reader
// must hand that order back unchanged. The WBG values 11, 12, 13, 14 land at indexes 0, 1, 3, 2,
// which fits c ^ (c >> 1): for example 2 ^ 1 = 3 and 3 ^ 1 = 2.
TEST_F(MinoltaTest, ReadsBlocksAndRestoresByteOrder) {
    Bytes file =
        mrw_file('M', {{"PRD", mrw_prd(1544, 2056)}, {"TTW", Bytes(8, 0)}, {"WBG", mrw_wbg()}});
    open(file);
    state.input.order = 0x4949;
    pelraw::read_minolta_container(state, 0);
    EXPECT_EQ(state.raw_height, 1544);
    EXPECT_EQ(state.raw_width, 2056);
    EXPECT_EQ(state.data_offset, file.size() - 16);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 11);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 12);
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 13);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 14);
    EXPECT_EQ(state.input.order, 0x4949);
}

// This covers a little-endian file, with camera_model set before the call. The formula traces as c
// = 0: 0 ^ 0 ^ 3 = 3; c = 1: 1 ^ 0 ^ 3 = 2; c = 2: 2 ^ 1 ^ 3 = 0; c = 3: 3 ^ 1 ^ 3 = 1, which
// matches where 11 to 14 land below.
TEST_F(MinoltaTest, LittleEndianA200TurnsWhiteBalance) {
    open(mrw_file('I', {{"WBG", mrw_wbg(false)}}));
    std::strcpy(state.camera_model, "DiMAGE A200");
    pelraw::read_minolta_container(state, 0);
    // Index c ^ (c >> 1) ^ 3.
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 11);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 12);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 13);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 14);
    EXPECT_EQ(state.raw_width, 0);  // no PRD block
}

TEST_F(MinoltaTest, HostileLengthsEnd) {
    // The container claims 4 GB and a block claims 4 GB: the walk stops at the file's end.
    Bytes file = mrw_file('M', {{"PRD", mrw_prd(10, 20)}});
    // Bytes 4 to 7 hold the container length. The appended block has a zero byte, the name ZZZ and
    // a length of 0xffffffff. The PRD block before them is still read.
    file[4] = file[5] = file[6] = file[7] = 0xff;
    ByteWriter w;
    w.append(file).u8(0).text("ZZZ").u32(0xffffffff);
    open(w.bytes());
    pelraw::read_minolta_container(state, 0);
    EXPECT_EQ(state.raw_height, 10);
    // Not an MRW block at all.
    open(Bytes{0, 'M', 'X', 'M'});
    // raw_height is set beforehand to show that the call leaves it alone when the four bytes are
    // not an MRW block.
    state.raw_height = 5;
    pelraw::read_minolta_container(state, 0);
    EXPECT_EQ(state.raw_height, 5);
}

// --- Fuji RAF directory

struct FujiCase {
    // The directory width and layout byte go to fuji_directory, followed by the picture size the
    // reader should derive.
    uint16_t width;
    uint8_t layout;
    uint16_t image_width, image_height;
};

class FujiLayout : public ContainerTest, public testing::WithParamInterface<FujiCase> {};

// The raw sizes and white balance come from the fixture and are the same in every case. Only the
// layout's top bit reaches fuji_layout, so 0x80 gives 1.
TEST_P(FujiLayout, SetsGeometry) {
    const FujiCase& c = GetParam();
    open(fuji_directory(c.width, c.layout));
    state.input.order = 0x4d4d;
    pelraw::read_fuji_header(state, 4);
    EXPECT_EQ(state.raw_height, 1444);
    EXPECT_EQ(state.raw_width, 2944);
    EXPECT_EQ(state.fuji_layout, c.layout >> 7);
    EXPECT_EQ(state.image_width, c.image_width);
    EXPECT_EQ(state.image_height, c.image_height);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 302);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 512);
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 302);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 797);
}

// The 0x80 layout halves the width and doubles the height, so 2160 x 1440 becomes 1080 x 2880. A
// stated width of 4284 is expected to yield 4287.
INSTANTIATE_TEST_SUITE_P(Table, FujiLayout,
                         testing::Values(FujiCase{2160, 0x00, 2160, 1440},
                                         FujiCase{2160, 0x80, 1080, 2880},
                                         FujiCase{4284, 0x00, 4287, 1440}));

// A directory of 256 entries is refused whole, so not even the raw height is set.
TEST_F(FujiLayout, TooManyEntriesIsIgnored) {
    open(fuji_directory(2160, 0, 256));
    state.input.order = 0x4d4d;
    pelraw::read_fuji_header(state, 4);
    EXPECT_EQ(state.raw_height, 0);
}

// --- Phase One

using PhaseOneTest = ContainerTest;

// All offsets are relative to the base at 8, so 0x1000 becomes data_offset 0x1008, and the meta,
// strip and black offsets move the same way. Entry 0x210 holds 0x40400000, the IEEE 754
// single-precision bits of 3.0. key_offset is 8 + 0x100 + 8 + 16 × 11 + 12: it skips the 11
// sixteen-byte entries before 0x112 and lands 12 bytes into that entry. Entry 0x10e = 3 selects
// phase_one_load_raw_c. black starts at 99 to show that 0x21d replaces it with 128.
TEST_F(PhaseOneTest, ReadsDirectoryRelativeToMarker) {
    std::vector<PhaseEntry> entries = {
        {0x100, 4, 1},          {0x107, 12, 0x40},  {0x108, 4, 4108},     {0x109, 4, 2764},
        {0x10a, 4, 40},         {0x10b, 4, 8},      {0x10c, 4, 4000},     {0x10d, 4, 2700},
        {0x10e, 4, 3},          {0x10f, 4, 0x1000}, {0x110, 300, 0x2000}, {0x112, 4, 7},
        {0x210, 4, 0x40400000}, {0x21a, 4, 9},      {0x21c, 4, 0x3000},   {0x21d, 4, 128},
        {0x222, 4, 2040},       {0x223, 4, 0x4000}, {0x301, 64, 0x60}};
    state.phase_one.black = 99;
    open(phase_one_file(8, entries, "P 45+ camera back"));
    pelraw::read_phase_one(state, 8);
    EXPECT_EQ(state.input.order, 0x4949);
    EXPECT_EQ(state.orientation, 6);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 1.5f);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 2.25f);
    EXPECT_EQ(state.raw_width, 4108);
    EXPECT_EQ(state.raw_height, 2764);
    EXPECT_EQ(state.left_margin, 40);
    EXPECT_EQ(state.top_margin, 8);
    EXPECT_EQ(state.image_width, 4000);
    EXPECT_EQ(state.image_height, 2700);
    EXPECT_EQ(state.data_offset, 0x1008u);
    EXPECT_EQ(state.meta_offset, 0x2008u);
    EXPECT_EQ(state.meta_length, 300u);
    EXPECT_EQ(state.phase_one.key_offset, 8 + 0x100 + 8 + 16 * 11 + 12);
    EXPECT_FLOAT_EQ(state.phase_one.tag_210, 3);
    EXPECT_EQ(state.phase_one.tag_21a, 9);
    EXPECT_EQ(state.strip_offset, 0x3008u);
    EXPECT_EQ(state.phase_one.black, 128);
    // 2000 is the 2040 of entry 0x222 less the left margin of 40.
    EXPECT_EQ(state.phase_one.split_column, 2000);
    EXPECT_EQ(state.phase_one.black_offset, 0x4008);
    EXPECT_EQ(state.load_routine, pelraw::Loader::phase_one_load_raw_c);
    EXPECT_EQ(state.white_level, 0xffffu);
    EXPECT_STREQ(state.camera_make, "Phase One");
    // The expected model is the leading part of the text given to phase_one_file.
    EXPECT_STREQ(state.camera_model, "P 45+");
}

// With no model text, a height of 4128 yields the model name expected here. 0x10e = 1 picks
// phase_one_load_raw rather than the _c loader.
TEST_F(PhaseOneTest, ModelNamedByHeight) {
    open(phase_one_file(0, {{0x109, 4, 4128}, {0x10e, 4, 1}}, ""));
    pelraw::read_phase_one(state, 0);
    EXPECT_STREQ(state.camera_model, "H 20");
    EXPECT_EQ(state.load_routine, pelraw::Loader::phase_one_load_raw);
}

TEST_F(PhaseOneTest, WithoutRawMarkerNothingIsSet) {
    Bytes file = phase_one_file(0, {{0x109, 4, 4128}}, "");
    // Overwriting byte 7 breaks the raw marker, so the directory is never read.
    file[7] = 'X';
    open(file);
    state.phase_one.black = 5;
    pelraw::read_phase_one(state, 0);
    EXPECT_EQ(state.phase_one.black, 0);  // cleared on entry
    EXPECT_EQ(state.raw_height, 0);
    EXPECT_STREQ(state.camera_make, "");
}

TEST_F(PhaseOneTest, HugeEntryCountStopsAtFileEnd) {
    Bytes file = phase_one_file(0, {{0x109, 4, 2060}}, "");
    // The four bytes at 0x100, where the directory begins, claim a count near 4 billion. Only the
    // entry present is read, and its height of 2060 yields the expected model name.
    file[0x100] = file[0x101] = file[0x102] = file[0x103] = 0xff;
    open(file);
    pelraw::read_phase_one(state, 0);
    EXPECT_EQ(state.raw_height, 2060);
    EXPECT_STREQ(state.camera_model, "LightPhase");
}

// --- Sinar IA

using SinarTest = ContainerTest;

TEST_F(SinarTest, ReadsSectionsAndMetadata) {
    open(sinar_file());
    state.input.order = 0x4d4d;
    pelraw::read_sinar_ia(state);
    EXPECT_EQ(state.meta_offset, 0x100u);
    EXPECT_EQ(state.thumb_offset, 0x200u);
    EXPECT_EQ(state.data_offset, 0x400u);
    EXPECT_STREQ(state.camera_make, "Sinar");
    EXPECT_STREQ(state.camera_model, "eMotion 22");
    EXPECT_EQ(state.raw_width, 5356);
    EXPECT_EQ(state.raw_height, 4056);
    EXPECT_EQ(state.thumb_width, 160);
    EXPECT_EQ(state.thumb_height, 120);
    EXPECT_EQ(state.load_routine, pelraw::Loader::unpacked_load_raw);
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::ppm_thumb);
    EXPECT_EQ(state.white_level, 0x3fffu);
}

TEST_F(SinarTest, HugeSectionCountStopsAtFileEnd) {
    // Even with a section count of 0xffffffff the data section is still found at 0x400, because
    // the walk ends at the file's end.
    open(sinar_file(0xffffffff));
    pelraw::read_sinar_ia(state);
    EXPECT_EQ(state.data_offset, 0x400u);
}

}  // namespace
