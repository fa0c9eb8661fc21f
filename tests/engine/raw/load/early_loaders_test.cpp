// PowerShot 600, QuickTake 100, Hasselblad and SMaL loaders: encoded round trips where the
// format allows, hand-worked values where it is one-way, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/raw/registry/registry.h"
#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/early_files.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

void geometry(int raw_width, int raw_height, int width, int height, uint32_t pattern) {
    state.raw_width = static_cast<uint16_t>(raw_width);
    state.raw_height = static_cast<uint16_t>(raw_height);
    state.image_width = state.buffer_width = static_cast<uint16_t>(width);
    state.image_height = state.buffer_height = static_cast<uint16_t>(height);
    state.cfa_pattern = pattern;
    state.input.order = pelraw::kLittleEndian;
    state.raw_image_count = 1;
}

// Runs `loader` on `bytes` as the entry would (fresh buffer, input at data_offset); returns
// what it reported.
std::string run_loader(Loader loader, const Bytes& bytes) {
    EngineInput input(bytes);
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(pelraw::buffer_pixel_count(state));
    testing::internal::CaptureStderr();
    pelraw::seek_input(state, state.data_offset);
    pelraw::load_function(loader)(state);
    return testing::internal::GetCapturedStderr();
}

unsigned site(int row, int col) { return pelraw::mosaic_sample(state, row, col); }

Bytes pseudo_random(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    return bytes;
}

class EarlyLoaders : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

// --- PowerShot 600

constexpr uint32_t kPowerShotPattern = 0xe1e4e1e4;

// Rows interlace (0, 2, 4, 1, 3), the masked columns give the black (their mean less 4) and
// every site gets its gain by (row & 3, col & 1).
TEST_F(EarlyLoaders, PowerShot600UnpacksBlackensAndGains) {
    for (int height : {5, 4}) {
        SCOPED_TRACE(height);
        reset_engine();
        geometry(16, height, 8, height, kPowerShotPattern);
        auto wanted = [](int row, int col) {
            return static_cast<uint16_t>(col >= 8 ? 104 : 150 + 97 * row + 13 * col);
        };
        Bytes data;
        int destination = 0;
        for (int i = 0; i < height; i++) {
            uint16_t samples[16];
            for (int col = 0; col < 16; col++) samples[col] = wanted(destination, col);
            for (int g = 0; g < 2; g++) {
                uint8_t group[10];
                pack_powershot600_group(&samples[8 * g], group);
                data.insert(data.end(), group, group + 10);
            }
            destination += 2;
            if (destination >= height) destination = 1;
        }
        EXPECT_EQ(run_loader(Loader::powershot600_load_raw, data), "");
        const int gain[4][2] = {{1141, 1145}, {1128, 1109}, {1178, 1149}, {1128, 1109}};
        for (int row = 0; row < height; row++)
            for (int col = 0; col < 8; col++)
                ASSERT_EQ(site(row, col), (wanted(row, col) - 100u) * gain[row & 3][col & 1] >> 9)
                    << row << "," << col;
        EXPECT_EQ(state.black_level, 0u);
        EXPECT_EQ(state.white_level, (1023u - 100) * 1109 >> 9);
        EXPECT_EQ(state.keep_camera_colours, 0);
    }
}

// 1311 lies between the rows for 1119 and 1399: frac 192 / 280 of the way.
TEST_F(EarlyLoaders, PowerShot600FixedBalanceInterpolates) {
    pelraw::powershot600_fixed_balance(state, 1311);
    const double want[4] = {396 + 192.0 * 89 / 280, 348 + 192.0 * 83 / 280, 448 + 192.0 * 60 / 280,
                            537 + 192.0 * 151 / 280};
    for (int c = 0; c < 4; c++) EXPECT_NEAR(1 / state.preset_multipliers[c], want[c], 1e-3) << c;
    pelraw::powershot600_fixed_balance(state, 500);
    EXPECT_NEAR(1 / state.preset_multipliers[0], 358, 1e-3);
    pelraw::powershot600_fixed_balance(state, 5000);
    EXPECT_NEAR(1 / state.preset_multipliers[3], 688, 1e-3);
}

