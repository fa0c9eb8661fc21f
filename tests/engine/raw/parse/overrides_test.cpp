// The per-model override chain, run directly on a prepared state, and its content probes
// on small files written here.
#include "engine/raw/parse/overrides.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/raw/registry/registry.h"
#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/common/test_files.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

// All bits set, so it cannot be mistaken for a pattern a row assigns; prepare() stores it, and a
// case that expects it back shows the chain left the pattern alone.
constexpr uint32_t kUnknownCfa = 0xFFFFFFFF;

// The state as identification leaves it just before the chain, for one camera.
void prepare(const char* make, const char* model, int64_t file_size, int raw_width,
             int raw_height) {
    // Starts from the reset engine, so every field not assigned below (head bytes, thumbnail
    // fields, Fuji layout, selected image, EXIF pattern, bad-site flag) holds whatever the reset
    // leaves; tests that need those set them after calling prepare().
    reset_engine();
    // snprintf cuts the text to the buffer and always ends it with a terminator, so a long make or
    // model from a table cannot run past the field.
    std::snprintf(state.camera_make, sizeof state.camera_make, "%s", make);
    std::snprintf(state.camera_model, sizeof state.camera_model, "%s", model);
    // Only the recorded size is set here and no file is opened, so rows keyed by size match while
    // content probes have no stream; probe tests open a file afterwards, which may also replace
    // this size.
    state.input.size = file_size;
    // Raw and visible sizes start equal, so any difference after the chain comes from a row. The
    // uint16_t cast keeps 65535, the largest value the extreme-geometry test passes, but would
    // wrap anything larger.
    state.raw_width = state.image_width = static_cast<uint16_t>(raw_width);
    state.raw_height = state.image_height = static_cast<uint16_t>(raw_height);
    state.top_margin = state.left_margin = 0;
    // Unknown until a row assigns one.
    state.cfa_pattern = kUnknownCfa;
    state.color_count = 3;
    state.white_level = state.black_level = 0;
    // With no loader chosen, a loader after the chain can only come from a row; table cases that
    // expect none show the row set geometry but no loader.
    state.load_routine = Loader::none;
    state.raw_image_count = 1;
    // Starts at 1 so the A530 test can see a row clear it and the A620 and E995 checks can see it
    // kept.
    state.keep_camera_colours = 1;
    state.pixel_aspect_ratio = 1;
    state.orientation = -1;
    // The largest int; the Leaf CatchLight test lowers it to 100 and gets a different model and
    // pattern than the 2048 x 2048 table case, which keeps this value.
    state.tile_length = 2147483647;
    state.tiff_samples = state.tiff_compression = 0;
    state.data_offset = 0;
    // Little-endian by default; the byte-order test overwrites it with 0 so that any order a row
    // writes is visible.
    state.input.order = pelraw::kLittleEndian;
    state.capture_time = 0;
    state.input.stream = nullptr;
    // Camera red starts at 0 and preset entries at 1, 1, 1, 0, so each test can tell which entries
    // a row rewrote; the E900 test relies on preset entry 2 still being 1.
    float camera[4] = {0, 1, 0, 0}, preset[4] = {1, 1, 1, 0};
    std::memcpy(state.camera_multipliers, camera, sizeof camera);
    std::memcpy(state.preset_multipliers, preset, sizeof preset);
    // Identity curve: each of the 65536 entries maps to its own index, so the curve carries no
    // adjustment into the chain.
    for (int i = 0; i < 0x10000; i++) state.tone_curve[i] = static_cast<uint16_t>(i);
}

// One camera: the first group of fields is what identification hands the chain, the rest is the
// expected state afterwards. A raw width of 0 marks rows picked by file size, and a size of 0
// marks rows picked by name or width.
struct OverrideCase {
    const char *make, *model;
    int64_t file_size;
    int raw_width, raw_height;
    // The loader already chosen before the chain. Some rows depend on it: the two Rollei d530flex
    // cases differ only here, and with none the row crops and picks its own loader, while with the
    // unpacked loader geometry stays unchanged.
    Loader loader_in;
    // Expected after the chain.
    int height, width, top, left;
    // Expected pattern; U means unchanged.
    uint32_t cfa;
    int colors;
    // Expected white level; 0 means no row set one.
    uint32_t white;
    Loader loader;
};

// Lets gtest print a failing parameter as make, model, size and raw width, which is enough to find
// the row in the table; height is left out.
std::ostream& operator<<(std::ostream& out, const OverrideCase& c) {
    return out << c.make << " " << c.model << " size " << c.file_size << " raw width "
               << c.raw_width;
}

class OverrideTable : public testing::TestWithParam<OverrideCase> {};

// A companion-JPEG time is set, so the size-sharing rows trust the name they were given.
TEST_P(OverrideTable, SetsGeometryPatternLevelsAndLoader) {
    // Each case starts from a fresh prepare(), so no state carries over from the case before.
    const OverrideCase& c = GetParam();
    prepare(c.make, c.model, c.file_size, c.raw_width, c.raw_height);
    state.capture_time = 1;
    // Set after prepare(), which always clears the loader.
    state.load_routine = c.loader_in;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.image_height, c.height);
    EXPECT_EQ(state.image_width, c.width);
    EXPECT_EQ(state.top_margin, c.top);
    EXPECT_EQ(state.left_margin, c.left);
    EXPECT_EQ(state.cfa_pattern, c.cfa);
    EXPECT_EQ(state.color_count, c.colors);
    EXPECT_EQ(state.white_level, c.white);
    // Compares loader names instead of enum values, so a failure prints two readable routine
    // names.
    EXPECT_STREQ(pelraw::routine_name(state.load_routine), pelraw::routine_name(c.loader));
}

// Short aliases keep each table row on two lines.
constexpr uint32_t U = kUnknownCfa;
constexpr Loader none = Loader::none;
using L = Loader;

