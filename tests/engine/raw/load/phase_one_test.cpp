// Phase One: the key-masked and compressed loaders as round trips, and the corrections of the
// maker data worked by hand on tiny pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/early_files.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

constexpr uint32_t kPattern = 0x94949494;  // rows: 0 1 / 1 2

void geometry(int raw_width, int raw_height, int width, int height, int top, int left) {
    state.raw_width = static_cast<uint16_t>(raw_width);
    state.raw_height = static_cast<uint16_t>(raw_height);
    state.image_width = state.buffer_width = static_cast<uint16_t>(width);
    state.image_height = state.buffer_height = static_cast<uint16_t>(height);
    state.top_margin = static_cast<uint16_t>(top);
    state.left_margin = static_cast<uint16_t>(left);
    state.cfa_pattern = kPattern;
    state.input.order = pelraw::kLittleEndian;
    state.raw_image_count = 1;
}

void fresh_buffer() {
    state.image_buffer = std::make_unique<pelraw::Pixel[]>(pelraw::buffer_pixel_count(state));
}

unsigned site(int row, int col) { return pelraw::mosaic_sample(state, row, col); }

void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

class PhaseOne : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

// --- Loaders

TEST_F(PhaseOne, KeyMaskedSamplesComeBack) {
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        reset_engine();
        geometry(12, 6, 8, 4, 1, 2);
        const unsigned mask = format == 1 ? 0x5555 : 0x6198, akey = 0xA5C3, bkey = 0x0F1E;
        auto sample = [](int row, int col) {
            return static_cast<uint16_t>(row * 4099 + col * 517 + 3);
        };
        Bytes bytes;
        put16(bytes, akey);
        put16(bytes, bkey);
        for (int row = 0; row < 6; row++)
            for (int col = 0; col < 12; col += 2) {
                uint16_t a, b;
                mask_phase_one_pair(sample(row, col), sample(row, col + 1), akey, bkey, mask, a, b);
                put16(bytes, a);
                put16(bytes, b);
            }
        state.phase_one.format = format;
        state.phase_one.key_offset = 0;
        state.data_offset = 4;
        EngineInput input(bytes);
        fresh_buffer();
        pelraw::seek_input(state, state.data_offset);
        pelraw::phase_one_load_raw(state);
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 8; col++)
                ASSERT_EQ(site(row, col), sample(row + 1, col + 2)) << row << "," << col;
    }
}

// Format 1 with zero keys swaps the odd bits of each pair.
TEST_F(PhaseOne, FormatOneSwapsTheOddBits) {
    geometry(2, 1, 2, 1, 0, 0);
    Bytes bytes = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    state.phase_one.format = 1;
    state.data_offset = 4;
    EngineInput input(bytes);
    fresh_buffer();
    pelraw::phase_one_load_raw(state);
    EXPECT_EQ(site(0, 0), 0x5555u);
    EXPECT_EQ(site(0, 1), 0xAAAAu);
}

// Lengths of every size, plain 16-bit jumps, the uncoded tail of the row, per-row blacks on
// both sides of the split column; format 5 maps dark samples through its square curve.
TEST_F(PhaseOne, CompressedRowsComeBackWithTheirBlacks) {
    for (int format : {3, 5}) {
        SCOPED_TRACE(format);
        reset_engine();
        constexpr int kRawWidth = 27, kRawHeight = 6, kTop = 1, kLeft = 3;
        geometry(kRawWidth, kRawHeight, 20, 4, kTop, kLeft);
        auto sample = [](int row, int col) -> uint16_t {
            if (row == 2 && col == kLeft) return 0;        // below black: left at 0
            if ((col + row) % 7 == 0) return 60000 - row;  // a jump only 16 bits carry
            if (col % 5 == 0) return static_cast<uint16_t>(100 + col + row);  // dark
            return static_cast<uint16_t>(3000 + ((row * 131 + col * 977) % 5000));
        };
        const PhaseOneRows rows = encode_phase_one_rows(kRawHeight, kRawWidth, sample);
        Bytes bytes = rows.data;
        const uint32_t offsets_at = static_cast<uint32_t>(bytes.size());
        for (uint32_t offset : rows.offsets)
            for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        const uint32_t blacks_at = static_cast<uint32_t>(bytes.size());
        for (int row = 0; row < kRawHeight; row++) {
            put16(bytes, 10 + row);
            put16(bytes, 40 + 2 * row);
        }
        state.phase_one = {format, 0, 30, static_cast<int32_t>(blacks_at), 9, 0, 0};
        state.strip_offset = offsets_at;
        state.data_offset = 0;
        EngineInput input(bytes);
        fresh_buffer();
        pelraw::phase_one_load_raw_c(state);
        EXPECT_EQ(state.data_error, 0);
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 20; col++) {
                int v = sample(row + kTop, col + kLeft);
                if (format == 5 && v < 256) v = static_cast<int>(v * v / 3.969 + 0.5);
                const int black = col >= 9 ? 40 + 2 * (row + kTop) : 10 + row + kTop;
                const int want = std::clamp(v * 4 + black - 30, 0, 65535);
                ASSERT_EQ(static_cast<int>(site(row, col)), want) << row << "," << col;
            }
        EXPECT_EQ(site(1, 0), 0u);
        EXPECT_EQ(state.white_level, 65532u - 30);
    }
}

