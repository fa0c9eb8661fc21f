// Maker notes of each family, written in test code in the vendor's layout and byte order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/makernotes.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

constexpr uint32_t kNoteAt = 100;  // where every test note starts in its file
// The 16-bit values of the TIFF byte-order marks: II for little-endian, MM for big-endian.
// state.input.order holds them in this form.
constexpr uint16_t kII = 0x4949, kMM = 0x4d4d;

uint16_t order_mark(TiffOrder order) { return order == TiffOrder::little ? kII : kMM; }

// A file with `header` at kNoteAt followed by the note's directory, whose offsets count
// from file position `base_at`.
Bytes note_file(const std::string& header, const TiffIfd& dir, TiffOrder order, uint32_t base_at) {
    // kNoteAt zero bytes come first, so the note never starts at file position 0 and a base of 0
    // differs from a base at the note.
    Bytes file(kNoteAt, 0);
    append(file, header);
    uint32_t dir_at = static_cast<uint32_t>(file.size());
    // write_ifd_block is told where the block sits relative to base_at, so out-of-line offsets
    // count from base_at as the layout under test expects.
    append(file, write_ifd_block(dir, order, dir_at - base_at));
    // 64 zero bytes follow the directory.
    file.resize(file.size() + 64, 0);
    return file;
}

// A note that is only its directory, offsets from the TIFF header at file position 0.
Bytes plain_note(const TiffIfd& dir, TiffOrder order) { return note_file("", dir, order, 0); }

// Sets the caller's byte order, seeks to the note and reads it with outer_base passed as the
// caller's base. Tests then check that the caller's order is back.
void read_note_at(uint16_t outer_order, int64_t outer_base = 0) {
    state.input.order = outer_order;
    pelraw::seek_input(state, kNoteAt);
    pelraw::read_maker_note(state, outer_base, 0);
}

class MakerNote : public testing::Test {
protected:
    // Before each note is read, one raw image and a gain of 1 in slot 1 are in place. Tests that
    // expect {0, 1, 0, 0} see that the note left the gains untouched. No cipher keys exist unless
    // a test installs them.
    void SetUp() override {
        reset_engine();
        state.raw_image_count = 1;
        state.camera_multipliers[1] = 1;
        state.white_balance_keys = nullptr;
    }
    // Cleared after each test, so a key table pointed to by one test is never used by the next.
    void TearDown() override { state.white_balance_keys = nullptr; }
    // snprintf cuts the text to the make buffer and always ends it with a zero.
    void make(const char* text) {
        std::snprintf(state.camera_make, sizeof state.camera_make, "%s", text);
    }
};

// --- Header layouts: where the directory starts, which byte order and which base it uses.

enum class Base { outer, note, after_header };

// The header written before the directory, the order the directory is written in, the caller's
// order, and the position its offsets count from.
struct LayoutCase {
    const char* name;
    std::string header;
    TiffOrder note_order, outer_order;
    Base base;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class NoteLayouts : public MakerNote, public testing::WithParamInterface<LayoutCase> {};

TEST_P(NoteLayouts, FindDirectoryOffsetsAndByteOrder) {
    const LayoutCase& c = GetParam();
    TiffIfd dir;
    // Tag 0x10 is stored inline and shows the byte order: read the wrong way it would become
    // 0x04030201. The four rationals need 32 bytes, too many for an entry, so they test the base.
    dir.longs(0x10, {0x01020304}).rationals(0x0c, {{2, 1}, {3, 2}, {1, 1}, {1, 1}});
    // outer counts from the file start (0), note from the note's first byte (100), and
    // after_header from 10 bytes into the note (110).
    uint32_t base_at = c.base == Base::outer ? 0 : c.base == Base::note ? kNoteAt : kNoteAt + 10;
    EngineInput input(note_file(c.header, dir, c.note_order, base_at));
    read_note_at(order_mark(c.outer_order));
    EXPECT_EQ(state.unique_id, 0x01020304u);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2);  // out of line: the base is right
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 1.5);
    EXPECT_EQ(state.input.order, order_mark(c.outer_order)) << "caller's byte order restored";
}

// Both headers are 18 bytes and differ in the order mark and the fields written in that order.
// Their layouts use a base 10 bytes into the note.
const std::string kNikonBig("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\x08", 18);
const std::string kNikonLittle("Nikon\0\2\x10\0\0II\x2a\0\x08\0\0\0", 18);