// Covers about one row per maker branch. Each case states only inputs and results, so a change to
// a row shows up as a mismatch in geometry, margins, pattern, colour count, white level or loader.
// The last case names a camera no row lists, and its expected values are exactly what prepare()
// stored.
INSTANTIATE_TEST_SUITE_P(
    EveryMaker, OverrideTable,
    testing::Values(
        // Canon: PowerShots by name, the rest by raw width.
        OverrideCase{"Canon", "PowerShot 600", 0, 896, 625, none, 613, 854, 0, 0, 0xe1e4e1e4, 4, 0,
                     L::powershot600_load_raw},
        OverrideCase{"Canon", "PowerShot A530", 6653280, 0, 0, none, 1984, 2620, 6, 10, U, 3, 0,
                     L::word_10bit_load_raw},
        OverrideCase{"Canon", "PowerShot A650", 15636240, 0, 0, none, 3024, 4032, 12, 48, U, 3, 0,
                     L::word_10bit_load_raw},
        OverrideCase{"Canon", "PowerShot G1", 0, 2144, 1560, L::canon_compressed_load_raw, 1550,
                     2088, 8, 4, 0xb4b4b4b4, 4, 0, L::canon_compressed_load_raw},
        OverrideCase{"Canon", "PowerShot G2", 0, 2144, 1560, L::canon_compressed_load_raw, 1550,
                     2088, 8, 4, U, 3, 0, L::canon_compressed_load_raw},
        OverrideCase{"Canon", "EOS D2000C", 0, 1728, 1152, none, 1152, 1728, 0, 0, 0x61616161, 3, 0,
                     none},
        OverrideCase{"Canon", "EOS 350D DIGITAL", 0, 3516, 2328, L::ljpeg_load_raw, 2314, 3474, 14,
                     42, U, 3, 0, L::ljpeg_load_raw},
        OverrideCase{"Canon", "EOS 400D DIGITAL", 0, 3948, 2622, L::ljpeg_load_raw, 2602, 3906, 18,
                     42, U, 3, 0, L::ljpeg_load_raw},
        OverrideCase{"Canon", "EOS 5D", 0, 4476, 2954, L::ljpeg_load_raw, 2920, 4386, 34, 90, U, 3,
                     3692, L::ljpeg_load_raw},
        OverrideCase{"Canon", "EOS-1Ds Mark III", 0, 5712, 3774, L::ljpeg_load_raw, 3752, 5640, 20,
                     62, U, 3, 15280, L::ljpeg_load_raw},
        // NIKON: DSLRs by model, Coolpix by file size.
        OverrideCase{"NIKON", "D1X", 0, 4028, 1324, none, 1324, 4024, 0, 0, U, 3, 0, none},
        OverrideCase{"NIKON", "D70s", 0, 3040, 2014, none, 2014, 3039, 0, 0, U, 3, 0, none},
        OverrideCase{"NIKON", "D80", 0, 3904, 2616, none, 2613, 3900, 0, 0, U, 3, 0, none},
        OverrideCase{"NIKON", "D200", 0, 3904, 2616, none, 2616, 3900, 0, 1, 0x94949494, 3, 4028,
                     none},
        OverrideCase{"NIKON", "D2Hs", 0, 2496, 1632, none, 1632, 2482, 0, 6, U, 3, 0, none},
        OverrideCase{"NIKON", "D100", 0, 3034, 2024, none, 2024, 3034, 0, 0, U, 3, 3908, none},
        OverrideCase{"NIKON", "E900", 1581060, 0, 0, none, 963, 1287, 0, 0, 0x1e1e1e1e, 4, 1012,
                     L::two_field_10bit_load_raw},
        OverrideCase{"NIKON", "E950", 2465792, 0, 0, none, 1203, 1616, 0, 0, 0x4b4b4b4b, 4, 0,
                     L::two_field_10bit_load_raw},
        OverrideCase{"NIKON", "E2100", 2940928, 0, 0, none, 1206, 1616, 0, 0, U, 3, 0,
                     L::grouped_12bit_load_raw},
        OverrideCase{"NIKON", "E2500", 0, 0, 0, none, 1204, 1616, 0, 0, 0x4b4b4b4b, 4, 0, none},
        OverrideCase{"NIKON", "E3700", 4775936, 0, 0, none, 1542, 2064, 0, 0, U, 3, 0,
                     L::grouped_12bit_load_raw},
        OverrideCase{"NIKON", "E3200", 4775936, 0, 0, none, 1542, 2064, 0, 0, 0x49494949, 3, 0,
                     L::grouped_12bit_load_raw},
        OverrideCase{"NIKON", "E4300", 5869568, 0, 0, none, 1710, 2288, 0, 0, 0x16161616, 3, 0,
                     none},
        OverrideCase{"NIKON", "E4500", 5865472, 0, 0, none, 1708, 2288, 0, 0, 0xb4b4b4b4, 4, 0,
                     none},
        OverrideCase{"NIKON", "E5000", 7438336, 0, 0, none, 1924, 2576, 0, 0, 0xb4b4b4b4, 4, 0,
                     none},
        OverrideCase{"NIKON", "COOLPIX S6", 8998912, 0, 0, none, 2118, 2832, 0, 0, U, 3, 3971,
                     L::grouped_12bit_load_raw},
        // Fuji, Minolta, Konica, Pentax and the small fixed-size cameras.
        OverrideCase{"FUJIFILM", "FinePix S5500", 0, 2560, 1920, none, 1920, 2560, 0, 0, U, 3,
                     0x3e00, L::unpacked_load_raw},
        OverrideCase{"Minolta", "RD175", 1138688, 0, 0, none, 986, 1534, 0, 0, 0x61616161, 3, 0,
                     L::block_768_load_raw},
        OverrideCase{"MINOLTA", "DiMAGE A1", 0, 2588, 1960, none, 1960, 2588, 0, 0, U, 3, 3979,
                     L::packed_12bit_load_raw},
        OverrideCase{"MINOLTA", "DiMAGE A200", 0, 3280, 2454, none, 2454, 3280, 0, 0, 0x49494949, 3,
                     4095, L::packed_12bit_load_raw},
        OverrideCase{"Minolta", "DiMAGE G500", 0, 0, 0, none, 1956, 2607, 0, 0, 0x61616161, 3, 991,
                     L::unpacked_load_raw},
        OverrideCase{"MINOLTA", "DiMAGE 7Hi", 0, 2568, 1928, none, 1928, 2568, 0, 0, U, 3, 3965,
                     L::unpacked_load_raw},
        OverrideCase{"Konica", "KD-400Z", 0, 0, 0, none, 1712, 2312, 0, 0, U, 3, 991,
                     L::unpacked_load_raw},
        OverrideCase{"Konica", "KD-510Z", 0, 0, 0, none, 1956, 2607, 0, 0, 0x61616161, 3, 991,
                     L::unpacked_load_raw},
        OverrideCase{"PENTAX", "*ist DS", 0, 3040, 2024, none, 2022, 3040, 0, 0, U, 3, 0, none},
        OverrideCase{"PENTAX", "K20D", 0, 4688, 3124, none, 3124, 4688, 0, 0, 0x16161616, 3, 0,
                     none},
        OverrideCase{"PENTAX", "Optio S", 3178560, 0, 0, none, 1540, 2064, 0, 0, U, 3, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"PENTAX", "Optio S", 4841984, 0, 0, none, 1544, 2068, 0, 0, U, 3, 3964,
                     L::packed_12bit_load_raw},
        OverrideCase{"PENTAX", "Optio S4", 6114240, 0, 0, none, 1737, 2324, 0, 0, U, 3, 3962,
                     L::packed_12bit_load_raw},
        OverrideCase{"PENTAX", "Optio 750Z", 10702848, 0, 0, none, 2302, 3072, 0, 0, U, 3, 0,
                     L::grouped_12bit_load_raw},
        OverrideCase{"ST Micro", "STV680 VGA", 311696, 0, 0, none, 484, 644, 0, 0, 0x16161616, 3, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"Kodak", "KAI-0340", 614400, 0, 0, none, 477, 640, 0, 0, U, 3, 0,
                     L::unpacked_load_raw},
        OverrideCase{"Nokia", "N95", 0, 2592, 1968, L::nokia_load_raw, 1966, 2592, 2, 0, U, 3, 0,
                     L::nokia_load_raw},
        OverrideCase{"Foculus", "531C", 3840000, 0, 0, none, 1200, 1600, 0, 0, 0x49494949, 3, 0,
                     L::unpacked_load_raw},
        OverrideCase{"AVT", "F-145C", 1447680, 0, 0, none, 1040, 1392, 0, 0, U, 3, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"AVT", "F-510C", 5067304, 0, 0, none, 1958, 2588, 0, 0, U, 3, 65520,
                     L::eight_bit_load_raw},
        OverrideCase{"AVT", "F-510C", 10134608, 0, 0, none, 1958, 2588, 0, 0, U, 3, 65520,
                     L::unpacked_load_raw},
        OverrideCase{"Sony", "XCD-SX910CR", 1409024, 0, 0, none, 1024, 1375, 0, 0, 0x49494949, 3,
                     1023, L::eight_bit_load_raw},
        OverrideCase{"Sony", "XCD-SX910CR", 2818048, 0, 0, none, 1024, 1375, 0, 0, 0x49494949, 3,
                     1023, L::unpacked_load_raw},
        OverrideCase{"Micron", "2010", 3884928, 0, 0, none, 1207, 1608, 0, 0, 0x16161616, 3, 1023,
                     L::unpacked_load_raw},
        OverrideCase{"Pixelink", "A782", 13248000, 0, 0, none, 3000, 2208, 0, 0, 0x61616161, 3,
                     0xffc0, L::unpacked_load_raw},
        // Medium-format backs, Panasonic and Leica.
        OverrideCase{"Hasselblad", "CFV", 0, 7262, 5456, L::ljpeg_load_raw, 5444, 7248, 4, 7,
                     0x61616161, 3, 0, L::hasselblad_ljpeg_load_raw},
        OverrideCase{"Sinar", "", 12582980, 0, 0, none, 0, 0, 0, 0, U, 3, 0x3fff,
                     L::unpacked_load_raw},
        OverrideCase{"Leaf", "", 0, 2048, 2048, none, 2028, 2022, 10, 16, U, 3, 0x3fff, none},
        OverrideCase{"Leaf", "", 0, 2116, 1556, none, 1496, 2006, 30, 55, 0x49494949, 3, 0x3fff,
                     none},
        OverrideCase{"Leaf", "", 0, 3171, 2133, none, 2085, 3123, 24, 24, 0x16161616, 3, 0x3fff,
                     none},
        OverrideCase{"Panasonic", "DMC-FZ30", 0, 3304, 2465, none, 2465, 3288, 0, 0, U, 3, 63820,
                     L::unpacked_load_raw},
        OverrideCase{"Panasonic", "DMC-FZ8", 0, 3130, 2400, none, 2326, 3096, 13, 4, 0x49494949, 3,
                     63472, L::unpacked_load_raw},
        OverrideCase{"Panasonic", "DMC-FZ50", 0, 3690, 2763, none, 2760, 3672, 15, 3, 0x49494949, 3,
                     63472, L::unpacked_load_raw},
        OverrideCase{"Panasonic", "DMC-FZ50", 0, 3770, 2779, none, 2740, 3672, 0, 17, U, 3, 0xfff0,
                     L::unpacked_load_raw},
        OverrideCase{"Panasonic", "DMC-LX2", 0, 4290, 2401, none, 2400, 4248, 15, 3, 0x49494949, 3,
                     0xfff0, L::unpacked_load_raw},
        OverrideCase{"Panasonic", "DMC-LX1", 0, 3880, 2469, none, 2469, 3858, 0, 6, U, 3, 63472,
                     L::unpacked_load_raw},
        OverrideCase{"LEICA", "DIGILUX 2", 2934 * 1928, 2568, 1928, none, 1928, 2568, 0, 0, U, 3,
                     0xfff0, L::panasonic_block_load_raw},
        // Olympus, Contax, Sony, Kodak, Logitech, Apple, Rollei, Creative, Casio.
        OverrideCase{"OLYMPUS", "C770UZ", 5939200, 0, 0, none, 1718, 2304, 0, 0, 0x16161616, 3, 0,
                     L::grouped_12bit_load_raw},
        OverrideCase{"OLYMPUS", "E-500", 0, 3280, 2457, L::unpacked_load_raw, 2458, 3260, 0, 0, 0,
                     3, 0xfc30, L::unpacked_load_raw},
        OverrideCase{"OLYMPUS", "E-410", 0, 3720, 2800, none, 2800, 3720, 0, 0, 0, 3, 3946,
                     L::adaptive_12bit_load_raw},
        OverrideCase{"Contax", "N Digital", 0, 0, 0, none, 2047, 3072, 0, 0, 0x61616161, 3, 3870,
                     L::packed_12bit_load_raw},
        OverrideCase{"SONY", "DSC-F828", 0, 3288, 2472, none, 2472, 3288, 0, 5, 0x9c9c9c9c, 4, 0,
                     L::sony_load_raw},
        OverrideCase{"SONY", "DSC-R1", 0, 3984, 2608, none, 2608, 3925, 0, 0, U, 3, 0, none},
        OverrideCase{"SONY", "DSLR-A100", 0, 3880, 2608, none, 2607, 3880, 0, 0, U, 3, 4075,
                     L::sony_column_load_raw},
        OverrideCase{"SONY", "DSLR-A350", 0, 4592, 3056, none, 3060, 4592, 0, 0, U, 3, 8190,
                     L::sony_column_load_raw},
        OverrideCase{"KODAK", "P850 ZOOM", 0, 2608, 1952, none, 1952, 2608, 0, 0, U, 3, 3964, none},
        OverrideCase{"Kodak", "C330", 4159302, 0, 0, none, 1744, 2336, 33, 1, U, 3, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"Kodak", "DC20", 62464, 0, 0, none, 242, 249, 0, 0, 0x8d8d8d8d, 4, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"KODAK", "DCS460A", 0, 3060, 2036, none, 2036, 3056, 0, 2, 0, 1, 0, none},
        OverrideCase{"KODAK", "DCS620C", 0, 1748, 1148, none, 1148, 1748, 0, 0, 0x61616161, 3, 0,
                     none},
        OverrideCase{"Kodak", "DC120 ZOOM", 0, 0, 0, none, 976, 848, 0, 0, 0x61616161, 3, 0,
                     L::rotated_8bit_load_raw},
        OverrideCase{"Kodak", "DCS200", 1652736, 0, 0, none, 1024, 1536, 0, 0, 0x61616161, 3, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"Logitech", "Fotoman Pixtura", 0, 0, 0, none, 512, 768, 0, 0, 0x61616161, 3, 0,
                     L::radc_band_load_raw},
        OverrideCase{"Apple", "QuickTake 100", 0, 0, 0, none, 480, 640, 0, 0, 0x61616161, 3, 0,
                     L::quicktake_load_raw},
        OverrideCase{"Rollei", "d530flex", 0, 1316, 1032, none, 1030, 1300, 1, 6, 0x16161616, 3, 0,
                     L::split_10bit_load_raw},
        OverrideCase{"Rollei", "d530flex", 0, 1316, 1032, L::unpacked_load_raw, 1032, 1316, 0, 0, U,
                     3, 0, L::unpacked_load_raw},
        OverrideCase{"Creative", "PC-CAM 600", 787456, 0, 0, none, 768, 1024, 0, 0, 0x49494949, 3,
                     0, L::eight_bit_load_raw},
        OverrideCase{"CASIO", "QV-3*00EX", 3217760, 0, 0, none, 1546, 2070, 0, 0, U, 3, 0,
                     L::eight_bit_load_raw},
        OverrideCase{"CASIO", "QV-5700", 6218368, 0, 0, none, 1924, 2576, 0, 0, U, 3, 0,
                     L::packed_10bit_be_load_raw},
        OverrideCase{"CASIO", "EX-P600", 9313536, 0, 0, none, 2142, 2844, 0, 0, U, 3, 3967,
                     L::packed_12bit_load_raw},
        // No row: the state is left alone.
        OverrideCase{"Maker", "Unlisted", 1234, 640, 480, none, 480, 640, 0, 0, U, 3, 0, none}));

