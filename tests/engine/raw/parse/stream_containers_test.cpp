// Rollei text headers, RIFF chunks, SMaL and CINE headers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/raw/parse/container_fixture.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// Builds the expected timestamp from local wall-clock fields: tm_year counts from 1900 and tm_mon
// from 0, so 2005-03-21 becomes tm_year 105, tm_mon 2. tm_isdst = -1 lets mktime decide daylight
// saving for that date in the test machine's zone.
int64_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    return std::mktime(&when);
}

// Copies the characters only, with no terminating zero, so the opened stream ends exactly at the
// text's last byte.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- Rollei

using RolleiTest = ContainerTest;

// The X = 1 line after EOHD must be ignored, since raw_width stays 4080, and the NOVALUE line with
// no '=' must not stop the scan. data_offset is HDR plus two bytes per thumbnail pixel: 512 + 160
// * 120 * 2 = 38912.
TEST_F(RolleiTest, ReadsHeaderUntilEnd) {
    open(
        text_bytes("DSC-Image\r\nDAT=21.03.2005\r\nTIM=14:05:30\r\nHDR=512\r\nX  = 4080\r\n"
                   "Y  = 3072\r\nTX = 160\r\nTY = 120\r\nNOVALUE\r\nEOHD\r\nX  = 1\r\n"));
    pelraw::read_rollei(state);
    EXPECT_EQ(state.raw_width, 4080);
    EXPECT_EQ(state.raw_height, 3072);
    EXPECT_EQ(state.thumb_offset, 512u);
    EXPECT_EQ(state.thumb_width, 160);
    EXPECT_EQ(state.thumb_height, 120);
    EXPECT_EQ(state.data_offset, 512u + 160 * 120 * 2);
    // DAT is day.month.year, so 21.03.2005 with TIM 14:05:30 is 21 March 2005, 14:05:30 local
    // time.
    EXPECT_EQ(state.capture_time, local_time(2005, 3, 21, 14, 5, 30));
    EXPECT_STREQ(state.camera_make, "Rollei");
    EXPECT_STREQ(state.camera_model, "d530flex");
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::rollei_thumb);
}

// Overflowing day, negative month, non-numeric time, a 5000-character line and a missing EOHD must
// all leave the reader ending at end of file with make, width and offset still set.
TEST_F(RolleiTest, HostileNumbersAndLongLines) {
    std::string text = "DSC-Image\nDAT=99999999999999999999.-5.2147483647\nTIM=x\n";
    text += std::string(5000, 'Z') + "\nX  = 4080\nHDR=99999999999999999999\n";  // no EOHD
    open(text_bytes(text));
    pelraw::read_rollei(state);
    EXPECT_STREQ(state.camera_make, "Rollei");
    EXPECT_EQ(state.raw_width, 4080);            // the long line was read in pieces, then the next
    // HDR's 20-digit value is clamped to the largest signed 32-bit value instead of wrapping.
    EXPECT_EQ(state.thumb_offset, 2147483647u);  // saturated
}

// --- RIFF

using RiffTest = ContainerTest;

// The IDIT date sits inside LIST hdrl between other chunks and is followed by a JUNK chunk, so the
// walk must descend into the list and keep going past siblings.
TEST_F(RiffTest, FindsDateInNestedList) {
    ByteWriter header;
    header.append(riff_chunk("avih", Bytes(56, 0)));
    header.append(riff_date_chunk("Wed Jan 10 12:34:56 2007\n"));
    header.append(riff_chunk("strl", Bytes(12, 0)));
    ByteWriter body;
    body.append(riff_list("LIST", "hdrl", header.bytes()));
    body.append(riff_chunk("JUNK", Bytes(100, 0xff)));
    open(riff_list("RIFF", "AVI ", body.bytes()));
    pelraw::read_riff(state);
    EXPECT_EQ(state.capture_time, local_time(2007, 1, 10, 12, 34, 56));
    // 0x4949 is the "II" marker for little-endian, the byte order RIFF sizes use.
    EXPECT_EQ(state.input.order, 0x4949);
}

struct RiffDateCase {
    const char* text;
    bool has_time;
    // Month 13 is normalized by mktime, so the unknown-month case expects January 2010 rather than
    // a thirteenth month of 2009.
    int month;  // 1-based when has_time
};

class RiffDates : public RiffTest, public testing::WithParamInterface<RiffDateCase> {};