TEST_F(EarlyLoaders, PowerShot600ColourCheckByHand) {
    struct Case {
        bool flash;
        int margin, ratio0, ratio1, result, after0, after1;
    };
    const Case cases[] = {
        {false, 150, -38, 0, 0, -38, 0},        // on target
        {false, 150, 0, 500, 2, 0, 500},        // second ratio out of reach
        {false, 150, -300, 100, 1, -226, 100},  // pulled up by the margin
        {false, 150, 100, 400, 1, -89, 307},    // clipped, pulled down by 20
        {false, 150, 2000, 0, 2, 2000, 0},      // too far to pull
        {true, 80, -38, 50, 1, -38, 12},        // flash range, clipped
    };
    for (const Case& k : cases) {
        state.flash_value = k.flash ? 1.0f : 0.0f;
        int ratio[2] = {k.ratio0, k.ratio1};
        EXPECT_EQ(pelraw::powershot600_colour_check(state, ratio, k.margin), k.result) << k.ratio0;
        EXPECT_EQ(ratio[0], k.after0) << k.ratio0;
        EXPECT_EQ(ratio[1], k.after1) << k.ratio0;
    }
}

// A grey 32 x 16 picture: three blocks (rows 14-17, columns 10, 12, 14), each pulled the same
// way (ratio -18 for colour 1: 500 * 1006 >> 10 = 491).
TEST_F(EarlyLoaders, PowerShot600AutoBalanceFromGreyBlocks) {
    geometry(16, 32, 16, 32, kPowerShotPattern);
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(pelraw::buffer_pixel_count(state));
    for (int row = 0; row < 32; row++)
        for (int col = 0; col < 16; col++) pelraw::mosaic_sample(state, row, col) = 500;
    pelraw::powershot600_fixed_balance(state, 1311);
    pelraw::powershot600_auto_balance(state);
    EXPECT_FLOAT_EQ(state.preset_multipliers[0], 1 / 3000.0f);
    EXPECT_FLOAT_EQ(state.preset_multipliers[1], 1 / (6.0f * 491));
    EXPECT_FLOAT_EQ(state.preset_multipliers[2], 1 / 3000.0f);
    EXPECT_FLOAT_EQ(state.preset_multipliers[3], 1 / 3000.0f);
    // Nothing usable (too dark): the fixed balance stays.
    for (int row = 0; row < 32; row++)
        for (int col = 0; col < 16; col++) pelraw::mosaic_sample(state, row, col) = 100;
    pelraw::powershot600_fixed_balance(state, 1311);
    const float fixed = state.preset_multipliers[1];
    pelraw::powershot600_auto_balance(state);
    EXPECT_EQ(state.preset_multipliers[1], fixed);
}

TEST_F(EarlyLoaders, PowerShot600MatrixFollowsTheBalance) {
    struct Case {
        float m1, m3;
        bool flash;
        float first;  // camera_to_rgb[0][0] * 1024
    };
    const Case cases[] = {{1.2f, 0.5f, false, -1203}, {1.5f, 0.5f, false, -190},
                          {1.5f, 1.0f, false, -190},  {1.5f, 3.0f, false, -190},
                          {3.0f, 0.5f, false, -190},  {1.2f, 0.5f, true, -807}};
    for (const Case& k : cases) {
        state.preset_multipliers[1] = k.m1;
        state.preset_multipliers[2] = 1;
        state.preset_multipliers[3] = k.m3;
        state.flash_value = k.flash;
        state.color_count = 4;
        pelraw::powershot600_colour_matrix(state);
        EXPECT_FLOAT_EQ(state.camera_to_rgb[0][0] * 1024, k.first) << k.m1 << " " << k.m3;
    }
    // Matrices 3 and 4 differ in their first row's third value.
    state.preset_multipliers[1] = 1.5f, state.preset_multipliers[3] = 0.5f, state.flash_value = 0;
    pelraw::powershot600_colour_matrix(state);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[0][2] * 1024, -1886);
    state.preset_multipliers[3] = 1.0f;
    pelraw::powershot600_colour_matrix(state);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[0][2] * 1024, -1878);
    EXPECT_FLOAT_EQ(state.camera_to_rgb[1][1] * 1024, -1349);
}

// --- QuickTake 100

// Worked by hand: steps +2 and +8 on mid-grey, refinements +8 and -8, then the sharpening
// of the second column of each row; the curve maps 130, 146, 122, 138.
TEST_F(EarlyLoaders, QuickTakeTwoByTwoByHand) {
    geometry(2, 2, 2, 2, 0x61616161);
    EXPECT_EQ(run_loader(Loader::quicktake_load_raw, {0x89, 0xC0, 0, 0, 0, 0, 0, 0}), "");
    EXPECT_EQ(site(0, 0), 192u);
    EXPECT_EQ(site(0, 1), 230u);
    EXPECT_EQ(site(1, 0), 175u);
    EXPECT_EQ(site(1, 1), 210u);
    EXPECT_EQ(state.white_level, 1023u);
}