// Settings the case table does not show: multipliers, byte order, offsets, names.
TEST(OverrideChain, FixedMultipliersKeepTheOthers) {
    // Size-matched row with no raw width given; the row itself supplies the widths.
    prepare("NIKON", "E900", 1581060, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1.2085f);
    EXPECT_FLOAT_EQ(state.preset_multipliers[1], 1.0943f);
    // Preset multipliers 0, 1 and 3 are written by the row; entry 2 keeps the 1 from prepare().
    EXPECT_FLOAT_EQ(state.preset_multipliers[2], 1);  // not set by the row
    EXPECT_FLOAT_EQ(state.preset_multipliers[3], 1.1103f);
    // The stored raw width, 1632, is wider than the 1287 visible width the table expects, so the
    // row sets both.
    EXPECT_EQ(state.raw_width, 1632);

    prepare("PENTAX", "Optio S", 3178560, 0, 0);
    // Camera balance is set before the chain so the test can check that the row scales it rather
    // than replacing it.
    state.camera_multipliers[0] = 2, state.camera_multipliers[2] = 3;
    pelraw::apply_model_overrides(state);
    // 2 becomes 8 and 3 becomes 12, both multiplied by 4.
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 8);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 12);
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1.391f);
    EXPECT_FLOAT_EQ(state.preset_multipliers[2], 1.188f);
}