// Each text goes in one IDIT chunk; a text missing seconds or cut short must leave capture_time at
// 0.
TEST_P(RiffDates, ParsesLikeTheCameraWritesIt) {
    open(riff_list("RIFF", "AVI ", riff_date_chunk(GetParam().text)));
    pelraw::read_riff(state);
    if (GetParam().has_time)
        EXPECT_EQ(state.capture_time, local_time(2009, GetParam().month, 5, 8, 9, 10));
    else
        EXPECT_EQ(state.capture_time, 0);
}

// The Dec row has two spaces before a one-digit day, as in padded asctime-style text, and the Feb
// rows check both "05" and "5".
INSTANTIATE_TEST_SUITE_P(Table, RiffDates,
                         testing::Values(RiffDateCase{"Thu Feb 05 08:09:10 2009", true, 2},
                                         RiffDateCase{"Thu Dec  5 08:09:10 2009", true, 12},
                                         // An unknown month name counts as month 12 + 1.
                                         RiffDateCase{"Thu Foo 5 08:09:10 2009", true, 13},
                                         RiffDateCase{"Thu Feb 5 08:09 2009", false, 0},
                                         RiffDateCase{"Thu", false, 0}));

// The same valid date text padded with spaces to 64 bytes must not be read, so capture_time stays
// 0.
TEST_F(RiffTest, DateChunkOf64BytesIsSkipped) {
    Bytes big = text_bytes("Thu Feb 05 08:09:10 2009");
    big.resize(64, ' ');
    ByteWriter w;
    w.append(riff_chunk("IDIT", big));
    open(riff_list("RIFF", "AVI ", w.bytes()));
    pelraw::read_riff(state);
    EXPECT_EQ(state.capture_time, 0);
}

// Each LIST header is 12 bytes and claims 0xfffffff0 bytes; the 5000 zero-size JUNK chunks must
// each still advance the walk. Only returning matters here, which SUCCEED records.
TEST_F(RiffTest, DeepAndEmptyListsEnd) {
    // 5000 lists nested in each other, each claiming the rest of the file, then 0-size chunks.
    ByteWriter w;
    for (int i = 0; i < 5000; i++) w.text("LIST").u32(0xfffffff0).text("deep");
    for (int i = 0; i < 5000; i++) w.text("JUNK").u32(0);
    w.append(riff_date_chunk("Thu Feb 05 08:09:10 2009"));
    open(w.bytes());
    pelraw::read_riff(state);
    SUCCEED();
    // A chunk claiming 4 GB ends the walk at the file's end.
    Bytes huge = riff_list("RIFF", "AVI ", {});
    // Bytes 4..7 are the outer RIFF size, little-endian, so this claims 0xffffffff bytes after an
    // otherwise empty list.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xff;
    open(huge);
    pelraw::read_riff(state);
    EXPECT_EQ(state.capture_time, 0);
}

// --- SMaL

struct SmalCase {
    // Fed to smal_file to build the header and expected back in smal_version.
    uint8_t version;
    const char* model;
    uint32_t data_offset;
    // Whether smal_segment_load_raw is expected; in the table versions 6 and 9 get it, 5 and 7 get
    // none.
    bool loader;
};

class SmalVersions : public ContainerTest, public testing::WithParamInterface<SmalCase> {};

TEST_P(SmalVersions, ReadHeader) {
    const SmalCase& c = GetParam();
    Bytes file = smal_file(c.version);
    open(file);
    // The reader is given the start position 0 and the whole file size, which it checks against
    // the header.
    pelraw::read_smal(state, 0, static_cast<int64_t>(file.size()));
    EXPECT_STREQ(state.camera_make, "SMaL");
    EXPECT_STREQ(state.camera_model, c.model);
    EXPECT_EQ(state.raw_width, 640);
    EXPECT_EQ(state.image_height, 480);
    EXPECT_EQ(state.data_offset, c.data_offset);
    EXPECT_EQ(state.smal_version, c.version);
    EXPECT_EQ(state.load_routine,
              c.loader ? pelraw::Loader::smal_segment_load_raw : pelraw::Loader::none);
}

INSTANTIATE_TEST_SUITE_P(Table, SmalVersions,
                         testing::Values(SmalCase{6, "v6 640x480", 0, true},
                                         SmalCase{9, "v9 640x480", 0x2000, true},
                                         SmalCase{7, "v7 640x480", 0x2000, false},
                                         SmalCase{5, "v5 640x480", 0, false}));

// A file built with a second argument of 1 has a size the reader rejects, so no make, model or
// width is set.
TEST_F(SmalVersions, WrongFileSizeIsNotSmal) {
    Bytes file = smal_file(9, 1);
    open(file);
    pelraw::read_smal(state, 0, static_cast<int64_t>(file.size()));
    EXPECT_STREQ(state.camera_make, "");
    EXPECT_EQ(state.raw_width, 0);
}