// Where note_order differs from outer_order, the reader must take the order from the note's header
// or family, not from the caller. Every case also checks that the caller's order is restored.
INSTANTIATE_TEST_SUITE_P(
    Families, NoteLayouts,
    testing::Values(LayoutCase{"Plain", "", TiffOrder::little, TiffOrder::little, Base::outer},
                    LayoutCase{"PlainBig", "", TiffOrder::big, TiffOrder::big, Base::outer},
                    LayoutCase{"NikonBig", kNikonBig, TiffOrder::big, TiffOrder::little,
                               Base::after_header},
                    LayoutCase{"NikonLittle", kNikonLittle, TiffOrder::little, TiffOrder::big,
                               Base::after_header},
                    LayoutCase{"Olympus", std::string("OLYMPUS\0II\3\0", 12), TiffOrder::little,
                               TiffOrder::big, Base::note},
                    LayoutCase{"OlympusBig", std::string("OLYMPUS\0MM\0\3", 12), TiffOrder::big,
                               TiffOrder::little, Base::note},
                    LayoutCase{"Fujifilm", std::string("FUJIFILM\x0c\0\0\0", 12), TiffOrder::little,
                               TiffOrder::big, Base::outer},
                    LayoutCase{"Sony", std::string("SONY DSC \0\0\0", 12), TiffOrder::little,
                               TiffOrder::big, Base::outer},
                    LayoutCase{"Panasonic", std::string("Panasonic\0\0\0", 12), TiffOrder::little,
                               TiffOrder::big, Base::outer},
                    LayoutCase{"OlympusOld", std::string("OLYMP\0\1\0", 8), TiffOrder::big,
                               TiffOrder::big, Base::outer},
                    LayoutCase{"Leica", std::string("LEICA\0\0\0", 8), TiffOrder::little,
                               TiffOrder::little, Base::outer},
                    LayoutCase{"Ricoh", std::string("Ricoh\0\0\0", 8), TiffOrder::big,
                               TiffOrder::big, Base::outer},
                    LayoutCase{"Epson", std::string("EPSON\0\1\0", 8), TiffOrder::little,
                               TiffOrder::little, Base::outer},
                    LayoutCase{"Pentax", std::string("AOC\0MM", 6), TiffOrder::big, TiffOrder::big,
                               Base::outer},
                    LayoutCase{"Casio", std::string("QVC\0\0\0", 6), TiffOrder::big, TiffOrder::big,
                               Base::outer}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

class IgnoredNotes : public MakerNote, public testing::WithParamInterface<std::string> {};

TEST_P(IgnoredNotes, GiveNothing) {
    TiffIfd dir;
    dir.longs(0x10, {7});
    // Each header is made exactly 10 bytes: short ones are padded with zeros and the 14-byte one
    // is cut. A valid big-endian directory follows, so unique_id stays 0 only because the header
    // makes the reader skip the note.
    Bytes header(GetParam().begin(), GetParam().end());
    header.resize(10, 0);
    EngineInput input(note_file(std::string(header.begin(), header.end()), dir, TiffOrder::big, 0));
    read_note_at(kMM);
    EXPECT_EQ(state.unique_id, 0u);
    EXPECT_EQ(state.input.order, kMM);
}

INSTANTIATE_TEST_SUITE_P(Headers, IgnoredNotes,
                         testing::Values("KDK INFO", "VER 1", "IIII", "MMMM",
                                         std::string("Nikon\0\2\x10\0\0MM\0\x2b", 14)),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // A letter from the case index plus the header's first three
                             // characters gives each case a distinct name made of letters only.
                             return std::string(1, static_cast<char>('A' + info.index)) +
                                    info.param.substr(0, 3);
                         });

// --- Tags, one family at a time.

TEST_F(MakerNote, CanonShotInformationOwnerAndColourData) {
    make("Canon");
    std::vector<uint16_t> shot(30, 0);
    shot[2] = 160;   // ISO 100
    shot[4] = 256;   // f/16
    shot[5] = 160;   // 1/32 s
    shot[7] = 2;     // white-balance index
    shot[9] = 4321;  // frame counter
    std::vector<uint16_t> colour(582, 0);
    // With this 582-word colour block, the first set of four gains is read from words 25 to 28.
    for (int i = 0; i < 4; i++) colour[25 + i] = static_cast<uint16_t>(1000 + i);
    // The second set starts 15 words after the first, at words 40 to 43, and fills
    // sraw_multipliers in the same slot order.
    for (int i = 0; i < 4; i++) colour[25 + 4 + 11 + i] = static_cast<uint16_t>(2000 + i);
    TiffIfd dir;
    // Tag 4 is the shot block, tag 0x10 gives unique_id, and tag 0x4001 the colour block.
    dir.shorts(4, shot).ascii(9, "Jane Doe").longs(0x10, {0x80000168}).shorts(0x4001, colour);
    EngineInput input(plain_note(dir, TiffOrder::little));
    read_note_at(kII);
    EXPECT_FLOAT_EQ(state.iso_speed, 100);
    EXPECT_FLOAT_EQ(state.aperture, 16);
    EXPECT_FLOAT_EQ(state.shutter_seconds, 1 / 32.0f);
    EXPECT_EQ(state.shot_order, 4321u);
    EXPECT_STREQ(state.artist, "Jane Doe");
    EXPECT_EQ(state.unique_id, 0x80000168u);
    const float expected[4] = {1000, 1001, 1003, 1002};  // file order 0, 1, 3, 2
    const uint16_t sraw[4] = {2000, 2001, 2003, 2002};
    for (int c = 0; c < 4; c++) {
        EXPECT_FLOAT_EQ(state.camera_multipliers[c], expected[c]) << c;
        EXPECT_EQ(state.sraw_multipliers[c], sraw[c]) << c;
    }
}

// Preset values show which fields a mostly zero shot block leaves alone.
TEST_F(MakerNote, CanonShotInformationSkipsKnownGroupsWithoutConsumingBytes) {
    make("Canon");
    state.iso_speed = 200;
    state.aperture = 4;
    state.shutter_seconds = 0.5f;
    state.shot_order = 9;
    // White-balance index from bytes 2-3 of the value, then the tag 0xa4 table row it picks.
    std::vector<uint16_t> shot(30, 0);
    shot[1] = 1;
    std::vector<uint16_t> table(3 * 24, 0);
    // Index 1 picks the second 24-word row of the 0xa4 table, words 24 to 26.
    table[24] = 500, table[25] = 600, table[26] = 700;
    TiffIfd dir;
    dir.shorts(4, shot).shorts(0xa4, table);
    EngineInput input(plain_note(dir, TiffOrder::little));
    read_note_at(kII);
    // The ISO and counter words are zero here, and the presets survive.
    EXPECT_FLOAT_EQ(state.iso_speed, 200);
    EXPECT_EQ(state.shot_order, 9u);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 500);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 600);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 700);
}