// Largest steps everywhere saturate the grid, and 255 maps to 1023.
TEST_F(EarlyLoaders, QuickTakeSaturatedGridGivesTheTopOfTheCurve) {
    geometry(16, 16, 16, 16, 0x61616161);
    EXPECT_EQ(run_loader(Loader::quicktake_load_raw, Bytes(256, 0xFF)), "");
    EXPECT_EQ(site(15, 15), 1023u);
    EXPECT_EQ(site(8, 9), 1023u);
}

// Every detail class and step of an 8 x 8 picture from a pseudo-random stream; the values
// come from a second model of the three passes, written apart from this one.
TEST_F(EarlyLoaders, QuickTakeEightByEightMatchesTheModel) {
    geometry(8, 8, 8, 8, 0x61616161);
    EXPECT_EQ(run_loader(Loader::quicktake_load_raw, pseudo_random(64, 11)), "");
    const unsigned want[8][8] = {
        {192, 184, 160, 226, 287, 396, 296, 418}, {123, 158, 162, 283, 218, 352, 278, 448},
        {175, 212, 214, 257, 331, 274, 357, 221}, {631, 631, 431, 344, 426, 409, 370, 335},
        {291, 457, 418, 344, 177, 88, 166, 80},   {201, 192, 348, 400, 335, 379, 418, 654},
        {144, 155, 66, 103, 66, 149, 435, 418},   {300, 352, 257, 79, 103, 75, 208, 235}};
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++)
            EXPECT_EQ(site(row, col), want[row][col]) << row << "," << col;
}

// At 32 x 32 every detail class meets every 2-bit step; the model's sums of the sites, plain
// and weighted by their position.
TEST_F(EarlyLoaders, QuickTakeThirtyTwoSquareMatchesTheModelSums) {
    geometry(32, 32, 32, 32, 0x61616161);
    EXPECT_EQ(run_loader(Loader::quicktake_load_raw, pseudo_random(700, 11)), "");
    uint64_t sum = 0;
    uint32_t weighted = 0;
    for (int i = 0; i < 32 * 32; i++) {
        sum += site(i / 32, i % 32);
        weighted += site(i / 32, i % 32) * static_cast<uint32_t>(i + 1);
    }
    EXPECT_EQ(sum, 338201u);
    EXPECT_EQ(weighted, 181806465u);
}

// --- Hasselblad

TEST_F(EarlyLoaders, HasselbladRoundTripWithMargins) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        reset_engine();
        geometry(20, 9, 15, 7, 0x94949494);
        state.top_margin = 2;
        state.left_margin = 3;
        state.input.order = little ? pelraw::kLittleEndian : pelraw::kBigEndian;
        // Wide swings, down to 0 and up to 65535, to use every difference length.
        auto sample = [](int row, int col) {
            const uint16_t values[] = {0, 65535, 32768, 1, 40000, 7, 12345, 65534};
            return static_cast<uint16_t>(values[(row * 5 + col) % 8] ^ (row * 31 + col));
        };
        EXPECT_EQ(
            run_loader(Loader::hasselblad_ljpeg_load_raw, encode_hasselblad(9, 20, little, sample)),
            "");
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 15; col++)
                ASSERT_EQ(site(row, col), sample(row + 2, col + 3)) << row << "," << col;
        EXPECT_EQ(state.white_level, 65535u);
    }
}

// --- SMaL

void smal_geometry(int version, int width, int height) {
    geometry(width, height, width, height, 0x94949494);
    state.smal_version = version;
}

// A zero stream, worked by hand: every table starts at its last bin (7, 7 and 3), so the
// first difference is -(3 << 5 | 7 << 2 | 3) = -127, 129 as a byte; the second site's
// symbols are the same after adaptation.
TEST_F(EarlyLoaders, SmalZeroStreamByHand) {
    smal_geometry(6, 2, 1);
    Bytes bytes(64, 0);
    bytes[16] = 32;  // the segment's offset
    state.data_offset = 0;
    EXPECT_EQ(run_loader(Loader::smal_segment_load_raw, bytes), "");
    EXPECT_EQ(site(0, 0), 129u);
    EXPECT_EQ(site(0, 1), 129u);
    EXPECT_EQ(state.white_level, 255u);
    EXPECT_EQ(state.apply_gamma, 0);
}