// --- CINE

using CineTest = ContainerTest;

// selected_image 2 picks the third of three images; its data starts at that image's offset 0x1200
// plus 8, compared with 0x1000 plus 8 for image 0 in the table cases.
TEST_F(CineTest, ReadsHeadersSetupAndSelectedImage) {
    state.selected_image = 2;
    open(cine_file({}));
    pelraw::read_cine(state);
    EXPECT_EQ(state.raw_image_count, 3u);
    EXPECT_EQ(state.capture_time, 1234567890);
    EXPECT_EQ(state.raw_width, 1280);
    EXPECT_EQ(state.raw_height, 800);
    EXPECT_EQ(state.load_routine, pelraw::Loader::unpacked_load_raw);
    EXPECT_STREQ(state.camera_make, "CINE");
    EXPECT_STREQ(state.camera_model, "7320");
    EXPECT_EQ(state.cfa_pattern, 0x94949494u);
    EXPECT_EQ(state.orientation, 2);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 1.25f);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 1.75f);
    // 4095 is 2^12 - 1, the white level for the fixture's default bit depth.
    EXPECT_EQ(state.white_level, 4095u);
    EXPECT_FLOAT_EQ(state.shutter_seconds, 0.0025f);
    EXPECT_EQ(state.data_offset, 0x1200u + 8);
}

// name only labels the generated test; the other fields are the expected results for params.
struct CineCase {
    const char* name;
    CineParams params;
    unsigned raw_image_count;
    int orientation;
    uint32_t cfa_pattern;
    uint32_t white_level;
};

class CineCases : public CineTest, public testing::WithParamInterface<CineCase> {};

TEST_P(CineCases, Classify) {
    const CineCase& c = GetParam();
    open(cine_file(c.params));
    pelraw::read_cine(state);
    EXPECT_EQ(state.raw_image_count, c.raw_image_count);
    EXPECT_EQ(state.orientation, c.orientation);
    EXPECT_EQ(state.cfa_pattern, c.cfa_pattern);
    EXPECT_EQ(state.white_level, c.white_level);
    EXPECT_EQ(state.data_offset, 0x1000u + 8);  // image 0 selected
}

// Takes params by value, applies one captureless lambda to the copy and returns it, so each table
// row states only the field it differs in from the defaults.
CineParams with(CineParams p, void (*change)(CineParams&)) {
    change(p);
    return p;
}

// Rotation maps -90 to orientation 4, 90 to 7, 180 to 1 and the default to 2, while 45 gives 0.
// Pattern 4 swaps the CFA to 0x49494949, pattern 5 clears it and makes the file not raw, type 1 is
// not raw but keeps the pattern, and 40 real bits clamp white_level to 0xffffffff.
INSTANTIATE_TEST_SUITE_P(
    Table, CineCases,
    testing::Values(CineCase{"rotation_minus_90", with({}, [](CineParams& p) { p.rotation = -90; }),
                             3, 4, 0x94949494, 4095},
                    CineCase{"rotation_90", with({}, [](CineParams& p) { p.rotation = 90; }), 3, 7,
                             0x94949494, 4095},
                    CineCase{"rotation_180_pattern_4",
                             with({}, [](CineParams& p) { p.rotation = 180, p.pattern = 4; }), 3, 1,
                             0x49494949, 4095},
                    CineCase{"other_pattern_not_raw",
                             with({}, [](CineParams& p) { p.pattern = 5; }), 0, 2, 0, 4095},
                    CineCase{"not_type_2_not_raw", with({}, [](CineParams& p) { p.type = 1; }), 0,
                             2, 0x94949494, 4095},
                    CineCase{"huge_bit_depth", with({}, [](CineParams& p) { p.real_bits = 40; }), 3,
                             2, 0x94949494, 0xffffffff},
                    CineCase{"odd_rotation_kept", with({}, [](CineParams& p) { p.rotation = 45; }),
                             3, 0, 0x94949494, 4095}),
    [](const auto& info) { return std::string(info.param.name); });

// After cutting the file to 40 bytes, reads past the end must not fault, and the make still comes
// out as CINE.
TEST_F(CineTest, TruncatedFileReadsWithoutFault) {
    Bytes file = cine_file({});
    file.resize(40);
    open(file);
    pelraw::read_cine(state);
    EXPECT_STREQ(state.camera_make, "CINE");
}

}  // namespace