// One white-balance index and the number of bytes that must be skipped before the four gains.
struct IndexCase {
    uint16_t wb_index;
    int skip;  // bytes before the four gains
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << "index " << c.wb_index; }

class CanonIndexedBalance : public MakerNote, public testing::WithParamInterface<IndexCase> {};

// The skip is the index's digit times 32 plus 8: 2*32+8 = 72 bytes for index 2, 8*32+8 = 264 for
// index 15, and 8 once the index is past the digit string.
TEST_P(CanonIndexedBalance, SkipsByTheDigitOfTheIndex) {
    make("Canon");
    std::vector<uint16_t> shot(30, 0);
    shot[7] = GetParam().wb_index;
    Bytes table(GetParam().skip, 0xee);
    // The skipped bytes are 0xee, so a wrong skip reads a visibly wrong gain; then four
    // little-endian 32-bit gains follow.
    for (uint32_t v : {11u, 22u, 33u, 44u}) put_u32(table, v, TiffOrder::little);
    TiffIfd dir;
    // Type 1 makes tag 0x29 a plain byte block.
    dir.shorts(4, shot).bytes(0x29, table, 1);
    EngineInput input(plain_note(dir, TiffOrder::little));
    read_note_at(kII);
    // c = 0 gives 0^0^1 = 1 and c = 1 gives 1^0^1 = 0, while c = 2 and 3 map to themselves. So the
    // first stored value lands in slot 1 and the second in slot 0.
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 11);  // index c ^ (c >> 1) ^ 1
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 22);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 33);
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 44);
}

// "012347800000005896": index 2 -> digit 2, 15 -> 8, 18 and beyond -> 0.
INSTANTIATE_TEST_SUITE_P(Digits, CanonIndexedBalance,
                         testing::Values(IndexCase{2, 2 * 32 + 8}, IndexCase{15, 8 * 32 + 8},
                                         IndexCase{18, 8}, IndexCase{500, 8}));

TEST_F(MakerNote, NikonIsoDaylightMetaAndCaptureOrientation) {
    make("NIKON CORPORATION");
    // 22 zero bytes lead the capture data. Each record is a 32-bit type, 14 zero bytes, a 32-bit
    // length of the value size plus 4, and then the value.
    Bytes capture(22, 0);
    auto record = [&](uint32_t type, const Bytes& value) {
        put_u32(capture, type, TiffOrder::little);
        capture.resize(capture.size() + 14, 0);
        put_u32(capture, static_cast<uint32_t>(value.size() + 4), TiffOrder::little);
        append(capture, value);
    };
    // A record of another type comes first, so the reader must step over it by its length to reach
    // the orientation record.
    record(0x12345678, Bytes(6, 0x55));
    record(0x76a43207, {5, 0});
    capture.resize(capture.size() + 40, 0);
    TiffIfd dir;
    // Tag 2 holds ISO in its second word. Tag 0x8c is only located, giving meta_offset a position
    // inside the note.
    dir.shorts(2, {0, 400}).bytes(0x8c, Bytes(8, 1), 7).bytes(0xe01, capture, 7);
    // The note is big-endian while the caller is little-endian; the last check shows the caller's
    // order is back.
    EngineInput input(note_file(kNikonBig, dir, TiffOrder::big, kNoteAt + 10));
    read_note_at(kII);
    EXPECT_FLOAT_EQ(state.iso_speed, 400);
    EXPECT_EQ(state.orientation, 5);
    EXPECT_GT(state.meta_offset, kNoteAt);
    EXPECT_EQ(state.input.order, kII);
}

// The same tag 2 is not read as ISO when the make belongs to another family.
TEST_F(MakerNote, NikonIsoOnlyForNikon) {
    make("Canon");
    TiffIfd dir;
    dir.shorts(2, {0, 400});
    EngineInput input(plain_note(dir, TiffOrder::little));
    read_note_at(kII);
    EXPECT_FLOAT_EQ(state.iso_speed, 0);
}

struct VersionCase {
    const char* version;
    std::vector<uint16_t> after;  // words after the version text
    float expected[4];
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.version; }

class NikonBalanceVersions : public MakerNote, public testing::WithParamInterface<VersionCase> {};

