// Kodak's private directory and Leaf's packet chain, written in test code.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/tiff_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// Offset where each vendor directory or packet chain starts; the zero bytes before it stand in for
// the rest of a file.
constexpr uint32_t kDirectoryAt = 16;

class VendorDirectory : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        // Multiplier 1 starts at 1, so tests can check that green is left alone while the other
        // channels stay 0 unless set.
        state.camera_multipliers[1] = 1;
    }
};

// --- Kodak

void read_kodak(const TiffIfd& dir, TiffOrder order = TiffOrder::big) {
    Bytes file(kDirectoryAt, 0);
    append(file, write_ifd_block(dir, order, kDirectoryAt));
    // Trailing zero bytes after the directory, so any reads just past its end still fall inside
    // the file.
    file.resize(file.size() + 64, 0);
    EngineInput input(file);
    // Sets the engine's byte order marker to the TIFF "MM" (big) or "II" (little) value matching
    // how the directory was written.
    state.input.order = order == TiffOrder::big ? 0x4d4d : 0x4949;
    pelraw::seek_input(state, kDirectoryAt);
    pelraw::read_kodak_ifd(state, 0);
}

Bytes sensor_balance(uint16_t r, uint16_t g, uint16_t b, TiffOrder order) {
    // Places the three 16-bit values at offsets 40, 42 and 44 of a 72-byte block, the layout read
    // for tag 1021.
    Bytes v(40, 0);
    for (uint16_t w : {r, g, b}) put_u16(v, w, order);
    v.resize(72, 0);
    return v;
}

TEST_F(VendorDirectory, KodakSensorBalanceAndIso) {
    TiffIfd dir;
    dir.bytes(1021, sensor_balance(1024, 2048, 512, TiffOrder::big), 7).longs(6020, {400});
    read_kodak(dir);
    // Each expected gain is 2048 divided by the stored value: 2048/1024 = 2, 2048/2048 = 1 and
    // 2048/512 = 4.
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 2);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 1);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 4);
    EXPECT_FLOAT_EQ(state.iso_speed, 400);
}

TEST_F(VendorDirectory, KodakSensorBalanceNeedsItsSize) {
    TiffIfd dir;
    Bytes block = sensor_balance(1024, 2048, 512, TiffOrder::little);
    // Drops one byte, leaving 71, and the test expects the block not to be read at all.
    block.pop_back();
    dir.bytes(1021, block, 7);
    read_kodak(dir, TiffOrder::little);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 0);
}

// Gains are cubics in hundreds of kelvin: 1, 0.02 t and 0.0004 t^2 are all 1 at 5000 K.
TEST_F(VendorDirectory, KodakTemperatureBalanceForTheChosenIndex) {
    TiffIfd dir;
    // Index 3 selects tags 2130 + 3 and 2140 + 3, so 2133 scales and 2143 coefficients are used;
    // at 5000 K, t = 50 and every gain is 1, giving 2048/2 = 1024, 2048/4 = 512 and 2048/8 = 256.
    dir.shorts(1020, {3})
        .shorts(2118, {5000})
        .floats(2130, {9, 9, 9})  // another index's scale: not taken
        .floats(2133, {2, 4, 8})
        .floats(2143, {1, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.0004f, 0});
    read_kodak(dir);
    EXPECT_NEAR(state.camera_multipliers[0], 1024, 0.01);
    EXPECT_NEAR(state.camera_multipliers[1], 512, 0.01);
    EXPECT_NEAR(state.camera_multipliers[2], 256, 0.01);
}

TEST_F(VendorDirectory, KodakTemperatureBalanceNeedsAnIndex) {
    TiffIfd dir;
    dir.floats(2128, {2, 4, 8}).floats(2138, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    read_kodak(dir);  // index -2: 2128 scales, but 2138 needs an index of 0 or more
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 0);
}

TEST_F(VendorDirectory, KodakZeroGainsLeaveTheBalance) {
    TiffIfd dir;
    // All-zero sensor balance and zero scales must not overwrite the starting multipliers of 0 and
    // 1.
    dir.bytes(1021, sensor_balance(0, 0, 0, TiffOrder::big), 7)
        .shorts(1020, {0})
        .floats(2130, {0, 0, 0})
        .floats(2140, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    read_kodak(dir);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 0);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 1);
}