// A pseudo-random stream moves every table through its bins and adaptations; the values come
// from a second model of the range decoder, written apart from this one.
TEST_F(EarlyLoaders, SmalPseudoRandomStreamMatchesTheModel) {
    smal_geometry(6, 16, 2);
    Bytes bytes(33, 0);
    bytes[16] = 32;
    append(bytes, pseudo_random(400, 7));
    EXPECT_EQ(run_loader(Loader::smal_segment_load_raw, bytes), "");
    const unsigned want[32] = {156, 196, 54,  226, 105, 233, 89,  93,  32,  67,  164,
                               220, 162, 203, 210, 24,  87,  209, 16,  155, 145, 250,
                               152, 53,  196, 219, 156, 7,   101, 255, 149, 220};
    for (int i = 0; i < 32; i++) EXPECT_EQ(site(i / 16, i % 16), want[i]) << i;
}

constexpr uint32_t kSmalData = 0x100;

// Two zero-stream segments each start afresh: the second half of the picture repeats the
// first. Cutting the first segment to its last twelve bytes leaves its sites at 0.
TEST_F(EarlyLoaders, SmalSegmentsStartAfreshAndEndQuietly) {
    for (bool cut_first : {false, true}) {
        SCOPED_TRACE(cut_first);
        reset_engine();
        smal_geometry(9, kSmalWidth, kSmalHeight);
        state.data_offset = kSmalData;
        Bytes bytes = smal_file_small(9, 1024);
        if (cut_first) bytes[0x60 + 12] = 8, bytes[0x60 + 13] = 0;  // second segment 8 bytes in
        EXPECT_EQ(run_loader(Loader::smal_segment_load_raw, bytes), "");
        const int half = kSmalHeight / 2;
        EXPECT_EQ(site(half, 0), 129u);
        for (int row = 0; row < half; row++)
            for (int col = 0; col < kSmalWidth; col++) {
                if (cut_first)
                    ASSERT_EQ(site(row, col), 0u) << row << "," << col;
                else
                    ASSERT_EQ(site(row, col), site(row + half, col)) << row << "," << col;
            }
    }
}

int median4(int a, int b, int c, int d) {
    return (a + b + c + d - std::min({a, b, c, d}) - std::max({a, b, c, d})) >> 1;
}

// Hole flag 1 marks the rows whose offset from the sensor height (24) is 0 modulo 8: rows 0,
// 8 and 16. Columns 1, 5, 9, 13 of row 8 take the median of their diagonal neighbours,
// columns 2, 6, 10 that of the sites two away.
TEST_F(EarlyLoaders, SmalHoleRowIsFilledFromItsNeighbours) {
    smal_geometry(9, kSmalWidth, kSmalHeight);
    state.data_offset = kSmalData;
    Bytes bytes = smal_file_small(9, 1024);
    bytes[78] = 1;
    EXPECT_EQ(run_loader(Loader::smal_segment_load_raw, bytes), "");
    for (int row : {8, 16}) {
        for (int col : {1, 5, 9, 13})
            EXPECT_EQ(static_cast<int>(site(row, col)),
                      median4(site(row - 1, col - 1), site(row - 1, col + 1),
                              site(row + 1, col - 1), site(row + 1, col + 1)))
                << row << "," << col;
        for (int col : {2, 6, 10})
            EXPECT_EQ(static_cast<int>(site(row, col)),
                      median4(site(row, col - 2), site(row, col + 2), site(row - 2, col),
                              site(row + 2, col)))
                << row << "," << col;
    }
}

// --- Damaged input

struct TruncatedCase {
    const char* name;
    Loader loader;
    std::function<void()> setup;
    std::function<Bytes()> bytes;
};