TEST(OverrideChain, NikonD1RescalesCameraBalance) {
    prepare("NIKON", "D1", 0, 2012, 1324);
    // Two different starting values, 527 and 317, both end at 256; the test pins only this pair of
    // inputs.
    state.camera_multipliers[0] = 527, state.camera_multipliers[2] = 317;
    pelraw::apply_model_overrides(state);
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 256);
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 256);
}

TEST(OverrideChain, ByteOrderAndDataOffsetRows) {
    struct Case {
        const char *make, *model;
        // Data offset before the chain. A non-zero value shows whether a row adds to it or
        // overwrites it: KD-510Z and DiMAGE G400 turn 100 into 114.
        uint32_t offset_in;
        // Expected order after the chain; since the loop clears the order first, 0 means the row
        // never wrote one.
        uint16_t order;  // 0: left alone
        uint32_t offset;
    } cases[] = {
        {"Konica", "KD-400Z", 0, pelraw::kBigEndian, 0},
        {"Konica", "KD-510Z", 100, pelraw::kBigEndian, 114},
        {"Minolta", "DiMAGE G400", 100, pelraw::kBigEndian, 114},
        {"Kodak", "KAI-0340", 0, pelraw::kLittleEndian, 3840},
        {"Micron", "2010", 0, pelraw::kLittleEndian, 3212},
        {"SONY", "DSC-F828", 0, 0, 862144},
        {"SONY", "DSC-R1", 0, pelraw::kBigEndian, 0},
        {"Kodak", "DC25", 0, 0, 15424 + 257},
        {"Kodak", "DCS200", 0, 0, 79872},
        {"Creative", "PC-CAM 600", 0, 0, 1024},
    };
    for (const Case& c : cases) {
        // 3984 is the raw width of the DSC-R1 table case, passed to every case here so that row
        // matches as well.
        prepare(c.make, c.model, 0, 3984, 0);
        // Cleared after prepare(), which sets little-endian, so the expected order can only come
        // from a row.
        state.input.order = 0;
        state.data_offset = c.offset_in;
        pelraw::apply_model_overrides(state);
        EXPECT_EQ(state.input.order, c.order) << c.model;
        EXPECT_EQ(state.data_offset, c.offset) << c.model;
    }
}

TEST(OverrideChain, PowerShotA530KeepsNoCameraColours) {
    // At the A530 size the row clears keep_camera_colours.
    prepare("Canon", "PowerShot A530", 6653280, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.keep_camera_colours, 0);
    // A different PowerShot size keeps the 1 from prepare().
    prepare("Canon", "PowerShot A620", 9219600, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.keep_camera_colours, 1);
}