// --- Corrections

using MetaEntry = PhaseOneMakerEntry;

constexpr uint32_t kMetaAt = 16;

// The maker data at kMetaAt, so that its offsets must count from there.
Bytes phase_meta(const std::vector<MetaEntry>& entries) {
    Bytes bytes(kMetaAt, 0);
    append(bytes, phase_one_maker_data(entries));
    return bytes;
}

// Fills the picture with `value(row, col)`, runs the corrections over `meta`; returns what
// they reported.
template <class Value>
std::string correct(const Bytes& meta, Value value) {
    fresh_buffer();
    for (int row = 0; row < state.image_height; row++)
        for (int col = 0; col < state.image_width; col++)
            pelraw::mosaic_sample(state, row, col) = static_cast<uint16_t>(value(row, col));
    state.meta_offset = kMetaAt;
    state.meta_length = static_cast<uint32_t>(meta.size() - kMetaAt);
    EngineInput input(meta);
    testing::internal::CaptureStderr();
    pelraw::phase_one_correct(state);
    return testing::internal::GetCapturedStderr();
}

Bytes defect(int col, int row, int type) {
    Bytes b;
    for (int v : {col, row, type, 0}) put16(b, static_cast<unsigned>(v));
    return b;
}

int original(int row, int col) {
    if (row < 0 || col < 0 || row >= 10 || col >= 10) return 0;
    if (col == 6 && row == 3) return 100;  // the diagonals of green site (4, 7)
    if (col == 8 && row == 3) return 104;
    if (col == 6 && row == 5) return 900;
    if (col == 8 && row == 5) return 108;
    return (row * 37 + col * 11) % 200 + 100;
}

TEST_F(PhaseOne, DefectSitesAndColumnsTakeTheirNeighbours) {
    geometry(12, 12, 10, 10, 2, 1);
    Bytes table;
    for (const Bytes& r : {defect(3 + 1, 3 + 2, 129), defect(4 + 1, 3 + 2, 129),
                           defect(0 + 1, 0 + 2, 129), defect(30, 3, 131), defect(7 + 1, 0, 131)})
        table.insert(table.end(), r.begin(), r.end());
    EXPECT_EQ(correct(phase_meta({{0x400, table}}), original), "");
    auto sum = [](int row, int col, std::vector<std::pair<int, int>> at) {
        int s = 0;
        for (auto [dr, dc] : at) s += original(row + dr, col + dc);
        return s;
    };
    // Colour 2 at (3, 3): the eight sites two away.
    EXPECT_EQ(
        site(3, 3),
        (sum(3, 3, {{-2, 0}, {0, -2}, {0, 2}, {2, 0}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}}) + 4) >>
            3);
    // Green (3, 4): the four diagonals and the four two away along the axes.
    EXPECT_EQ(
        site(3, 4),
        (sum(3, 4, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-2, 0}, {0, -2}, {0, 2}, {2, 0}}) + 4) >>
            3);
    // Corner: the sites outside count as 0.
    EXPECT_EQ(site(0, 0),
              static_cast<unsigned>(original(0, 2) + original(2, 0) + original(2, 2) + 4) >> 3);
    // Column 7, green (4, 7): 900 stands out and is dropped: (100 + 104 + 108) / 3.
    EXPECT_EQ(site(4, 7), 104u);
    // Column 7, colour 2 at (5, 7): mostly the sites two columns away.
    const double far = sum(5, 7, {{-2, -2}, {-2, 2}, {2, -2}, {2, 2}});
    EXPECT_EQ(site(5, 7), static_cast<unsigned>(0.0732233 * far + 0.5 +
                                                0.3535534 * (original(5, 5) + original(5, 9))));
    EXPECT_EQ(site(5, 6), static_cast<unsigned>(original(5, 6)));  // the rest untouched
}

