/*
 * Tests that identifying a TIFF-based raw file fills the engine state: camera and shooting
 * metadata, which directory is chosen as the raw image and which as the thumbnail, the loader
 * picked, DNG colour data, linearisation tables and a ciphered Sony block. Each file is built in
 * memory by the TIFF writer fixture and passed to identify_bytes, and the results are read from
 * the global state. The parameterised suite runs every case in both byte orders. The tables at the
 * end map single tag values to orientation codes, converter names to raw image counts, compression
 * settings to loaders and mosaic bytes to pattern words.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/raw/io/sony_cipher.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;
using pelraw::Writer;

namespace {

// Builds a minimal raw directory from TIFF tags 256 to 259 (width, height, bits per sample,
// compression) and a 32-byte strip; one bits value is written per sample, so samples = 3 gives
// three entries.
TiffIfd raw_ifd(int width, int height, int bits = 12, int compression = 1, int samples = 1) {
    TiffIfd ifd;
    ifd.longs(256, {static_cast<uint32_t>(width)})
        .longs(257, {static_cast<uint32_t>(height)})
        .shorts(258, std::vector<uint16_t>(samples, static_cast<uint16_t>(bits)))
        .shorts(259, {static_cast<uint16_t>(compression)})
        .strip(Bytes(32, 0x55));
    return ifd;
}

TiffIfd camera_ifd(const std::string& make, const std::string& model) {
    TiffIfd ifd;
    ifd.ascii(271, make).ascii(272, model);
    return ifd;
}

// Converts a calendar time to seconds since the epoch using timegm, so the result does not depend
// on the local time zone; for example, utc(2006, 5, 4, 3, 2, 1) is the expected value for the Exif
// date "2006:05:04 03:02:01".
int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

class TiffTest : public testing::TestWithParam<TiffOrder> {
protected:
    // Each test starts from a reset engine with TZ set to UTC, so capture times parsed from Exif
    // strings compare equal to utc().
    void SetUp() override {
        reset_engine();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Writes the chain in the byte order of the current parameter, so every TEST_P runs once
    // little-endian and once big-endian.
    Bytes tiff(const std::vector<TiffIfd>& chain) { return write_tiff(chain, GetParam()); }
};

TEST_P(TiffTest, ReadsCameraShootingDataAndTheRawDirectory) {
    TiffIfd exif;
    // Exif tags for exposure time, f-number, ISO, original date and focal length; 28/10 gives the
    // expected aperture of 2.8.
    exif.rationals(33434, {{1, 250}})
        .rationals(33437, {{28, 10}})
        .shorts(34855, {200})
        .ascii(36867, "2006:05:04 03:02:01")
        .rationals(37386, {{50, 1}});
    TiffIfd gps;
    // GPS tag 1 is the latitude reference, tag 2 holds three rationals of latitude, and tag 29
    // holds the date stamp.
    gps.bytes(1, {'N', 0}, 2).rationals(2, {{48, 1}, {51, 1}, {30, 1}}).ascii(29, "2006:05:04");
    TiffIfd ifd0 = camera_ifd("Maker Inc.", "Maker Inc. Model 7");
    ifd0.shorts(274, {8})
        .ascii(315, "A. Person")
        .sub_ifds(34665, {exif})
        .sub_ifds(34853, {gps})
        .sub_ifds(330, {raw_ifd(3000, 2000)});
    identify_bytes(tiff({ifd0}));

    EXPECT_STREQ(state.camera_make, "Maker Inc.");
    // The make is removed from the front of the model, so "Maker Inc. Model 7" is expected as
    // "Model 7".
    EXPECT_STREQ(state.camera_model, "Model 7");
    EXPECT_STREQ(state.artist, "A. Person");
    EXPECT_FLOAT_EQ(state.shutter_seconds, 1 / 250.0f);
    EXPECT_FLOAT_EQ(state.aperture, 2.8f);
    EXPECT_FLOAT_EQ(state.iso_speed, 200);
    EXPECT_FLOAT_EQ(state.focal_length_mm, 50);
    EXPECT_EQ(state.capture_time, utc(2006, 5, 4, 3, 2, 1));
    EXPECT_EQ(state.gps_data[29], static_cast<uint32_t>('N'));
    // The latitude rationals are stored as numerator and denominator pairs starting at index 0, so
    // index 5 is the denominator of 30/1.
    EXPECT_EQ(state.gps_data[0], 48u);
    EXPECT_EQ(state.gps_data[5], 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&state.gps_data[23]), "2006:05:04");
    // Two directories are counted, IFD0 and the raw SubIFD; the Exif and GPS directories are not
    // in the table.
    EXPECT_EQ(state.ifd_count, 2);
    EXPECT_EQ(state.raw_width, 3000);
    EXPECT_EQ(state.raw_height, 2000);
    EXPECT_EQ(state.image_width, 3000);
    EXPECT_EQ(state.tiff_bits, 12);
    EXPECT_EQ(state.data_offset, static_cast<uint32_t>(state.ifd_table[1].offset));
    EXPECT_EQ(state.load_routine, Loader::packed_12bit_load_raw);
    // The white level follows the bit depth: 12 bits give 2^12 - 1 = 4095.
    EXPECT_EQ(state.white_level, 4095u);
    EXPECT_EQ(state.orientation, 5);
    EXPECT_EQ(state.raw_image_count, 1u);
    EXPECT_EQ(state.cfa_pattern, 0xb4b4b4b4u);  // the default mosaic, greens split
    EXPECT_STREQ(state.colour_letters, "RGB");
}

// The two 14- and 16-bit directories both cover 5000 pixels, so the first one is kept; the 8000 x
// 6000 three-sample preview with compression 6 is not chosen despite its larger area.
TEST_P(TiffTest, EqualAreasKeepTheFirstAndColourPreviewsNeverWin) {
    TiffIfd preview = raw_ifd(8000, 6000, 8, 6, 3);
    identify_bytes(
        tiff({camera_ifd("Maker", "M")
                  .sub_ifds(330, {raw_ifd(100, 50, 14), raw_ifd(50, 100, 16), preview})}));
    EXPECT_EQ(state.raw_width, 100);
    EXPECT_EQ(state.tiff_bits, 14);
    EXPECT_EQ(state.load_routine, Loader::unpacked_load_raw);
}

TEST_P(TiffTest, DngColourDataAndLevels) {
    TiffIfd ifd0 = camera_ifd("Maker", "D");
    // DNG version bytes 1, 1, 0, 0 are expected as the word 0x01010000.
    ifd0.bytes(50706, {1, 1, 0, 0})
        .longs(256, {640})
        .longs(257, {480})
        .shorts(258, {16})
        .shorts(259, {1})
        .shorts(277, {1})
        .shorts(33421, {2, 2})
        .bytes(33422, {0, 1, 1, 2})
        .rationals(50714, {{636, 10}, {644, 10}})
        .longs(50717, {16000})
        .rationals(50728, {{1, 2}, {1, 1}, {8, 10}})
        .strip(Bytes(64, 0));
    identify_bytes(tiff({ifd0}));
    EXPECT_EQ(state.dng_version, 0x01010000u);
    EXPECT_EQ(state.black_level, 64u);
    EXPECT_EQ(state.white_level, 16000u);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 1);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 1.25f);
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 0);
    EXPECT_EQ(state.color_count, 3);
    EXPECT_EQ(state.load_routine, Loader::adobe_dng_load_raw_nc);
    EXPECT_EQ(state.raw_image_count, 1u);
    EXPECT_EQ(state.cfa_pattern, 0xb4b4b4b4u);
}

// A DNG with three samples per pixel and no CFA tags is expected to have no mosaic pattern and to
// take its three colours from the samples.
TEST_P(TiffTest, DngWithoutMosaicTakesItsColoursFromTheSamples) {
    TiffIfd ifd0 = raw_ifd(640, 480, 16, 1, 3);
    ifd0.bytes(50706, {1, 2, 0, 0}).ascii(271, "Maker").ascii(272, "Linear");
    identify_bytes(tiff({ifd0}));
    EXPECT_EQ(state.cfa_pattern, 0u);
    EXPECT_EQ(state.color_count, 3);
    EXPECT_EQ(state.raw_image_count, 1u);
}

// Tiles belong to their directory: a tiled preview leaves the raw image in strips. Four tiles
// are also what a four-shot back shows; a DNG stays one image.
TEST_P(TiffTest, DngTilesAreTheRawDirectorysOwn) {
    // Builds a three-sample directory split into four tiles, each half the width and half the
    // height of the image.
    auto tiled = [](uint32_t width, uint32_t height, uint16_t bits) {
        TiffIfd ifd;
        ifd.longs(256, {width}).longs(257, {height}).shorts(258, {bits, bits, bits});
        ifd.shorts(259, {1}).shorts(277, {3});
        return ifd.tiles(width / 2, height / 2, std::vector<Bytes>(4, Bytes(16, 0)));
    };
    // Runs once with the raw image in strips and once in tiles; the tiled 64 x 48 preview must
    // never supply the tile fields.
    for (bool raw_in_tiles : {false, true}) {
        reset_engine();
        TiffIfd raw = raw_in_tiles ? tiled(640, 480, 16) : raw_ifd(640, 480, 16, 1, 3);
        TiffIfd ifd0 = camera_ifd("Maker", "Linear");
        ifd0.bytes(50706, {1, 2, 0, 0}).sub_ifds(330, {raw, tiled(64, 48, 8)});
        identify_bytes(tiff({ifd0}));
        EXPECT_EQ(state.raw_width, 640);
        EXPECT_EQ(state.load_routine, Loader::adobe_dng_load_raw_nc);
        EXPECT_EQ(state.raw_image_count, 1u);
        EXPECT_EQ(state.raw_tile_count, raw_in_tiles ? 4u : 0u);
        EXPECT_EQ(state.raw_tile_width, raw_in_tiles ? 320u : 0u);
        EXPECT_EQ(state.raw_tile_length, raw_in_tiles ? 240u : 0u);
    }
}

// Calibration entries are read along a diagonal with a row stride of 4 (indices 0, 4 and 8 hold 2,
// 4 and 1/2), and each preset multiplier is 1 over the diagonal value times the analog balance:
// 1/(2 x 1) = 0.5, 1/(4 x 0.5) = 0.5 and 1/(0.5 x 1) = 2.
TEST_P(TiffTest, CalibrationWithoutMatrixDividesDaylightMultipliers) {
    TiffIfd ifd0 = raw_ifd(640, 480, 16);
    ifd0.bytes(50706, {1, 1, 0, 0})
        .ascii(271, "Maker")
        .srationals(50723, {{2, 1},
                            {0, 1},
                            {0, 1},
                            {0, 1},
                            {4, 1},
                            {0, 1},
                            {0, 1},
                            {0, 1},
                            {1, 2},
                            {1, 1},
                            {1, 1},
                            {1, 1}})
        .rationals(50727, {{1, 1}, {1, 2}, {1, 1}});
    identify_bytes(tiff({ifd0}));
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 0.5f);
    EXPECT_FLOAT_EQ(state.preset_multipliers[1], 0.5f);  // 1 / (4 x 0.5)
    EXPECT_FLOAT_EQ(state.preset_multipliers[2], 2);
}

// A 5000-entry linearisation table of i x 2 is expected to give a white level of 8190, the value
// at index 4095, so entries past 4095 are not used.
TEST_P(TiffTest, LinearisationTableLimitsAndRepeats) {
    std::vector<uint16_t> long_table(5000);
    for (size_t i = 0; i < long_table.size(); i++) long_table[i] = static_cast<uint16_t>(i * 2);
    identify_bytes(tiff({raw_ifd(64, 48).ascii(271, "M").shorts(50712, long_table)}));
    EXPECT_EQ(state.tone_curve[4095], 8190);
    EXPECT_EQ(state.white_level, 8190u);

    // A three-entry grey response curve fills indices 0 to 2, and its last value 20 is repeated up
    // to index 4095.
    identify_bytes(tiff({raw_ifd(64, 48).ascii(271, "M").shorts(291, {0, 10, 20})}));
    EXPECT_EQ(state.tone_curve[2], 20);
    EXPECT_EQ(state.tone_curve[4095], 20);
    EXPECT_EQ(state.tone_curve[5000], 5000);  // beyond the table the reset curve stays
}

TEST_P(TiffTest, ChoosesTheLargestOtherDirectoryAsThumbnail) {
    TiffIfd small = raw_ifd(160, 120, 8, 1, 3);
    small.shorts(277, {3});
    TiffIfd big = raw_ifd(320, 240, 8, 1, 3);
    big.shorts(277, {3});
    TiffIfd raw = raw_ifd(3000, 2000, 12);
    raw.shorts(277, {1});
    // Directory table order is IFD0, small, raw, big, so ifd_table[3] is the 320 x 240 directory,
    // which wins as thumbnail over the 160 x 120 one.
    identify_bytes(tiff({camera_ifd("Maker", "T").sub_ifds(330, {small, raw, big})}));
    EXPECT_EQ(state.thumb_width, 320);
    EXPECT_EQ(state.thumb_height, 240);
    // The thumbnail length is the 32-byte strip written by raw_ifd.
    EXPECT_EQ(state.thumb_length, 32u);
    EXPECT_EQ(state.thumb_offset, static_cast<uint32_t>(state.ifd_table[3].offset));
    // The packed value holds the bit depth in the low bits and the sample count shifted left by 5.
    EXPECT_EQ(state.thumb_misc, 8 | 3 << 5);
    EXPECT_EQ(state.thumb_write_routine, Writer::ppm_thumb);
    EXPECT_EQ(state.raw_width, 3000);
}

TEST_P(TiffTest, SonyPrivateBlockIsDecipheredAndRead) {
    // The block's offsets are positions in the file, so it is laid out where it will lie.
    const uint32_t at = 4096;
    TiffIfd hidden;
    hidden.ascii(33405, "Hidden second model").shorts(29443, {2, 3, 4, 5});
    // The hidden directory is serialised as if it were placed at offset 4096, so its internal
    // offsets are correct once it is appended there.
    Bytes block = write_ifd_block(hidden, GetParam(), at);
    // Pads the block to a multiple of 4 bytes, because the keystream is applied to whole 32-bit
    // words (size / 4 of them).
    block.resize((block.size() + 3) & ~size_t{3});
    Bytes cipher = block;
    pelraw::SonyKeystream(0x12345678).apply(cipher.data(), cipher.size() / 4);

    TiffIfd ifd0 = raw_ifd(64, 48);
    ifd0.ascii(271, "SONY")
        .ascii(272, "DSLR-A100")
        .longs(29184, {at})
        .longs(29185, {static_cast<uint32_t>(cipher.size())})
        .longs(29217, {0x12345678});
    Bytes file = tiff({ifd0});
    // The main file must end before 4096, because it is zero-padded up to that offset and the
    // ciphered block is appended there.
    ASSERT_LT(file.size(), at);
    file.resize(at);
    file.insert(file.end(), cipher.begin(), cipher.end());
    identify_bytes(file);
    EXPECT_STREQ(state.camera_model2, "Hidden second model");
    // The test expects the first value of tag 29443 in multiplier 1 and the second in multiplier
    // 0.
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 2);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 3);
    EXPECT_EQ(state.ifd_count, 2);
}

// Names the two instantiations "little" and "big" in test output.
INSTANTIATE_TEST_SUITE_P(BothOrders, TiffTest, testing::Values(TiffOrder::little, TiffOrder::big),
                         [](const auto& info) {
                             return info.param == TiffOrder::little ? "little" : "big";
                         });

struct OrientationCase {
    uint16_t tiff;
    int code;
};

class TiffOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(TiffOrientation, StoredInTheEngineEncoding) {
    reset_engine();
    identify_bytes(write_tiff({raw_ifd(64, 48).shorts(274, {GetParam().tiff})}, TiffOrder::little));
    EXPECT_EQ(state.ifd_table[0].orientation, GetParam().code);
}

// TIFF orientation values map to the engine's codes; 0, which lies outside TIFF's 1 to 8, is
// expected to map to 5 like 8.
INSTANTIATE_TEST_SUITE_P(Table, TiffOrientation,
                         testing::Values(OrientationCase{1, 0}, OrientationCase{3, 3},
                                         OrientationCase{6, 6}, OrientationCase{8, 5},
                                         OrientationCase{0, 5}, OrientationCase{2, 1},
                                         OrientationCase{4, 2}, OrientationCase{5, 4},
                                         OrientationCase{7, 7}));

struct SoftwareCase {
    const char* software;
    unsigned raw_images;
};

class ConverterSoftware : public testing::TestWithParam<SoftwareCase> {};

// A raw image count of 0 means the file is treated as not raw; "Digital Photo Professional" alone
// is marked, but a name with a version after it is expected to stay raw.
TEST_P(ConverterSoftware, FilesWrittenByConvertersAreNotRaw) {
    reset_engine();
    TiffIfd ifd = raw_ifd(64, 48);
    ifd.ascii(271, "Maker").ascii(305, GetParam().software);
    identify_bytes(write_tiff({ifd}, TiffOrder::big));
    EXPECT_EQ(state.raw_image_count, GetParam().raw_images);
}

INSTANTIATE_TEST_SUITE_P(Table, ConverterSoftware,
                         testing::Values(SoftwareCase{"Adobe Photoshop CS2", 0},
                                         SoftwareCase{"pelraw v1.00", 0},
                                         SoftwareCase{"Bibble 4.9", 0},
                                         SoftwareCase{"Nikon Scan 4.0", 0},
                                         SoftwareCase{"Digital Photo Professional", 0},
                                         SoftwareCase{"Digital Photo Professional 3", 1},
                                         SoftwareCase{"Firmware 1.0", 1}));

struct LoaderCase {
    const char* make;
    int bits, compression, photometric;
    Loader loader;
    unsigned raw_images;
};

class LoaderChoice : public testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderChoice, FollowsCompressionBitsAndMake) {
    reset_engine();
    const LoaderCase& c = GetParam();
    TiffIfd ifd = raw_ifd(640, 480, c.bits, c.compression);
    ifd.ascii(271, c.make);
    // A photometric value of 0 leaves tag 262 out, so only the cases that need it write it.
    if (c.photometric) ifd.shorts(262, {static_cast<uint16_t>(c.photometric)});
    identify_bytes(write_tiff({ifd}, TiffOrder::little));
    EXPECT_EQ(state.load_routine, c.loader);
    EXPECT_EQ(state.raw_image_count, c.raw_images);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderChoice,
    testing::Values(LoaderCase{"Maker", 12, 1, 0, Loader::packed_12bit_load_raw, 1},
                    LoaderCase{"NIKON CORPORATION", 12, 1, 0, Loader::bitstream_12bit_load_raw, 1},
                    LoaderCase{"PENTAX Corporation", 12, 1, 0, Loader::unpacked_load_raw, 1},
                    LoaderCase{"Maker", 12, 1, 2, Loader::two_field_12bit_load_raw, 1},
                    LoaderCase{"Maker", 16, 1, 0, Loader::unpacked_load_raw, 1},
                    LoaderCase{"Maker", 8, 1, 1, Loader::eight_bit_load_raw, 0},  // a grey picture
                    LoaderCase{"Maker", 10, 1, 0, Loader::none, 0},
                    LoaderCase{"Maker", 12, 7, 0, Loader::ljpeg_load_raw, 1},
                    LoaderCase{"Maker", 12, 262, 0, Loader::kodak_262_load_raw, 1},
                    LoaderCase{"Maker", 12, 32767, 0, Loader::sony_arw2_load_raw, 1},
                    LoaderCase{"Maker", 12, 34713, 0, Loader::nikon_compressed_load_raw, 1},
                    LoaderCase{"Maker", 8, 65000, 6, Loader::kodak_block_ycc_load_raw, 1},
                    LoaderCase{"Maker", 8, 65000, 32803, Loader::kodak_block_mosaic_load_raw, 1},
                    LoaderCase{"Maker", 12, 5, 0, Loader::none, 0}));

struct CfaCase {
    Bytes pattern;
    uint32_t word;  // after identification split the greens
    int colours;
};

class CfaPattern : public testing::TestWithParam<CfaCase> {};

// Tag 33422 supplies the 2 x 2 mosaic bytes; only the pattern and colour count are checked after
// identification.
TEST_P(CfaPattern, BecomesThePatternWord) {
    reset_engine();
    TiffIfd ifd = raw_ifd(640, 480);
    ifd.ascii(271, "Maker").bytes(33422, GetParam().pattern);
    identify_bytes(write_tiff({ifd}, TiffOrder::little));
    EXPECT_EQ(state.cfa_pattern, GetParam().word);
    EXPECT_EQ(state.color_count, GetParam().colours);
}

INSTANTIATE_TEST_SUITE_P(Table, CfaPattern,
                         testing::Values(CfaCase{{0, 1, 1, 2}, 0xb4b4b4b4, 3},
                                         CfaCase{{1, 0, 2, 1}, 0xe1e1e1e1, 3},
                                         CfaCase{{2, 1, 1, 0}, 0x1e1e1e1e, 3},
                                         CfaCase{{1, 2, 0, 1}, 0x4b4b4b4b, 3},
                                         CfaCase{{3, 4, 5, 3}, 0x24242424, 3},  // values 3,4,5
                                         CfaCase{{0, 1, 2, 3}, 0xe4e4e4e4, 4}));

}  // namespace