TEST(OverrideChain, ModelsAreRenamed) {
    struct Case {
        const char *make, *model;
        // Written into head[5] before the chain; for QuickTake 150 the value 5 alone changes the
        // name to QuickTake 200.
        uint8_t head5;
        const char* renamed;
    } cases[] = {
        {"Apple", "QuickTake 150", 0, "QuickTake 150"},
        {"Apple", "QuickTake 150", 5, "QuickTake 200"},
        {"Kodak", "40", 0, "DC40"},
        {"Kodak", "Digital DC50", 0, "DC50"},
        {"KODAK", "DC25 extra", 0, "DC25"},
        {"FUJIFILM", "FinePixS2Pro", 0, "FinePix S2Pro"},
        {"Leaf", "", 0, "DCB2"},
    };
    for (const Case& c : cases) {
        // 2048 x 2048 is the geometry under which the Leaf case is renamed DCB2; the other cases
        // go by make and model.
        prepare(c.make, c.model, 0, 2048, 2048);
        state.head[5] = c.head5;
        pelraw::apply_model_overrides(state);
        EXPECT_STREQ(state.camera_model, c.renamed) << c.model;
    }
    // Only the head byte differs from the first QuickTake case, yet the data offset is also set,
    // to 733.
    prepare("Apple", "QuickTake 150", 0, 0, 0);
    state.head[5] = 5;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.data_offset, 733u);
}

TEST(OverrideChain, KodakDc20ResolutionFollowsFileSize) {
    // 124928 is twice the 62464 of the DC20 table case; at this size the widths, offset and pixel
    // aspect differ from that case.
    prepare("Kodak", "DC20", 124928, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.raw_width, 512);
    EXPECT_EQ(state.image_width, 501);
    EXPECT_EQ(state.data_offset, 513u);
    // The ratio is checked as the exact expression, 242 x 493 over 501 x 373, so any change in the
    // terms shows up.
    EXPECT_DOUBLE_EQ(state.pixel_aspect_ratio, 242.0 * 493 / (501.0 * 373));
    EXPECT_FLOAT_EQ(state.preset_multipliers[3], 1.036f);
}

TEST(OverrideChain, FujiDiagonalLayout) {
    // A one-frame file: the visible size follows the rotated sensor's diagonal.
    prepare("FUJIFILM", "FinePix S5600", 0, 2304, 1444);
    // A visible size four rows shorter than the raw height; the top margin of 2 that follows
    // equals (1444 - 1440) / 2.
    state.image_width = 2304, state.image_height = 1440;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.top_margin, 2);
    EXPECT_EQ(state.left_margin, 0);
    // 1152 is half of the 2304 visible width; the new width is that plus the 1440 visible height,
    // 2592, and the height is one less, 2591.
    EXPECT_EQ(state.rotated_sensor_width, 1152);
    EXPECT_EQ(state.image_width, 1152 + 1440);
    EXPECT_EQ(state.raw_height, 1440);
    EXPECT_EQ(state.image_height, 1152 + 1440 - 1);
    EXPECT_EQ(state.cfa_pattern, 0x49494949u);
    EXPECT_EQ(state.white_level, 0x3e00u);
    EXPECT_EQ(state.load_routine, Loader::fuji_load_raw);

    // Second frame of a two-frame file in the alternative layout.
    prepare("FUJIFILM", "FinePix S5Pro", 0, 1444, 2880);
    state.image_width = 1440, state.image_height = 2880;
    // Picks the second of two frames in the alternative layout.
    state.raw_image_count = 2, state.selected_image = 1, state.fuji_layout = 1;
    state.data_offset = 1000;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.white_level, 0x2f00u);
    // 2888 is twice the 1444 raw width, and the data offset moves forward by exactly that, from
    // 1000 to 3888.
    EXPECT_EQ(state.raw_width, 2888);
    EXPECT_EQ(state.data_offset, 1000u + 2888);
    EXPECT_EQ(state.rotated_sensor_width, 1440);
    EXPECT_EQ(state.image_width, 1440 + 1440);

    // The model is written without a space; the rename test shows this same name becomes "FinePix
    // S2Pro".
    prepare("FUJIFILM", "FinePixS2Pro", 0, 2944, 2176);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.orientation, 6);
    // Margins centre a 2880 x 2144 area: (2176 - 2144) / 2 = 16 rows and (2944 - 2880) / 2 = 32
    // columns.
    EXPECT_EQ(state.top_margin, (2176 - 2144) / 2);
    EXPECT_EQ(state.left_margin, (2944 - 2880) / 2);
    EXPECT_EQ(state.rotated_sensor_width, 1440);
    // Unlike the two cases above, no white level is set here.
    EXPECT_EQ(state.white_level, 0u);
}

TEST(OverrideChain, OlympusTakesExifPatternAndScalesBlack) {
    prepare("OLYMPUS", "E-3", 0, 4080, 3048);
    // The pattern taken from EXIF; the row copies it into cfa_pattern.
    state.exif_cfa = 0x16161616;
    state.black_level = 1024;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.cfa_pattern, 0x16161616u);
    // 1024 becomes 64, divided by 16; for the E-20 below, 10 becomes 40, multiplied by 4, so the
    // scale depends on the row.
    EXPECT_EQ(state.black_level, 64u);

    prepare("OLYMPUS", "E-20,E-20N,E-20P", 0, 2576, 1925);
    state.black_level = 10;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.black_level, 40u);
    // One row taller than the 1925 given.
    EXPECT_EQ(state.image_height, 1926);
    EXPECT_EQ(state.white_level, 0xffc0u);

    // The file is 5000 bytes longer than 10721280; the thumbnail is placed at that point and given
    // the remaining length. A 1000-byte SP550UZ later gets length 0.
    prepare("OLYMPUS", "SP550UZ", 10721280 + 5000, 3136, 2352);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.thumb_offset, 10721280u);
    EXPECT_EQ(state.thumb_length, 5000u);
    EXPECT_EQ(state.thumb_width, 640);
    EXPECT_EQ(state.thumb_height, 480);
}

TEST(OverrideChain, LeafMultiShotBacks) {
    // Landscape Cantare: a mosaic with camera balance, one frame per sample.
    prepare("Leaf", "", 0, 3080, 2124);
    // Three samples: the row makes three raw images, one per sample.
    state.tiff_samples = 3;
    state.camera_multipliers[0] = 1.5f;
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "Cantare");
    // Cropped from 3080 x 2124 to 3072 x 2048.
    EXPECT_EQ(state.image_height, 2048);
    EXPECT_EQ(state.image_width, 3072);
    EXPECT_EQ(state.cfa_pattern, 0x61616161u);
    EXPECT_EQ(state.raw_image_count, 3u);
    EXPECT_EQ(state.load_routine, Loader::leaf_hdr_load_raw);

    // CatchLight: the 16x16 pattern table.
    prepare("Leaf", "", 0, 2048, 2048);
    // One sample with a short tile length; the table's 2048 x 2048 Leaf case, which keeps the long
    // tile length, gets DCB2 geometry instead.
    state.tiff_samples = 1;
    state.tile_length = 100;
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "CatchLight");
    // A pattern value of 1 together with the colour letters below.
    EXPECT_EQ(state.cfa_pattern, 1u);
    EXPECT_STREQ(state.colour_letters, "RBTG");
    EXPECT_EQ(state.load_routine, Loader::leaf_hdr_load_raw);
}