TEST_F(VendorDirectory, KodakDirectoryOfTooManyEntriesIsIgnored) {
    TiffIfd dir;
    // A directory of 1025 entries is expected to be skipped whole, so the ISO tag inside it is
    // never read.
    for (int i = 0; i < 1025; i++) dir.longs(6020, {100});
    read_kodak(dir);
    EXPECT_FLOAT_EQ(state.iso_speed, 0);
}

// --- Leaf

struct Packet {
    std::string name;
    Bytes data;
};

Bytes packet_bytes(const Packet& p) {
    // Packet layout: "PKTS" magic, four zero bytes, a 40-byte name, a big-endian 32-bit length,
    // then the data, giving a 52-byte header.
    Bytes out;
    append(out, std::string("PKTS"));
    put_u32(out, 0, TiffOrder::big);
    Bytes name(p.name.begin(), p.name.end());
    name.resize(40, 0);
    append(out, name);
    put_u32(out, static_cast<uint32_t>(p.data.size()), TiffOrder::big);
    append(out, p.data);
    return out;
}

// Packet text values carry a trailing NUL.
Bytes text(const std::string& s) {
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

Bytes chain(const std::vector<Packet>& packets) {
    Bytes out;
    for (const Packet& p : packets) append(out, packet_bytes(p));
    return out;
}

void read_leaf(const Bytes& packets) {
    Bytes file(kDirectoryAt, 0);
    append(file, packets);
    file.resize(file.size() + 16, 0);
    EngineInput input(file);
    // Leaf packets are read big-endian.
    state.input.order = 0x4d4d;
    pelraw::read_leaf_packets(state, kDirectoryAt);
}

TEST_F(VendorDirectory, LeafPacketsGiveBackPreviewProfileAndNeutrals) {
    Bytes jpeg = {0xff, 0xd8, 0xff, 0xd9};
    Bytes packets = chain({{"ShootObj_back_type", text("13")},
                           {"JPEG_preview_data", jpeg},
                           {"icc_camera_profile", Bytes(20, 7)},
                           {"NeutObj_neutrals", text("1 2 4 0.5")}});
    read_leaf(packets);
    EXPECT_STREQ(state.camera_model, "Aptus 75");
    // The preview data follows the whole first packet plus the second packet's 52-byte header; the
    // profile data follows the 4 preview bytes and another 52-byte header.
    uint32_t preview_at =
        kDirectoryAt +
        static_cast<uint32_t>(packet_bytes({"ShootObj_back_type", text("13")}).size()) + 52;
    EXPECT_EQ(state.thumb_offset, preview_at);
    EXPECT_EQ(state.thumb_length, 4u);
    EXPECT_EQ(state.embedded_profile_offset, preview_at + 4 + 52);
    EXPECT_EQ(state.embedded_profile_length, 20u);
    // Each expected multiplier is 1 divided by one of the last three neutral values: 1/2, 1/4 and
    // 1/0.5.
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 0.5);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 0.25);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 2);
}

TEST_F(VendorDirectory, LeafNeutralsOnlyWhileRedIsUnknown) {
    // A known red multiplier stops the neutrals from being applied, so blue stays 0.
    state.camera_multipliers[0] = 3;
    read_leaf(chain({{"NeutObj_neutrals", text("1 2 4 0.5")}, {"ShootObj_back_type", text("18")}}));
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 0);
    EXPECT_STREQ(state.camera_model, "");  // index 18 names no back
}

struct PatternCase {
    const char* planes;
    const char* rotation;
    const char* mosaic;
    uint32_t cfa_pattern;
};
// Gives gtest a readable name for each case instead of raw pointer values.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.rotation << " " << c.mosaic; }

class LeafPattern : public VendorDirectory, public testing::WithParamInterface<PatternCase> {};

TEST_P(LeafPattern, FollowsRotationAndMosaicPhase) {
    const PatternCase& c = GetParam();
    // Starts from an all-ones pattern so the test can see that the packets overwrite it; three
    // planes are expected to clear it to 0.
    state.cfa_pattern = 0xffffffff;
    read_leaf(chain({{"CaptProf_number_of_planes", text(c.planes)},
                     {"CaptProf_raw_data_rotation", text(c.rotation)},
                     {"CaptProf_mosaic_pattern", text(c.mosaic)}}));
    EXPECT_EQ(state.cfa_pattern, c.cfa_pattern);
}