TEST_P(NikonBalanceVersions, ReadGainsByVersion) {
    make("NIKON");
    // The value is the four version characters, the big-endian words, then 64 zero bytes.
    Bytes value(GetParam().version, GetParam().version + 4);
    for (uint16_t w : GetParam().after) put_u16(value, w, TiffOrder::big);
    value.resize(value.size() + 64, 0);
    TiffIfd dir;
    dir.bytes(0x97, value, 7);
    EngineInput input(note_file(kNikonBig, dir, TiffOrder::big, kNoteAt + 10));
    read_note_at(kII);
    for (int c = 0; c < 4; c++)
        EXPECT_FLOAT_EQ(state.camera_multipliers[c], GetParam().expected[c]) << c;
}

// Leading words are 0xeeee, so a reader that skips too few words picks up an obviously wrong gain.
std::vector<uint16_t> words_after(int skip_words, std::vector<uint16_t> values) {
    std::vector<uint16_t> out(skip_words, 0xeeee);
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

// Each version skips its own number of words and puts the four gains in its own slot order: 0100
// swaps the middle two, 0102 the last two, 0103 none. The unknown 0101 changes nothing, leaving
// SetUp's {0, 1, 0, 0}.
INSTANTIATE_TEST_SUITE_P(
    Versions, NikonBalanceVersions,
    testing::Values(VersionCase{"0100", words_after(34, {1, 2, 3, 4}), {1, 3, 2, 4}},
                    VersionCase{"0102", words_after(3, {1, 2, 3, 4}), {1, 2, 4, 3}},
                    VersionCase{"0103", words_after(8, {1, 2, 3, 4}), {1, 2, 3, 4}},
                    VersionCase{"0101", words_after(8, {1, 2, 3, 4}), {0, 1, 0, 0}}));

TEST_F(MakerNote, WhiteBalanceCipherKeystream) {
    static pelraw::WhiteBalanceKeys keys;
    // Zeroed so that only the two entries set below are nonzero.
    std::memset(&keys, 0, sizeof keys);
    keys.by_serial[0x34] = 1;      // serial 0x1234 picks entry 0x34
    keys.by_shutter_count[7] = 2;  // 1 ^ 2 ^ 4 ^ 0 = 7
    uint8_t block[4] = {0, 0, 0, 0xff};
    const uint8_t count[4] = {1, 2, 4, 0};
    pelraw::decipher_white_balance(block, 4, 0x1234, count, keys);
    // k2 starts at 2 and gains k1 * m with m = 0x60, 0x61, ...
    EXPECT_EQ(block[0], 0x62);
    // Continuing the running value: 0x62 + 0x61 = 0xc3, + 0x62 = 0x125 kept as 0x25, + 0x63 =
    // 0x88. Zero bytes show the value directly; the last byte XORs it with 0xff.
    EXPECT_EQ(block[1], 0xc3);
    EXPECT_EQ(block[2], 0x25);
    EXPECT_EQ(block[3], 0x88 ^ 0xff);
}

struct CipherCase {
    const char* version;
    int skip;   // bytes between the version text and the block
    int first;  // block offset of the gains
    float expected[4];
};
void PrintTo(const CipherCase& c, std::ostream* os) { *os << c.version; }

class NikonEncipheredBalance : public MakerNote, public testing::WithParamInterface<CipherCase> {
protected:
    static pelraw::WhiteBalanceKeys keys;
    // Fills both key tables once for the suite. The static table outlives each test, so state may
    // point at it while a test runs.
    static void SetUpTestSuite() {
        for (int i = 0; i < 256; i++) {
            keys.by_serial[i] = static_cast<uint8_t>(i * 7 + 3);
            keys.by_shutter_count[i] = static_cast<uint8_t>(i ^ 0x5a);
        }
    }
};
pelraw::WhiteBalanceKeys NikonEncipheredBalance::keys;

TEST_P(NikonEncipheredBalance, DeciphersWithSerialAndShutterCount) {
    make("NIKON CORPORATION");
    const CipherCase& c = GetParam();
    uint8_t block[324] = {};
    for (int i = 0; i < 6; i++) {  // big-endian words 100, 200, ... from the gain offset
        block[c.first + 2 * i] = 0;
        // Only the low byte is stored, so the words 300, 400, 500 and 600 become 44, 144, 244 and
        // 88.
        block[c.first + 2 * i + 1] = static_cast<uint8_t>(100 * (i + 1) & 0xff);
    }
    // The same count bytes go into tag 0xa7 and the serial goes as text into tag 0x1d. The reader
    // therefore derives the same keystream and undoes this step.
    const uint8_t count[4] = {9, 8, 7, 1};
    pelraw::decipher_white_balance(block, sizeof block, 3001234, count, keys);  // XOR: enciphers
    Bytes version(c.version, c.version + 4);
    version.resize(4 + c.skip, 0);
    version.insert(version.end(), block, block + sizeof block);
    TiffIfd dir;
    // Tag 0x97 holds the version, the skip and the enciphered block, all as type-7 bytes.
    dir.ascii(0x1d, "3001234").bytes(0x97, version, 7).bytes(0xa7, {9, 8, 7, 1, 0, 0, 0, 0}, 7);
    EngineInput input(note_file(kNikonBig, dir, TiffOrder::big, kNoteAt + 10));

    read_note_at(kII);  // no keys installed: the gains stay as they were
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 0);

    // With keys installed, the same note is read again and now yields the deciphered gains.
    state.white_balance_keys = &keys;
    read_note_at(kII);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(state.camera_multipliers[i], c.expected[i]) << i;
}