TEST(OverrideChain, PanasonicMarksZeroSitesAndStoresNegativeMargins) {
    // Same raw width as the first FZ50 table case but a taller raw height; the bad-site flag and
    // left margin are checked here.
    prepare("Panasonic", "DMC-FZ50", 0, 3690, 2800);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.zero_sites_bad, 1);
    EXPECT_EQ(state.left_margin, 3);  // -14 + 17

    prepare("Panasonic", "DMC-L1", 0, 3177, 2500);
    pelraw::apply_model_overrides(state);
    // Ten columns narrower than the 3177 raw width.
    EXPECT_EQ(state.image_width, 3167);
    EXPECT_EQ(state.white_level, 63484u);
    EXPECT_EQ(state.zero_sites_bad, 1);

    // An LX2 of this width leaves the flag at its reset value, so the flag comes only from some
    // Panasonic rows.
    prepare("Panasonic", "DMC-LX2", 0, 4330, 2500);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.zero_sites_bad, 0);
}

TEST(OverrideChain, SonyA200UsesTheExtraRows) {
    // Raw height 2600 grows to 2608 and the visible height follows.
    prepare("SONY", "DSLR-A200", 0, 3880, 2600);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.raw_height, 2608);
    EXPECT_EQ(state.image_height, 2608);
}

TEST(OverrideChain, HeaderlessC330IsLinear) {
    // 1779 x 2338 = 4159302, the same size as the C330 table case, which expects a 33-row top
    // margin; this test checks the same row's data offset and gamma flag.
    prepare("Kodak", "C330", 1779 * 2338, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.data_offset, 0u);
    EXPECT_EQ(state.apply_gamma, 0);
}

TEST(OverrideChain, KodakDcs200Thumbnail) {
    // The same size as the DCS200 table case; this test checks the thumbnail fields and black
    // level the table does not show.
    prepare("Kodak", "DCS200", 1652736, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.thumb_offset, 6144u);
    EXPECT_EQ(state.thumb_width, 192);
    EXPECT_EQ(state.thumb_height, 128);
    EXPECT_EQ(state.thumb_misc, 360);
    EXPECT_EQ(state.thumb_write_routine, pelraw::Writer::layer_thumb);
    EXPECT_EQ(state.black_level, 17u);
}

// --- Content probes, on files written here.

class ProbeTest : public testing::Test {
protected:
    // Writes the bytes to a new file in the temporary directory and opens it for reading. A failed
    // ASSERT_NE returns from this helper only, so the test keeps running with no stream set.
    void open_file(const Bytes& bytes) {
        path_ = dir_.file("probe.raw");
        write_file(path_, bytes);
        file_ = std::fopen(path_.c_str(), "rb");
        ASSERT_NE(file_, nullptr);
        state.input.stream = file_;
        // Tests that need the chain to see a larger file overwrite this after the call.
        state.input.size = static_cast<int64_t>(bytes.size());
    }
    // Clears the shared stream along with the handle, so the global state never keeps a closed
    // FILE*; the null check makes a second call harmless, which TearDown depends on.
    void close_file() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        state.input.stream = nullptr;
    }
    // Closes the file even when a fatal assertion ended the test early.
    void TearDown() override { close_file(); }
    // Owns the directory the probe file is written into.
    TempDir dir_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Fills the file with 0x11; with the pattern, the last 2000 bytes cycle through four values, 500
// of each.
Bytes e995_tail(size_t size, bool with_pattern) {
    Bytes bytes(size, 0x11);
    if (!with_pattern) return bytes;
    const uint8_t values[] = {0x00, 0x55, 0xaa, 0xff};
    for (size_t i = 0; i < 2000; i++) bytes[size - 2000 + i] = values[i % 4];
    return bytes;
}

TEST_F(ProbeTest, E995PatternNamesTheCameraAndKeepsItsPattern) {
    prepare("NIKON", "E990", 0, 0, 0);
    // open_file also sets the input size to 4771840, the size the E990 row matches on.
    open_file(e995_tail(4771840, true));
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "E995");
    EXPECT_EQ(state.cfa_pattern, 0xe1e1e1e1u);
    // The E995 outcome keeps the preset from prepare(); the next test shows the plain E990 outcome
    // sets 1.196.
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1);
    EXPECT_EQ(state.keep_camera_colours, 1);  // its colour table row applies later
}

TEST_F(ProbeTest, OtherFilesOfTheE990SizeGetTheFixedColours) {
    prepare("NIKON", "E990", 0, 0, 0);
    Bytes bytes = e995_tail(4771840, true);
    // Resets the last 1300 bytes to 0x11, leaving 700 patterned bytes, 175 of each value.
    for (size_t i = 0; i < 1300; i++) bytes[bytes.size() - 1 - i] = 0x11;  // too few of each
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "E990");
    EXPECT_EQ(state.cfa_pattern, 0xb4b4b4b4u);
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1.196f);
    EXPECT_FLOAT_EQ(state.preset_multipliers[2], 1.018f);
    EXPECT_EQ(state.keep_camera_colours, 0);  // the fixed four-colour matrix
    EXPECT_FLOAT_EQ(state.camera_to_rgb[0][3], 2.58432f);
}

TEST_F(ProbeTest, E2100GroupsTellItFromTheE2500) {
    // 1024 groups of 12 bytes, plus 100 spare bytes after them.
    Bytes groups(12 * 1024 + 100, 0);
    for (size_t g = 0; g < 1024; g++)
        for (int i : {1, 6, 8, 11}) groups[g * 12 + i] = 0x03;
    for (size_t g = 0; g < 1024; g++)
        for (int i : {2, 4, 7, 9}) groups[g * 12 + i] = 0x30;
    prepare("NIKON", "E2100", 0, 0, 0);
    open_file(groups);
    EXPECT_TRUE(pelraw::is_nikon_e2100(state));
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "E2100");
    EXPECT_EQ(state.image_height, 1206);

    // Changing only byte 11 of group 1023 flips the answer, so the probe reaches the last group.
    groups[1023 * 12 + 11] = 0x01;  // the last group breaks the rule
    // open_file() overwrites the handle without closing it, so the old file is closed first;
    // prepare() then clears the rename the first run made.
    close_file();
    prepare("NIKON", "E2100", 0, 0, 0);
    open_file(groups);
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "E2500");
    EXPECT_EQ(state.image_height, 1204);
    EXPECT_EQ(state.color_count, 4);
    EXPECT_EQ(state.cfa_pattern, 0x4b4b4b4bu);
}