const TruncatedCase kTruncated[] = {
    {"powershot600", Loader::powershot600_load_raw,
     [] { geometry(16, 5, 8, 5, kPowerShotPattern); }, [] { return Bytes(30, 0x55); }},
    {"quicktake", Loader::quicktake_load_raw, [] { geometry(16, 16, 16, 16, 0x61616161); },
     [] { return Bytes(3, 0x89); }},
    {"hasselblad", Loader::hasselblad_ljpeg_load_raw, [] { geometry(20, 9, 20, 9, 0x94949494); },
     [] {
         Bytes b = encode_hasselblad(9, 20, true,
                                     [](int r, int c) { return uint16_t(r * 999 + c * 77); });
         b.resize(b.size() - 40);
         return b;
     }},
    {"hasselblad_not_a_jpeg", Loader::hasselblad_ljpeg_load_raw,
     [] { geometry(20, 9, 20, 9, 0x94949494); }, [] { return Bytes(64, 0x42); }},
    {"phase_one_plain", Loader::phase_one_load_raw,
     [] {
         geometry(12, 6, 12, 6, 0x94949494);
         state.phase_one.format = 1;
         state.data_offset = 4;
     },
     [] { return Bytes(4 + 100, 0x33); }},
    {"phase_one_compressed", Loader::phase_one_load_raw_c,
     [] {
         geometry(16, 6, 16, 6, 0x94949494);
         state.phase_one.format = 3;
         state.data_offset = 6 * 4;  // after the row offsets
     },
     [] {
         const PhaseOneRows rows =
             encode_phase_one_rows(6, 16, [](int r, int c) { return uint16_t(r * 1000 + c * 91); });
         Bytes b;
         for (uint32_t offset : rows.offsets)
             for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(offset >> (8 * i)));
         append(b, rows.data);
         b.resize(b.size() - 30);
         return b;
     }},
    {"smal6", Loader::smal_segment_load_raw, [] { smal_geometry(6, kSmalWidth, kSmalHeight); },
     [] {
         Bytes b(40, 0);
         b[16] = 32;
         return b;
     }},
};

class EarlyTruncated : public testing::TestWithParam<TruncatedCase> {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_P(EarlyTruncated, IsReportedOnce) {
    GetParam().setup();
    const std::string messages = run_loader(GetParam().loader, GetParam().bytes());
    EXPECT_TRUE(messages == "fixture.raw: Unexpected end of file\n" ||
                messages.rfind("fixture.raw: Corrupt data near 0x", 0) == 0)
        << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

INSTANTIATE_TEST_SUITE_P(Table, EarlyTruncated, testing::ValuesIn(kTruncated),
                         [](const auto& info) { return std::string(info.param.name); });

// Garbage data and tables through every loader here, with geometry that disagrees with
// itself and offsets anywhere: never a crash nor a write outside the picture, at most one
// message.
TEST(EarlyLoadersHostile, GarbageGeometryAndDataAreSurvived) {
    const Loader loaders[] = {Loader::powershot600_load_raw,     Loader::quicktake_load_raw,
                              Loader::phase_one_load_raw,        Loader::phase_one_load_raw_c,
                              Loader::hasselblad_ljpeg_load_raw, Loader::smal_segment_load_raw};
    struct Shape {
        int raw_width, raw_height, width, height, top, left;
    };
    const Shape shapes[] = {{64, 48, 60, 44, 2, 2},
                            {7, 30, 40, 25, 1, 5},
                            {1700, 2, 1690, 1, 0, 3},
                            {900, 700, 700, 500, 3, 1}};
    Bytes garbage(3001);
    uint32_t seed = 4321;
    for (uint8_t& b : garbage) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    garbage[0] = 0xff, garbage[1] = 0xd8;  // lets the lossless-JPEG header parser start
    for (Loader loader : loaders)
        for (const Shape& shape : shapes)
            for (int variant = 0; variant < 2; variant++) {
                SCOPED_TRACE(std::string(pelraw::routine_name(loader)) + " " +
                             std::to_string(shape.raw_width) + " " + std::to_string(variant));
                reset_engine();
                geometry(shape.raw_width, shape.raw_height, shape.width, shape.height, 0x94949494);
                state.top_margin = static_cast<uint16_t>(shape.top);
                state.left_margin = static_cast<uint16_t>(shape.left);
                state.smal_version = variant ? 9 : 6;
                state.phase_one = {
                    variant ? 5 : 1, 100, variant ? INT32_MIN : 7, variant ? 200 : 0, 3, 50, 1.5f};
                state.strip_offset = variant ? 40 : 4000;
                state.meta_offset = variant ? 10 : 2000;
                state.meta_length = 900;
                state.data_offset = variant ? 0 : 60;
                const std::string messages = run_loader(loader, garbage);
                EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
            }
}

}  // namespace