// 0204 and 0205 store the gains at different places (skip 280 and offset 6, against skip 0 and
// offset 14) yet give the same result.
INSTANTIATE_TEST_SUITE_P(
    Versions, NikonEncipheredBalance,
    testing::Values(CipherCase{"0204", 280, 6, {100, 200, 144, 44}},  // words 100, 200, 44, 144
                    CipherCase{"0205", 0, 14, {100, 200, 144, 44}},
                    // 0x209 takes a second set from offset 10 over the first: 3, 4, 5, 6 from 6
                    CipherCase{"0209", 280, 6, {144, 44, 244, 88}}));

TEST_F(MakerNote, OlympusImageProcessingAndCameraSettingsThumbnail) {
    make("OLYMPUS IMAGING CORP.");
    TiffIfd processing;
    // Gains of 512 and 384 over 256 give 2 and 1.5.
    processing.shorts(0x0100, {512, 384})
        .shorts(0x0200, {0x0100, 0xff80, 0, 0, 0x0200, 0, 0, 0, 0x8000})
        .shorts(0x0600, {64, 64, 64, 64});
    TiffIfd settings;
    settings.longs(257, {0x1000}).longs(258, {5000});
    TiffIfd dir;
    dir.blob(0x2040, 7, ifd_blob(processing)).blob(0x2020, 7, ifd_blob(settings));
    // The header names little-endian and the base is the note start. The caller is big-endian and
    // must get its order back.
    EngineInput input(
        note_file(std::string("OLYMPUS\0II\3\0", 12), dir, TiffOrder::little, kNoteAt));
    read_note_at(kMM);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 1.5);
    EXPECT_FLOAT_EQ(state.embedded_matrix[0][0], 1);  // signed words / 256
    EXPECT_FLOAT_EQ(state.embedded_matrix[0][1], -0.5f);
    EXPECT_FLOAT_EQ(state.embedded_matrix[1][1], 2);
    EXPECT_FLOAT_EQ(state.embedded_matrix[2][2], -128);
    EXPECT_EQ(state.black_level, 1024u);  // four times each value, summed
    // The thumbnail offset 0x1000 counts from the note start, hence 0x1000 + 100.
    EXPECT_EQ(state.thumb_offset, 0x1000 + kNoteAt);
    EXPECT_EQ(state.thumb_length, 5000u);
    EXPECT_EQ(state.input.order, kMM);
}

TEST_F(MakerNote, OlympusOldStyleBalanceMatrixAndPreviewDirectory) {
    make("OLYMPUS OPTICAL CO.,LTD");
    // Matrix words over 256 give the diagonal 1, 2, 3.
    std::vector<uint16_t> matrix = {256, 0, 0, 0, 512, 0, 0, 0, 768};
    TiffIfd dir;
    // 640 / 256 = 2.5 and 320 / 256 = 1.25.
    dir.shorts(0x1017, {640})
        .shorts(0x1018, {320})
        .shorts(0x1011, matrix)
        .shorts(0x1012, {10, 10, 10, 11});
    Bytes file = note_file(std::string("OLYMP\0\1\0", 8), dir, TiffOrder::big, 0);
    // A preview directory at an absolute position, found through tag 0xb028.
    uint32_t preview_at = static_cast<uint32_t>(file.size());
    TiffIfd preview;
    preview.longs(136, {300}).longs(137, {4000});
    // Written with its own file position as the base, so its offsets are absolute.
    append(file, write_ifd_block(preview, TiffOrder::big, preview_at));
    TiffIfd pointer;
    pointer.longs(0xb028, {preview_at});
    uint32_t second_at = static_cast<uint32_t>(file.size());
    append(file, write_ifd_block(pointer, TiffOrder::big, second_at));
    EngineInput input(file);
    read_note_at(kMM);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2.5);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 1.25);
    EXPECT_FLOAT_EQ(state.embedded_matrix[1][1], 2);
    EXPECT_FLOAT_EQ(state.embedded_matrix[2][2], 3);
    EXPECT_EQ(state.black_level, 164u);

    // A second read starts at the pointer directory with base 0 and follows tag 0xb028 to the
    // preview's offset and length.
    state.input.order = kMM;
    pelraw::seek_input(state, second_at);
    pelraw::read_maker_note(state, 0, 0);
    EXPECT_EQ(state.thumb_offset, 300u);
    EXPECT_EQ(state.thumb_length, 4000u);
}

// 512 and 768 over 256 give 2 and 3. The black level is the mean of 100, 102, 104 and 106, which
// is 103.
TEST_F(MakerNote, PentaxBalanceTagsAndBlack) {
    make("PENTAX Corporation");
    TiffIfd dir;
    dir.shorts(0x1b, {512}).shorts(0x1c, {768}).shorts(0x200, {100, 102, 104, 106});
    EngineInput input(note_file(std::string("AOC\0MM", 6), dir, TiffOrder::big, 0));
    read_note_at(kMM);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 2);  // 0x1b reads as 0x1018
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 3);  // 0x1c reads as 0x1017
    EXPECT_EQ(state.black_level, 103u);
}