TEST_F(ProbeTest, E3700SizeModeNamesFourCameras) {
    struct Case {
        uint8_t b8, b20;
        const char *make, *model;
        uint32_t cfa;
    } cases[] = {
        {0x00, 0x00, "PENTAX", "Optio 33WR", 0x16161616},
        {0xfc, 0x03, "NIKON", "E3200", 0x49494949},
        {0x03, 0x02, "NIKON", "E3700", kUnknownCfa},
        {0x07, 0xf3, "OLYMPUS", "C740UZ", kUnknownCfa},
        {0x01, 0x01, "NIKON", "E3700", kUnknownCfa},  // unknown mode: the name stays
    };
    for (const Case& c : cases) {
        Bytes bytes(4096, 0);
        // Only the first 4096 bytes exist; the stated size below makes the E3700 size row match
        // anyway.
        bytes[3072 + 8] = c.b8;
        bytes[3072 + 20] = c.b20;
        prepare("NIKON", "E3700", 0, 0, 0);
        open_file(bytes);
        state.input.size = 4775936;
        pelraw::apply_model_overrides(state);
        EXPECT_STREQ(state.camera_make, c.make);
        EXPECT_STREQ(state.camera_model, c.model);
        EXPECT_EQ(state.cfa_pattern, c.cfa) << c.model;
        // Closed before the next case opens its own file.
        close_file();
    }
    // All-zero mode bytes name the Optio 33WR, as in the first case; this run checks the
    // orientation and preset the row sets.
    prepare("NIKON", "E3700", 0, 0, 0);
    open_file(Bytes(4096, 0));
    state.input.size = 4775936;
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.orientation, 1);
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1.331f);
}

TEST_F(ProbeTest, Z2IsToldByItsLastBytes) {
    Bytes bytes(5869568, 0);
    // 5869568 is the E4300 table size. A 1 in the 424th byte from the end makes the probe see a
    // DiMAGE Z2.
    bytes[bytes.size() - 424] = 1;
    prepare("NIKON", "E4300", 0, 0, 0);
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_make, "Minolta");
    EXPECT_STREQ(state.camera_model, "DiMAGE Z2");
    EXPECT_EQ(state.load_routine, Loader::grouped_12bit_load_raw);
    close_file();

    bytes[bytes.size() - 424] = 0;
    // The byte one place further from the end is not part of what the probe reads, so the NIKON
    // name and the absent loader of the E4300 table case remain.
    bytes[bytes.size() - 425] = 1;  // just before the probed tail
    prepare("NIKON", "E4300", 0, 0, 0);
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_make, "NIKON");
    EXPECT_EQ(state.load_routine, Loader::none);
}

TEST_F(ProbeTest, A610FilesOfTheS2IsAreRenamed) {
    // Room for 100 positions, 3340 bytes apart, starting at offset 3284.
    Bytes bytes(3284 + 3340 * 100, 0);
    prepare("Canon", "PowerShot A610", 0, 0, 0);
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "PowerShot A610");
    close_file();

    // A 16 at the hundredth position alone is enough to rename the file.
    bytes[3284 + 3340 * 99] = 16;  // only the last probed byte
    prepare("Canon", "PowerShot A610", 0, 0, 0);
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_STREQ(state.camera_model, "PowerShot S2 IS");
    EXPECT_EQ(state.image_width, 2616);
}

TEST_F(ProbeTest, D100PaddingSelectsTheUncompressedLayout) {
    Bytes bytes(1000, 0x5a);
    // Sixteen zero bytes at every 16th offset from 115 to 355 in a file of 0x5a, with data
    // starting at 100.
    for (size_t i = 100 + 15; i < 100 + 256; i += 16) bytes[i] = 0;
    prepare("NIKON", "D100", 0, 3034, 2024);
    // The D100 row probes only under this compression value and data offset, both set after
    // prepare() clears them.
    state.tiff_compression = 34713;
    state.data_offset = 100;
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.load_routine, Loader::bitstream_12bit_load_raw);
    // The layout adds three columns to the visible width and six to the raw width.
    EXPECT_EQ(state.image_width, 3037);
    EXPECT_EQ(state.raw_width, 3040);
    close_file();

    // A non-zero value in the last of the sixteen bytes is enough to keep the compressed layout,
    // so the probe checks all sixteen.
    bytes[100 + 255] = 1;
    prepare("NIKON", "D100", 0, 3034, 2024);
    state.tiff_compression = 34713;
    state.data_offset = 100;
    open_file(bytes);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.load_routine, Loader::none);
    EXPECT_EQ(state.image_width, 3034);
}

// Bad input: probes past the end of short files and rows on odd texts finish quietly.
TEST_F(ProbeTest, ShortFilesAndOddTextsFinishQuietly) {
    // Each name is run at every size in sizes, including size-matched cameras whose probes seek
    // well past the 20-byte file.
    const char* models[][2] = {
        {"NIKON", "E990"},           {"NIKON", "E3700"},
        {"NIKON", "E4300"},          {"NIKON", "E2100"},
        {"Canon", "PowerShot A610"}, {"NIKON", "D100"},
        {"FUJIFILM", "FinePix"},     {"FUJIFILM", ""},
        {"MINOLTA", "DYNAX"},        {"MINOLTA", "M"},
        {"Panasonic", "X"},          {"Kodak", "C330"},
        {"OLYMPUS", "SP550UZ"},      {"Sinar", ""},
        {"RoverShot", "3320AF"},
    };
    const int64_t sizes[] = {4771840, 4775936, 5869568, 0};
    for (const auto& name : models)
        for (int64_t size : sizes) {
            prepare(name[0], name[1], 0, 0, 0);
            state.tiff_compression = 34713;
            open_file(Bytes(20, 0x42));
            // The stated size is larger than the 20-byte file, so any probe that seeks by it reads
            // past the end.
            state.input.size = size;  // the stated size is larger than the file
            pelraw::apply_model_overrides(state);
            // The model must still end inside its buffer after any rename.
            EXPECT_LT(std::strlen(state.camera_model), sizeof state.camera_model);
            close_file();
        }
    // No file is open here; the row must cope with a stated size too small to hold the thumbnail.
    prepare("OLYMPUS", "SP550UZ", 1000, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.thumb_length, 0u);
    prepare("Kodak", "C330", 1000, 0, 0);
    pelraw::apply_model_overrides(state);
    EXPECT_EQ(state.data_offset, 0u);
}

