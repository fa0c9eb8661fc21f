/*
 * Checks how the engine identifies camera files. Each test builds its input bytes in memory: TIFF
 * directories, JPEGs with an EXIF segment, headerless files and files with a short text header.
 * The bytes go to identify_bytes, and the test reads the fields it leaves in the shared engine
 * state. The report tests instead write the bytes to a temporary file, run the command-line entry
 * with -i, and compare what it prints and its exit result. Every fixture here derives from
 * IdentifyTest, so each test starts from reset_engine and a UTC time zone, and no result depends
 * on an earlier test or the host's zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/raw/io/input.h"
#include "engine/raw/colour/color_table.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/identify_bytes.h"
#include "tests/engine/fixtures/input_file.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

// Builds a single-strip TIFF directory: uncompressed (tag 259 = 1), 12 bits per sample, 640 pixels
// wide, carrying the given make (271) and model (272). The height can be changed so the row-count
// limit can be tested; 16 zero bytes are enough strip data for identification.
TiffIfd named_raw(const std::string& make, const std::string& model, int height = 480) {
    TiffIfd ifd;
    ifd.ascii(271, make)
        .ascii(272, model)
        .longs(256, {640})
        .longs(257, {static_cast<uint32_t>(height)})
        .shorts(258, {12})
        .shorts(259, {1})
        .strip(Bytes(16, 0));
    return ifd;
}

// Builds a little-endian TIFF whose first directory holds make and model and points through tag
// 34665 to an EXIF directory. That directory holds exposure 1/60 s, f-number 4/1, ISO 400 and a
// capture time string; tests wrap the result in a JPEG's EXIF segment.
Bytes exif_tiff(const std::string& make, const std::string& model) {
    TiffIfd exif;
    exif.rationals(33434, {{1, 60}})
        .rationals(33437, {{4, 1}})
        .shorts(34855, {400})
        .ascii(36867, "2007:01:02 10:20:30");
    TiffIfd ifd0;
    ifd0.ascii(271, make).ascii(272, model).sub_ifds(34665, {exif});
    return write_tiff({ifd0}, TiffOrder::little);
}

class IdentifyTest : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        // Pinning TZ to UTC before tzset makes the fixed epoch timestamps and printed dates
        // expected below the same on every host.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// One row of the make/model table: the strings written into the file, followed by the normalised
// strings expected in state.
struct NameCase {
    const char* make_in;
    const char* model_in;
    const char* make;
    const char* model;
};

class MakeAndModel : public IdentifyTest, public testing::WithParamInterface<NameCase> {};

TEST_P(MakeAndModel, AreNormalised) {
    // Written big-endian, so the normalisation is also exercised under that byte order.
    identify_bytes(
        write_tiff({named_raw(GetParam().make_in, GetParam().model_in)}, TiffOrder::big));
    EXPECT_STREQ(state.camera_make, GetParam().make);
    EXPECT_STREQ(state.camera_model, GetParam().model);
}

// The rows show the rules: a model that repeats the make loses it, in any letter case, unless the
// model is only the make. Trailing spaces are dropped. An empty model is replaced by width x
// height, here 640x480 from named_raw.
INSTANTIATE_TEST_SUITE_P(
    Table, MakeAndModel,
    testing::Values(NameCase{"Canon", "Canon EOS 20D", "Canon", "EOS 20D"},
                    NameCase{"Canon", "Canon", "Canon", "Canon"},
                    NameCase{"Canon", "CANON EOS 5D", "Canon", "EOS 5D"},
                    NameCase{"OLYMPUS OPTICAL CO.,LTD", "E-1", "OLYMPUS", "E-1"},
                    NameCase{"Konica Minolta Camera, Inc.", "DYNAX 5D", "Konica", "DYNAX 5D"},
                    NameCase{"NIKON CORPORATION", "NIKON D70", "NIKON", "D70"},
                    NameCase{"SAMSUNG TECHWIN", "GX-1S ", "SAMSUNG", "GX-1S"},
                    NameCase{"EASTMAN KODAK COMPANY", "KODAK DCS Pro SLR/n camera", "KODAK",
                             "DCS Pro SL"},  // cut to 16 characters, then the make goes
                    NameCase{"FUJIFILM  ", "Digital Camera FinePix S2", "FUJIFILM", "FinePix S2"},
                    NameCase{"Maker", "", "Maker", "640x480"}));

// One headerless file: its exact byte count and the make and model that count alone must select.
struct SizeCase {
    int size;
    const char* make;
    const char* model;
};

class FileSizeTable : public IdentifyTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizeTable, NamesHeaderlessFiles) {
    // The files are all zeros, so nothing but their length can identify them.
    identify_bytes(Bytes(static_cast<size_t>(GetParam().size), 0));
    EXPECT_STREQ(state.camera_make, GetParam().make);
    EXPECT_STREQ(state.camera_model, GetParam().model);
}

// 62465 is one byte more than the listed 62464, so nothing matches and make and model stay empty.
INSTANTIATE_TEST_SUITE_P(Table, FileSizeTable,
                         testing::Values(SizeCase{62464, "Kodak", "DC20"},
                                         SizeCase{124928, "Kodak", "DC20"},
                                         SizeCase{311696, "ST Micro", "STV680 VGA"},
                                         SizeCase{1138688, "Minolta", "RD175"},
                                         SizeCase{1581060, "NIKON", "E900"},  // companion flag
                                         SizeCase{62465, "", ""}));

// The boundary on image height: 21 rows gives no raw image, 22 rows gives one.
TEST_F(IdentifyTest, ImagesUnder22RowsAreNotRaw) {
    identify_bytes(write_tiff({named_raw("Maker", "Short", 21)}, TiffOrder::little));
    EXPECT_EQ(state.raw_image_count, 0u);
    identify_bytes(write_tiff({named_raw("Maker", "Short", 22)}, TiffOrder::little));
    EXPECT_EQ(state.raw_image_count, 1u);
}

// Only a make is written, with no model tag. The stored 3936 x 2624 is kept as raw_width, while
// the image is trimmed by 40 columns and 8 rows to 3896 x 2616. The missing model is then made
// from the trimmed size, not the stored one.
TEST_F(IdentifyTest, SizeCorrectionsAndModelFromSize) {
    TiffIfd ifd;
    ifd.ascii(271, "Maker")
        .longs(256, {3936})
        .longs(257, {2624})
        .shorts(258, {12})
        .shorts(259, {1})
        .strip(Bytes(16, 0));
    // Little-endian this time, so the size rule does not depend on the byte order used by the
    // other tables.
    identify_bytes(write_tiff({ifd}, TiffOrder::little));
    EXPECT_EQ(state.image_width, 3896);
    EXPECT_EQ(state.image_height, 2616);
    EXPECT_EQ(state.raw_width, 3936);
    EXPECT_STREQ(state.camera_model, "3896x2616");
}

TEST_F(IdentifyTest, CameraJpegIsNotRawButKeepsItsMetadataAndSize) {
    Bytes jpeg = with_exif(baseline_jpeg(64, 48), exif_tiff("Canon", "Canon PowerShot G5"));
    // The JPEG's frame size, 64 x 48, lands in raw_width and raw_height even though the raw image
    // count stays 0.
    identify_bytes(jpeg);
    EXPECT_EQ(state.raw_image_count, 0u);
    EXPECT_STREQ(state.camera_make, "Canon");
    EXPECT_STREQ(state.camera_model, "PowerShot G5");
    EXPECT_EQ(state.raw_width, 64);
    EXPECT_EQ(state.raw_height, 48);
    EXPECT_FLOAT_EQ(state.shutter_seconds, 1 / 60.0f);
    EXPECT_FLOAT_EQ(state.aperture, 4);
    EXPECT_FLOAT_EQ(state.iso_speed, 400);
    // 1167733230 is the EXIF capture string read as UTC seconds since the epoch, which is why
    // SetUp fixes TZ.
    EXPECT_EQ(state.capture_time, 1167733230);
}

TEST_F(IdentifyTest, ExifSegmentFollowedByRawDataIsReadAsRaw) {
    // APP1 "Exif" then sample data rather than another marker.
    TiffIfd ifd0 = named_raw("Maker", "Compact");
    Bytes tiff = write_tiff({ifd0}, TiffOrder::little);
    // The file is the start-of-image marker and the EXIF segment, then 64 bytes of 0x12 instead of
    // another marker. This makes it a raw file read through the TIFF inside the segment.
    Bytes file = with_exif(Bytes{0xff, 0xd8}, tiff);
    file.insert(file.end(), 64, 0x12);
    identify_bytes(file);
    EXPECT_STREQ(state.camera_make, "Maker");
    EXPECT_EQ(state.raw_image_count, 1u);
    EXPECT_EQ(state.raw_width, 640);
    // thumb_offset stays 0: no thumbnail is recorded for this layout.
    EXPECT_EQ(state.thumb_offset, 0u);
}

// Layout: a fixed 6-byte lead, then zero-padded text fields of 8, 8 and 16 bytes for make, model
// and second model, then four big-endian words.
TEST_F(IdentifyTest, NokiaHeader) {
    Bytes file{0, 1, 0, 1, 0, 0x40};
    auto text = [&file](const char* value, size_t width) {
        Bytes field(width, 0);
        std::memcpy(field.data(), value, std::strlen(value));
        file.insert(file.end(), field.begin(), field.end());
    };
    text("NOKIA", 8);
    text("N9X", 8);
    text("second model", 16);
    // These four words are read as data offset 128, a zero word, width 200 and height 100.
    put_u16(file, 128, TiffOrder::big);
    put_u16(file, 0, TiffOrder::big);
    put_u16(file, 200, TiffOrder::big);
    put_u16(file, 100, TiffOrder::big);
    // Padding to 4096 bytes puts the data offset of 128 well inside the file.
    file.resize(4096);
    identify_bytes(file);
    EXPECT_STREQ(state.camera_make, "NOKIA");
    EXPECT_STREQ(state.camera_model, "N9X");
    EXPECT_STREQ(state.camera_model2, "second model");
    EXPECT_EQ(state.data_offset, 128u);
    EXPECT_EQ(state.raw_width, 200);
    EXPECT_EQ(state.raw_height, 100);
    EXPECT_EQ(state.load_routine, Loader::nokia_load_raw);
    EXPECT_EQ(state.raw_image_count, 1u);
    EXPECT_EQ(state.cfa_pattern, 0xe1e1e1e1u);
}

// Each file is recognised from a few leading characters alone; the rest is zero padding up to 1000
// bytes.
TEST_F(IdentifyTest, TextHeadersNameTheirCameras) {
    Bytes quicktake{'q', 'k', 't', 'k', 0};
    quicktake.resize(1000);
    identify_bytes(quicktake);
    EXPECT_STREQ(state.camera_make, "Apple");
    EXPECT_STREQ(state.camera_model, "QuickTake 100");
    Bytes pixtura{'P', 'X', 'N', 0};
    pixtura.resize(1000);
    identify_bytes(pixtura);
    EXPECT_STREQ(state.camera_model, "Fotoman Pixtura");
}

// The lookup matches make and model against each row's prefix in table order. A model that extends
// a prefix matches that row, but a model shorter than the prefix it resembles finds no row and
// yields null.
TEST_F(IdentifyTest, ColourTableRowsMatchByPrefixInOrder) {
    const pelraw::ColorTableRow* row = pelraw::find_color_row("Canon", "EOS D2000C");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->prefix, "Canon EOS D2000");
    EXPECT_EQ(pelraw::find_color_row("Canon", "EOS D200"), nullptr);
    EXPECT_EQ(pelraw::find_color_row("SONY", "DSLR-A700")->black, 254);
}

// A plain file gets the table's black level of 512. Once the file carries its own matrix (twelve
// 1/1 values in tag 37400), camera colours are not kept, the table black is not applied and
// camera_to_rgb takes values from the file.
TEST_F(IdentifyTest, ColourTableBlackLevelOnlyWhileCameraColoursAreKept) {
    identify_bytes(write_tiff({named_raw("SONY", "DSC-R1")}, TiffOrder::little));
    EXPECT_EQ(state.black_level, 512u);
    TiffIfd embedded = named_raw("SONY", "DSC-R1");
    embedded.srationals(37400, std::vector<std::pair<int32_t, int32_t>>(12, {1, 1}));
    // Identified in the same test right after the plain file; reset between inputs keeps the
    // earlier 512 from surviving.
    identify_bytes(write_tiff({embedded}, TiffOrder::little));
    EXPECT_EQ(state.black_level, 0u);
    EXPECT_EQ(state.keep_camera_colours, 0);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[2][2], 1);
}

// With four colours, fixed matrix 1 is written into all four columns of camera_to_rgb, as the
// nonzero [0][3] and [2][3] entries show, and keep_camera_colours is cleared.
TEST_F(IdentifyTest, FixedMatrixFillsColourCountColumns) {
    state.color_count = 4;
    pelraw::apply_fixed_matrix(state, 1);
    EXPECT_EQ(state.keep_camera_colours, 0);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[0][3], -0.25f);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[2][0], -0.25f);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[2][3], 2.25f);
}

// The same 64 rising values, 1000 to 1063, are written once in each byte order. Read the right way
// they step by 1; read swapped they step by 256, e.g. 0xE803 to 0xE903. So the smoother reading
// names the order.
TEST_F(IdentifyTest, ByteOrderGuessFollowsTheSmootherReading) {
    Bytes rising;
    for (int i = 0; i < 64; i++) put_u16(rising, static_cast<uint16_t>(1000 + i), TiffOrder::big);
    Bytes little;
    for (int i = 0; i < 64; i++)
        put_u16(little, static_cast<uint16_t>(1000 + i), TiffOrder::little);
    {
        // The braces end the first InputFile before the second one is opened over the other bytes.
        InputFile input(rising);
        EXPECT_EQ(pelraw::guess_byte_order(state, 64), pelraw::kBigEndian);
    }
    InputFile input(little);
    EXPECT_EQ(pelraw::guess_byte_order(state, 64), pelraw::kLittleEndian);
}

// A full TIFF with description and exposure time, then 100 zero bytes that match nothing. Every
// field must be back to empty or zero, not left over from the first file.
TEST_F(IdentifyTest, NothingLeaksFromThePreviousInput) {
    TiffIfd ifd = named_raw("Maker", "First");
    ifd.ascii(270, "description").rationals(33434, {{1, 8}});
    identify_bytes(write_tiff({ifd}, TiffOrder::little));
    identify_bytes(Bytes(100, 0));
    EXPECT_STREQ(state.camera_make, "");
    EXPECT_STREQ(state.image_description, "");
    EXPECT_EQ(state.shutter_seconds, 0);
    EXPECT_EQ(state.raw_width, 0);
    EXPECT_EQ(state.raw_image_count, 0u);
}

// What the entry prints for identified inputs.
class IdentifyReport : public IdentifyTest {
protected:
    // Writes the bytes under the fixture's temporary directory and returns the full path the
    // engine is given.
    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = dir.file(name);
        write_file(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(IdentifyReport, RawFileIsNamed) {
    std::string path = write("a.tif", write_tiff({named_raw("Maker", "Model Z")}, TiffOrder::big));
    EngineRun run = run_engine({"pelraw", "-i", path});
    // Output is the image-path line, then a one-line verdict with make and model; the exit result
    // is 0.
    EXPECT_EQ(run.out, "g_image_path(./)\n" + path + " is a Maker Model Z image.\n");
    EXPECT_EQ(run.result, 0);
}

// Aperture 56/10 prints as f/5.6 and focal length comes from tag 37386 (35/1). With no trimming
// for this size, the full, image and output sizes all stay 640 x 480.
TEST_F(IdentifyReport, VerboseReportOfARawFile) {
    TiffIfd exif;
    exif.rationals(33434, {{1, 125}})
        .rationals(33437, {{56, 10}})
        .shorts(34855, {100})
        .rationals(37386, {{35, 1}})
        .ascii(36867, "2005:06:07 08:09:10");
    TiffIfd ifd = named_raw("Maker", "Model Z");
    ifd.sub_ifds(34665, {exif});
    std::string path = write("b.tif", write_tiff({ifd}, TiffOrder::little));
    EngineRun run = run_engine({"pelraw", "-i", "-v", path});
    EXPECT_EQ(run.out,
              "g_image_path(./)\n"
              "\nFilename: " +
                  path +
                  "\n"
                  "Date: Tue Jun  7 08:09:10 2005\n"
                  "Timestamp: 1118131750\n"
                  "Camera: Maker Model Z\n"
                  "ISO speed: 100\n"
                  "Shutter: 1/125.0 sec\n"
                  "Aperture: f/5.6\n"
                  "Focal length: 35.0 mm\n"
                  "Embedded ICC profile: no\n"
                  "Number of raw images: 1\n"
                  "Full size: 640 x 480\n"
                  "Image size:   640 x 480\n"
                  "Output size:  640 x 480\n"
                  "Raw colors: 3\n"
                  "Filter pattern: RGGBRGGBRGGBRGGB\n"
                  "Daylight multipliers: 1.000000 1.000000 1.000000\n");
}

// A camera's JPEG is no raw file, but the main job converts it: no "Cannot decode file".
TEST_F(IdentifyReport, CameraJpegGoesToTheMainJob) {
    // Only 32 x 24 pixels, so the conversion stays small.
    std::string path =
        write("c.jpg", with_exif(baseline_jpeg(32, 24), exif_tiff("NIKON", "E5700")));
    EngineRun run = run_engine({"pelraw", "-i", "-R", "16", path});
    EXPECT_EQ(run.err.find("Cannot decode file"), std::string::npos) << run.err;
    // The output name is the input's stem plus a _res16 suffix carrying the -R value; its
    // existence shows the main job ran.
    EXPECT_TRUE(std::filesystem::exists(dir.file("c_res16.jpg"))) << run.err;
    EXPECT_EQ(run.result, 0) << run.err;
}

// A file that is no photo at all, named on its own, cannot be decoded.
TEST_F(IdentifyReport, NamedFileThatIsNoPhotoCannotBeDecoded) {
    // 100 bytes of text match no format, so the entry prints the decode error naming the path and
    // returns 1.
    std::string path = write("notes.txt", Bytes(100, 'x'));
    EngineRun run = run_engine({"pelraw", "-i", path});
    EXPECT_NE(run.err.find("Cannot decode file " + path + "\n"), std::string::npos);
    EXPECT_EQ(run.result, 1);
}

}  // namespace