TEST_F(MakerNote, KodakNoteScansForTheBalanceWindow) {
    Bytes file(kNoteAt, 0);
    append(file, std::string("KC\0\0\0\0\0\0\0\0", 10));
    // Two gains, then the two 256s that mark them.
    for (uint16_t w : {1, 2, 300, 500, 256, 256, 7, 8}) put_u16(file, w, TiffOrder::big);
    file.resize(file.size() + 32, 0);
    // No make is set, so the header alone selects the scan. The words are big-endian though the
    // caller is little-endian. The scan finds the pair of 256s and takes the two words before
    // them, 300 and 500, putting 256 in the other two slots.
    EngineInput input(file);
    state.data_offset = 4096;  // beyond the end of the file: the scan still ends
    read_note_at(kII);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 300);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 256);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 500);
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 256);
    EXPECT_EQ(state.input.order, kII);
}

// --- Single tags of the generic directory.

struct TagCase {
    // Test name, a builder that adds one tag to the directory, and a check of state run after the
    // note is read.
    const char* name;
    std::function<void(TiffIfd&)> build;
    std::function<void()> check;
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class NoteTags : public MakerNote, public testing::WithParamInterface<TagCase> {};

TEST_P(NoteTags, Apply) {
    TiffIfd dir;
    GetParam().build(dir);
    // The directory starts at byte 100, so bytes 51 and 53 lie in the zero fill before it and
    // leave the note unchanged.
    Bytes file = plain_note(dir, TiffOrder::little);
    file[51] = 20, file[53] = 48;  // raw geometry for tag 0x81: two words 41 bytes after 10
    EngineInput input(file);
    read_note_at(kII);
    GetParam().check();
    EXPECT_EQ(state.input.order, kII);
}

// True when the thumbnail points inside the note's first 200 bytes, where the tag's out-of-line
// value is written, and its length is that value's byte count.
bool thumbnail_in_note(uint32_t length) {
    return state.thumb_offset > kNoteAt && state.thumb_offset < kNoteAt + 200 &&
           state.thumb_length == length;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoteTags,
    testing::Values(
        TagCase{"RawGeometry", [](TiffIfd& d) { d.longs(0x81, {10}); },
                [] {
                    EXPECT_EQ(state.data_offset, 10u);
                    EXPECT_EQ(state.raw_height, 40);
                    EXPECT_EQ(state.raw_width, 48);
                    EXPECT_EQ(state.cfa_pattern, 0x61616161u);
                }},
        TagCase{"Thumbnail81", [](TiffIfd& d) { d.bytes(0x81, Bytes(9, 1), 7); },
                [] { EXPECT_TRUE(thumbnail_in_note(9)); }},
        TagCase{"Thumbnail100", [](TiffIfd& d) { d.bytes(0x100, Bytes(11, 1), 7); },
                [] { EXPECT_TRUE(thumbnail_in_note(11)); }},
        TagCase{"Thumbnail280", [](TiffIfd& d) { d.bytes(0x280, Bytes(13, 1), 1); },
                [] { EXPECT_TRUE(thumbnail_in_note(13)); }},
        TagCase{"ThumbnailOffsetLength", [](TiffIfd& d) { d.longs(0x88, {50}).longs(0x89, {60}); },
                [] {
                    EXPECT_EQ(state.thumb_offset, 50u);
                    EXPECT_EQ(state.thumb_length, 60u);
                }},
        TagCase{"ShotOrderCount3",
                [](TiffIfd& d) {
                    // With a count of 3, the middle long is the shot order.
                    d.longs(0x200, {1, 4242, 0});
                },
                [] { EXPECT_EQ(state.shot_order, 4242u); }},
        TagCase{"ShotOrderTag8", [](TiffIfd& d) { d.longs(8, {77}); },
                [] { EXPECT_EQ(state.shot_order, 77u); }},
        TagCase{"BlackU32",
                [](TiffIfd& d) {
                    // Mean of the four longs: 101 / 4 = 25 with the remainder dropped.
                    d.longs(0x401, {10, 20, 30, 41});
                },
                [] { EXPECT_EQ(state.black_level, 25u); }},
        TagCase{"FourMultipliers",
                [](TiffIfd& d) {
                    // Slot order 0, 1, 3, 2: the third value goes to slot 3 and the fourth to slot
                    // 2.
                    d.shorts(0x201, {5, 6, 7, 8});
                },
                [] {
                    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 5);
                    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 6);
                    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 7);
                    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 8);
                }},
        TagCase{"TwoMultipliersAreBigEndian",  // little-endian words 2, 3 read as 0x200, 0x300
                [](TiffIfd& d) {
                    d.shorts(0x2011, {2, 3});
                },
                [] {
                    // 0x200 / 256 = 2 and 0x300 / 256 = 3.
                    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2);
                    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 3);
                }},
        TagCase{"Balance3712",
                [](TiffIfd& d) {
                    Bytes v(48, 0);
                    // At byte 48 the gains are 65536/8 and 65536/4, which is why the expected
                    // factors are divided by 8 and by 4.
                    put_u16(v, 65536 / 8, TiffOrder::little);
                    put_u16(v, 65536 / 4, TiffOrder::little);
                    v.resize(256, 0);
                    d.bytes(0xe80, v, 7);
                },
                [] {
                    EXPECT_NEAR(state.camera_multipliers[0], 508 * 1.078 / 8, 1e-3);
                    EXPECT_NEAR(state.camera_multipliers[2], 382 * 1.173 / 4, 1e-3);
                }},
        TagCase{"Balance3840",
                [](TiffIfd& d) {
                    Bytes v(176, 0);
                    // Big-endian 512 and 640 at byte 176 of a 614-byte value; over 256 they give 2
                    // and 2.5. A 700-byte value in the next case is not read.
                    put_u16(v, 512, TiffOrder::big);
                    put_u16(v, 640, TiffOrder::big);
                    v.resize(614, 0);
                    d.bytes(0xf00, v, 7);
                },
                [] {
                    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2);
                    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 2.5);
                }},
        TagCase{"Balance3840OtherCount", [](TiffIfd& d) { d.bytes(0xf00, Bytes(700, 9), 7); },
                [] { EXPECT_FLOAT_EQ(state.camera_multipliers[0], 0); }},
        TagCase{"Balance2560",
                [](TiffIfd& d) {
                    Bytes v(1248, 0);
                    // Big-endian words at byte 1248 of a 2560-byte value: 768 and 384 over 256
                    // give 3 and 1.5.
                    put_u16(v, 768, TiffOrder::big);
                    put_u16(v, 384, TiffOrder::big);
                    v.resize(2560, 0);
                    d.bytes(0x14, v, 7);
                },
                [] {
                    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 3);
                    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 1.5);
                }},
        TagCase{"ModelText", [](TiffIfd& d) { d.ascii(0x15, "Coolpix X"); },
                [] { EXPECT_STREQ(state.camera_model, "Coolpix X"); }},
        TagCase{"MetaOffset96", [](TiffIfd& d) { d.bytes(0x96, Bytes(8, 0), 7); },
                [] { EXPECT_GT(state.meta_offset, kNoteAt); }},
        TagCase{"MatrixNeedsCount9",
                [](TiffIfd& d) {
                    // Only three words are given where the matrix tag needs nine, so the matrix
                    // stays zero.
                    d.shorts(0x1011, {256, 256, 256});
                },
                [] { EXPECT_FLOAT_EQ(state.embedded_matrix[0][0], 0); }}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// --- Hostile notes: identification ends with what it could read.