INSTANTIATE_TEST_SUITE_P(Table, LeafPattern,
                         testing::Values(PatternCase{"1", "0", "1 0 0 0", 0x94949494},
                                         PatternCase{"1", "90", "1 0 0 0", 0x61616161},
                                         PatternCase{"1", "0", "0 0 1 0", 0x49494949},
                                         PatternCase{"1", "270", "0 0 0 1", 0x61616161},
                                         PatternCase{"3", "90", "1 0 0 0", 0}));

TEST_F(VendorDirectory, LeafRotationAngleCountsFromTheRawRotation) {
    read_leaf(chain(
        {{"CaptProf_raw_data_rotation", text("90")}, {"ImgProf_rotation_angle", text("270")}}));
    // The image rotation of 270 is taken relative to the raw rotation of 90, leaving 180.
    EXPECT_EQ(state.orientation, 180);
}

// The search inside a packet ends with its data: the rotation after it is applied once.
TEST_F(VendorDirectory, LeafPacketsNestedInsideAPacketAreRead) {
    Bytes inner = chain({{"ShootObj_back_type", text("5")}});
    read_leaf(chain({{"ImageObj", inner}, {"ImgProf_rotation_angle", text("90")}}));
    EXPECT_STREQ(state.camera_model, "Valeo 6");
    EXPECT_EQ(state.orientation, 90);
}

TEST_F(VendorDirectory, LeafMatricesGoThroughRomm) {
    Bytes identity;
    for (int i = 0; i < 9; i++) {
        float v = i % 4 == 0 ? 1.0f : 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put_u32(identity, bits, TiffOrder::big);
    }
    read_leaf(chain({{"icc_camera_to_tone_matrix", identity}}));
    // An identity camera matrix yields the fixed conversion through ROMM, whose first entries are
    // checked here.
    EXPECT_FLOAT_EQ(state.embedded_matrix[0][0], 2.034193f);
    EXPECT_FLOAT_EQ(state.embedded_matrix[0][1], -0.727420f);
    EXPECT_FLOAT_EQ(state.embedded_matrix[2][1], -0.153273f);

    read_leaf(chain({{"CaptProf_color_matrix", text("0 0 2 0 1 0 1 0 0")}}));  // swaps R and B
    EXPECT_FLOAT_EQ(state.embedded_matrix[0][0], -0.306766f);
    // With R and B swapped and a factor 2, the entry that was the identity result's [0][0] moves
    // to column 2 and doubles.
    EXPECT_FLOAT_EQ(state.embedded_matrix[0][2], 2 * 2.034193f);
    EXPECT_FLOAT_EQ(state.embedded_matrix[1][1], 1.231729f);
}

TEST_F(VendorDirectory, LeafChainEndsAtAMissingMagic) {
    Bytes packets = chain({{"ShootObj_back_type", text("1")}});
    // A bad magic ends the chain, so the second packet is never read and the first back type
    // stays.
    append(packets, std::string("PKTX"));
    append(packets, chain({{"ShootObj_back_type", text("2")}}));
    read_leaf(packets);
    EXPECT_STREQ(state.camera_model, "DCB2");
}

// A long chain of empty packets, and a packet whose length runs past the end of the file.
TEST_F(VendorDirectory, LeafHostileChainsEnd) {
    // 3000 empty packets must not stop the outermost walk before the packet at the end.
    std::vector<Packet> empties(3000, Packet{"x", {}});
    Bytes packets = chain(empties);
    append(packets, packet_bytes({"ShootObj_back_type", text("3")}));
    read_leaf(packets);
    EXPECT_STREQ(state.camera_model, "Cantare");  // still reached by the outermost walk

    Bytes huge = packet_bytes({"CaptProf_number_of_planes", text("1")});
    // Bytes 48 to 51 are the packet's length field; all 0xff makes it run past the end of the
    // file, and the test expects the pattern not to be cleared.
    huge[48] = huge[49] = huge[50] = huge[51] = 0xff;  // length past the end of the file
    read_leaf(huge);
    EXPECT_NE(state.cfa_pattern, 0u);
}

}  // namespace