// Every row of the chain on extreme geometry and a file far shorter than it claims.
TEST_F(ProbeTest, EveryRowFinishesOnExtremeGeometry) {
    using pelraw::MatchKind;
    // One span per group; each Override pairs a match rule with the changes it applies.
    const std::span<const pelraw::Override> groups[] = {
        pelraw::canon_overrides(), pelraw::nikon_overrides(), pelraw::compact_overrides(),
        pelraw::back_and_panasonic_overrides(), pelraw::other_overrides()};
    int rows = 0;
    for (auto group : groups)
        for (const pelraw::Override& row : group)
            for (int extreme : {0, 1, 65535}) {
                const pelraw::Match& m = row.when;
                // Rows matched by make get their text as the make and an empty model; all others
                // get it as the model under a placeholder make.
                bool by_make = m.kind == MatchKind::make_is ||
                               m.kind == MatchKind::make_is_any_case ||
                               m.kind == MatchKind::make_without_loader ||
                               m.kind == MatchKind::make_and_raw_width;
                const char* text = m.text ? m.text : "";
                prepare(by_make ? text : "Maker", by_make ? "" : text, m.number, extreme, extreme);
                // Set after prepare(), which stores the extreme value as the raw width.
                if (m.kind == MatchKind::make_and_raw_width) state.raw_width = m.number;
                // The largest uint32 value, so any row that adds to or seeks from the data offset
                // starts from its limit.
                state.data_offset = 0xFFFFFFFF;
                state.tiff_samples = extreme;
                // 0, 1 and 65535 give layouts 0, 1 and 1.
                state.fuji_layout = static_cast<uint16_t>(extreme & 1);
                state.raw_image_count = 2;
                state.selected_image = 1;
                open_file(Bytes(20, 0xA5));
                // The row's own number where it gives one, so size rules match; otherwise the
                // extreme. Either way the file holds only 20 bytes.
                state.input.size = m.number ? m.number : extreme;
                // Fails the test if the prepared state does not select this row, so every row
                // really runs instead of falling through to no match.
                ASSERT_TRUE(pelraw::override_matches(state, m)) << text;
                pelraw::apply_model_overrides(state);
                EXPECT_LT(std::strlen(state.camera_model), sizeof state.camera_model);
                close_file();
                rows++;
            }
    // Each row runs three times, so more than 300 runs means more than 100 rows.
    EXPECT_GT(rows, 3 * 100);  // every group took part
}

// --- End to end: files of a listed camera's size, identified by the engine with "-i -v".

struct ReportCase {
    const char* name;
    // Length of the zero-filled file before fill runs.
    size_t size;
    void (*fill)(Bytes& bytes);
    // Each must appear as a whole line of the output.
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c) { return out << c.name; }

void leave_zero(Bytes&) {}

// The same tail as e995_tail, but on a zero background instead of 0x11.
void e995_pattern(Bytes& bytes) {
    const uint8_t values[] = {0x00, 0x55, 0xaa, 0xff};
    for (size_t i = 0; i < 2000; i++) bytes[bytes.size() - 2000 + i] = values[i % 4];
}

// A different byte pair from the C740UZ case in the probe test; both are expected to name that
// camera.
void c740uz_mode(Bytes& bytes) {
    bytes[3072 + 8] = 0x03;
    bytes[3072 + 20] = 0x03;
}

// Slowly rising big-endian samples where the byte order is guessed.
void big_endian_samples(Bytes& bytes) {
    // 65536 samples starting at 0x300000, high byte first, cycling from 0x0100 to 0x01ff every 256
    // samples; they end at 0x320000, inside the 6291456-byte file.
    for (size_t i = 0; i < 65536; i++) {
        uint16_t value = static_cast<uint16_t>(0x0100 + (i & 0xff));
        bytes[0x300000 + 2 * i] = static_cast<uint8_t>(value >> 8);
        bytes[0x300000 + 2 * i + 1] = static_cast<uint8_t>(value);
    }
}

class OverrideReport : public testing::TestWithParam<ReportCase> {
protected:
    // Each run starts from a reset engine, so no earlier run's state reaches the output.
    void SetUp() override { reset_engine(); }
};

TEST_P(OverrideReport, PrintsMakeModelSizesPatternAndMultipliers) {
    const ReportCase& c = GetParam();
    TempDir dir;
    Bytes bytes(c.size, 0);
    c.fill(bytes);
    std::string path = dir.file("camera.raw");
    write_file(path, bytes);
    // Runs the engine as a command line on the written file with the -i and -v options, capturing
    // its output.
    EngineRun run = run_engine({"pelraw", "-i", "-v", path});
    for (const std::string& line : c.lines)
        EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.out;
}

// Test names come from each case's name field, so names must be unique and contain only letters,
// digits and underscores, as in ex_p600.
INSTANTIATE_TEST_SUITE_P(
    BySize, OverrideReport,
    testing::Values(
        ReportCase{
            "a530",
            6653280,
            leave_zero,
            {"Camera: Canon PowerShot A530", "Full size: 2672 x 1992", "Image size:  2620 x 1984",
             "Raw colors: 3", "Daylight multipliers: 1.000000 1.000000 1.000000"}},
        ReportCase{"e990",
                   4771840,
                   leave_zero,
                   {"Camera: NIKON E990", "Image size:  2064 x 1540", "Raw colors: 4",
                    "Filter pattern: GMYCGMYCGMYCGMYC",
                    "Daylight multipliers: 1.196000 1.246000 1.018000 0.000000"}},
        ReportCase{"e995",
                   4771840,
                   e995_pattern,
                   {"Camera: NIKON E995", "Image size:  2064 x 1540", "Raw colors: 4"}},
        ReportCase{"c740uz",
                   4775936,
                   c740uz_mode,
                   {"Camera: OLYMPUS C740UZ", "Image size:  2064 x 1542",
                    "Daylight multipliers: 1.818000 1.000000 1.618000"}},
        ReportCase{"isg",
                   6291456,
                   big_endian_samples,
                   {"Camera: ISG 2020x1520", "Image size:  2020 x 1520"}},
        ReportCase{"rovershot",
                   6291456,
                   leave_zero,
                   {"Camera: RoverShot 3320AF", "Image size:  2048 x 1536",
                    "Daylight multipliers: 1.717000 1.000000 1.138000"}},
        ReportCase{"ex_p600",
                   9313536,
                   leave_zero,
                   {"Camera: CASIO EX-P600", "Full size: 4288 x 2142", "Image size:  2844 x 2142",
                    "Daylight multipliers: 1.797000 1.000000 1.219000"}},
        ReportCase{
            "optio_s", 3178560, leave_zero, {"Camera: PENTAX Optio S", "Image size:  2064 x 1540"}},
        ReportCase{"dc20",
                   62464,
                   leave_zero,
                   {"Camera: Kodak DC20", "Image size:   249 x 242", "Raw colors: 4",
                    "Daylight multipliers: 1.000000 1.179000 1.209000 1.036000"}}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