Bytes flat_head(std::vector<uint16_t> h) {
    Bytes b;
    for (uint16_t v : h) put16(b, v);
    return b;
}

void put_gain(Bytes& b, bool is_float, double gain) {
    if (!is_float) return put16(b, static_cast<unsigned>(gain * 32768));
    ByteWriter w;
    w.f32(static_cast<float>(gain));
    b.insert(b.end(), w.bytes().begin(), w.bytes().end());
}

// A 2 x 2 grid over the top-left 4 x 4 sites, a grid cell every 2 rows and columns. Gains
// 0.5 and 1.5 along row 0, 1.0 and 1.5 at grid row 1: site (0, 0) x 0.5, (0, 1) x 1.0; after
// a row step (0, 0) x 0.75 and (1, 1) x 1.125. With four planes, plane 2 is 1.25 throughout
// and odd colours stay.
TEST_F(PhaseOne, FlatFieldsByHand) {
    struct Case {
        uint32_t tag;
        bool is_float;
        int planes;
        unsigned want[2][2];
    };
    const Case cases[] = {{0x410, false, 2, {{500, 1000}, {750, 1125}}},
                          {0x416, false, 2, {{500, 1000}, {750, 1125}}},
                          {0x401, true, 2, {{500, 1000}, {750, 1125}}},
                          {0x40B, false, 4, {{500, 1000}, {1000, 1250}}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        reset_engine();
        geometry(6, 6, 6, 6, 0, 0);
        Bytes body = flat_head({0, 0, 4, 4, 2, 2, 0, 0});
        const double plane0[2][2] = {{0.5, 1.5}, {1.0, 1.5}};
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++) {
                put_gain(body, k.is_float, plane0[y][x]);
                if (k.planes == 4) put_gain(body, k.is_float, 1.25);
            }
        EXPECT_EQ(correct(phase_meta({{k.tag, body}}), [](int, int) { return 1000; }), "");
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 2; c++) EXPECT_EQ(site(r, c), k.want[r][c]) << r << "," << c;
        EXPECT_EQ(site(2, 0), 1000u);  // past the grid's last band
        EXPECT_EQ(site(0, 2), 1000u);
    }
}

Bytes floats(std::vector<float> values, bool skip_word = false) {
    ByteWriter w;
    if (skip_word) w.u32(0xDEAD);
    for (float v : values) w.f32(v);
    return w.bytes();
}

// 0x41A maps v to v + 10 + 0.5 v everywhere; 0x419 to 5 + 2 v from the split column on, its
// slope 0 + (4 - 2) * 0.5 + 1 from the calibration value 4.
TEST_F(PhaseOne, ResponseCurvesByHand) {
    geometry(4, 2, 4, 2, 0, 0);
    state.phase_one.split_column = 2;
    state.phase_one.tag_210 = 4;
    auto value = [](int row, int col) { return row ? 60000 : 1000 + col; };
    EXPECT_EQ(correct(phase_meta({{0x41A, floats({10, 0.5f, 0, 0})}}), value), "");
    EXPECT_EQ(site(0, 0), 1510u);
    EXPECT_EQ(site(0, 3), 1514u);
    EXPECT_EQ(site(1, 0), 65535u);
    EXPECT_EQ(correct(phase_meta({{0x419, floats({0, 5, 0, 0, 0, 0, 0.5f, 2}, true)}}), value), "");
    EXPECT_EQ(site(0, 1), 1001u);
    EXPECT_EQ(site(0, 2), 2009u);
    EXPECT_EQ(site(0, 3), 2011u);
}