struct HostileCase {
    const char* name;
    std::function<Bytes()> file;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileNotes : public MakerNote, public testing::WithParamInterface<HostileCase> {};

// Each file must leave the caller's little-endian order in place and no thumbnail length of 1000
// or more.
TEST_P(HostileNotes, EndWithCallerStateIntact) {
    make("NIKON CORPORATION");
    EngineInput input(GetParam().file());
    read_note_at(kII);
    EXPECT_EQ(state.input.order, kII);
    EXPECT_LT(state.thumb_length, 1000u);
}

Bytes nikon_with(const TiffIfd& dir) {
    return note_file(kNikonBig, dir, TiffOrder::big, kNoteAt + 10);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileNotes,
    testing::Values(HostileCase{"TooManyEntries",
                                [] {
                                    Bytes f(kNoteAt, 0);
                                    // A directory count of 1001 sits where the note is read,
                                    // followed by entries made entirely of 0x10 bytes.
                                    put_u16(f, 1001, TiffOrder::little);
                                    f.resize(f.size() + 1001 * 12, 0x10);
                                    return f;
                                }},
                    HostileCase{"DirectoryOffsetIntoItsOwnHeader",
                                [] {
                                    Bytes f(kNoteAt, 0);
                                    // Like the big-endian header, but its directory offset is 0
                                    // instead of 8, pointing back into the header; nothing follows
                                    // it.
                                    append(f, std::string("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\0", 18));
                                    return f;
                                }},
                    HostileCase{"ByteOrderMarkThatIsNone",
                                [] {
                                    TiffIfd d;
                                    d.longs(0x10, {1});
                                    // XX stands where the byte-order mark belongs.
                                    return note_file(
                                        std::string("Nikon\0\2\x10\0\0XX\0\x2a\0\0\0\x08", 18), d,
                                        TiffOrder::big, kNoteAt + 10);
                                }},
                    HostileCase{"OffsetsPastTheEnd",
                                [] {
                                    TiffIfd d;
                                    // Counts and offsets near the top of the 32-bit range, on tags
                                    // that make the reader follow an offset.
                                    d.raw_entry(0xb028, 4, 1, 0xfffffff0)
                                        .raw_entry(0x11, 4, 1, 0xfffffff0)
                                        .raw_entry(0x2020, 7, 0x7fffffff, 0x7ffffff0)
                                        .raw_entry(0x2040, 7, 0x40000000, 0xfffffff0)
                                        .raw_entry(0x0097, 7, 0x40000000, 0xfffffff0)
                                        .raw_entry(0x1d, 2, 0xffffffff, 0xfffffff0);
                                    return nikon_with(d);
                                }},
                    HostileCase{"CaptureDataWithEmptyRecordsAndHugeCount",
                                [] {
                                    TiffIfd d;
                                    // Capture data claiming 0xffffffff bytes at offset 8, followed
                                    // by 4096 zero bytes whose records all have zero type and
                                    // length.
                                    d.raw_entry(0xe01, 7, 0xffffffff, 8);
                                    Bytes f = nikon_with(d);
                                    f.resize(f.size() + 4096, 0);
                                    return f;
                                }},
                    HostileCase{"SerialWithoutEnd",
                                [] {
                                    // 8 bytes of header, a 1000-entry directory of 2 + 12*1000 + 4
                                    // bytes, and the 64-byte pad: 12078, the first byte after the
                                    // note relative to its base.
                                    constexpr uint32_t kRunAt =
                                        8 + (2 + 12 * 1000 + 4) + 64;  // after the note
                                    TiffIfd d;
                                    for (int i = 0; i < 1000; i++)
                                        d.raw_entry(0x1d, 2, 1 << 20, kRunAt);
                                    Bytes f = nikon_with(d);
                                    // 64 KiB of the digit 7 with no terminating zero, while every
                                    // entry claims 1 MiB of text.
                                    f.resize(f.size() + (1 << 16), '7');
                                    return f;
                                }},
                    HostileCase{"SubNotesThatNestAndRepeat",
                                [] {
                                    // Many 0x2040 entries, all naming one sub-note of as many
                                    // entries.
                                    constexpr uint32_t kInnerAt = 8 + (2 + 12 * 900 + 4);
                                    // 900 entries that each name the same 900-entry inner
                                    // directory would mean 810000 entry reads if nothing limited
                                    // them. 8 + 2 + 12*900 + 4 = 10814 places the inner directory
                                    // right after the outer one.
                                    TiffIfd d;
                                    for (int i = 0; i < 900; i++)
                                        d.raw_entry(0x2040, 7, 100, kInnerAt);
                                    TiffIfd inner;
                                    for (int i = 0; i < 900; i++)
                                        inner.raw_entry(0x0100, 3, 2, 0x01000100);
                                    Bytes f(kNoteAt, 0);
                                    append(f, kNikonBig);
                                    // The outer directory is written as if at base offset 8, and
                                    // the inner one follows at 10814.
                                    append(f, write_ifd_block(d, TiffOrder::big, 8));
                                    append(f, write_ifd_block(inner, TiffOrder::big, kInnerAt));
                                    return f;
                                }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// --- Every directory entry read, thumbnail notes included, takes from the input's budget.

TEST_F(MakerNote, ThumbnailNoteEntriesCountAgainstTheInputBudget) {
    // Ten filler tags plus 257 and 258 make twelve entries in the thumbnail note. With the note's
    // own single entry, the budget must drop by exactly 13.
    TiffIfd settings;
    for (uint16_t tag = 1000; tag < 1010; tag++) settings.shorts(tag, {1});
    settings.longs(257, {0x1000}).longs(258, {5000});
    TiffIfd dir;
    dir.blob(0x2020, 7, ifd_blob(settings));
    make("OLYMPUS IMAGING CORP.");
    EngineInput input(
        note_file(std::string("OLYMPUS\0II\3\0", 12), dir, TiffOrder::little, kNoteAt));
    read_note_at(kMM);
    EXPECT_EQ(state.thumb_length, 5000u);
    EXPECT_EQ(state.input.budget.entries_left, pelraw::ParseBudget::kEntries - 1 - 12);
}

// Every camera-settings tag of a note names one large thumbnail note: untaxed, the walk
// read notes x entries of it; taxed, it stops when the input's budget is spent.
TEST_F(MakerNote, RepeatedThumbnailNotesStopWhenTheBudgetIsSpent) {
    constexpr int kNoteEntries = 1000, kThumbEntries = 3000;
    // Every one of the 1000 entries names the same thumbnail note through an offset counted from
    // the note start.
    auto build = [](uint32_t thumb_at) {
        TiffIfd dir;
        for (int i = 0; i < kNoteEntries; i++) dir.raw_entry(0x2020, 7, 5, thumb_at - kNoteAt);
        return note_file(std::string("OLYMPUS\0II\3\0", 12), dir, TiffOrder::little, kNoteAt);
    };
    // The directory's size does not depend on the offset written into it, so a first build with
    // offset 0 shows where the file ends and the thumbnail note will go.
    uint32_t thumb_at = static_cast<uint32_t>(build(0).size());
    Bytes file = build(thumb_at);
    TiffIfd thumb;
    thumb.longs(258, {4242});
    // 3000 entries in all; 1000 notes times 3000 entries would be 3,000,000 reads.
    for (int i = 1; i < kThumbEntries; i++) thumb.shorts(static_cast<uint16_t>(2000 + i), {1});
    append(file, write_ifd_block(thumb, TiffOrder::little, thumb_at - kNoteAt));
    make("OLYMPUS IMAGING CORP.");
    EngineInput input(file);
    read_note_at(kMM);
    EXPECT_EQ(state.thumb_length, 4242u);
    // The length is still read before the budget runs out, and the budget ends at exactly 0.
    EXPECT_EQ(state.input.budget.entries_left, 0);
    EXPECT_EQ(state.input.order, kMM);
}

}  // namespace