// Two level-gain tables; the one made for level 300 is nearest the reference 280. Its grid
// rows hold gains 0..10 and 0..20 between breakpoints 0 and 1000, so a site of 1000 (half 500)
// gets m = 5 and 10 across the picture, times its row: row 2, column 2 (x = 0.5) becomes
// 2 * (7.5 * 2 + 500) = 1030.
Bytes level_table(unsigned level, float low, float high) {
    ByteWriter w;
    for (unsigned h : {0u, 2u, 0u, 2u, 1u, 0u, 0u, 0u, 0u}) w.u32(h);  // h0..h8
    w.u16(0);
    w.f32(0).f32(low).f32(0).f32(high);
    w.u16(0).u16(1000).u16(0).u16(1000);
    Bytes b = w.bytes();
    b.resize(std::max<size_t>(b.size(), 38), 0);
    b[36] = static_cast<uint8_t>(level);  // the level is read 36 bytes in, over h8
    b[37] = static_cast<uint8_t>(level >> 8);
    return b;
}

TEST_F(PhaseOne, LevelGainsOfTheNearestTable) {
    geometry(4, 4, 4, 4, 0, 0);
    state.phase_one.tag_21a = 280;
    EXPECT_EQ(correct(phase_meta(
                          {{0x412, level_table(100, 900, 900)}, {0x412, level_table(300, 10, 20)}}),
                      [](int, int) { return 1000; }),
              "");
    EXPECT_EQ(site(0, 0), 1000u);
    EXPECT_EQ(site(1, 0), 1010u);
    EXPECT_EQ(site(2, 2), 1030u);
    EXPECT_EQ(site(3, 1), 1037u);  // 2 * (6.25 * 3 + 500)
}

TEST_F(PhaseOne, NothingAtHalfSizeOrWithoutMakerData) {
    geometry(4, 2, 4, 2, 0, 0);
    const Bytes meta = phase_meta({{0x41A, floats({10, 0.5f, 0, 0})}});
    state.half_size_output = 1;
    EXPECT_EQ(correct(meta, [](int, int) { return 1000; }), "");
    EXPECT_EQ(site(0, 0), 1000u);
    state.half_size_output = 0;
    state.report_progress = 1;
    EXPECT_EQ(correct(meta, [](int, int) { return 1000; }), "Phase One correction...\n");
    EXPECT_EQ(site(0, 0), 1510u);
}

// Tables pointing outside the file or claiming more than it holds: at most one message, the
// picture and the engine intact.
TEST_F(PhaseOne, HostileMakerDataIsSurvived) {
    const std::vector<std::vector<MetaEntry>> tables = {
        {{0x400, Bytes(3, 0)}},                                  // a record cut short
        {{0x410, flat_head({0, 0, 4, 4, 2, 0, 0, 0})}},          // zero row step
        {{0x410, flat_head({0, 0, 65535, 65535, 1, 1, 0, 0})}},  // grid past the end
        {{0x40B, flat_head({65000, 65000, 4, 4, 2, 2, 0, 0})}},  // bands far outside
        {{0x412, Bytes(40, 0xFF)}},                              // huge grids
        {{0x412, level_table(280, 1, 1)}},                       // one row of gains
        {{0x419, Bytes(2, 0)}},                                  // curve cut short
    };
    for (size_t i = 0; i < tables.size(); i++) {
        SCOPED_TRACE(i);
        reset_engine();
        geometry(8, 8, 8, 8, 0, 0);
        const std::string messages = correct(phase_meta(tables[i]), [](int, int) { return 500; });
        EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
    // A directory past the end, and an entry count far beyond the file.
    for (uint32_t patch : {0xFFFFFF00u, 0u}) {
        reset_engine();
        geometry(8, 8, 8, 8, 0, 0);
        Bytes meta = phase_meta({{0x41A, floats({1, 0, 0, 0})}});
        const size_t directory = meta.size() - 12 - 8;
        if (patch)
            for (int i = 0; i < 4; i++)
                meta[kMetaAt + 6 + i] = static_cast<uint8_t>(patch >> (8 * i));
        else
            meta[directory + 3] = 0x7F;  // 2 billion entries
        const std::string messages = correct(meta, [](int, int) { return 500; });
        EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
}

}  // namespace
