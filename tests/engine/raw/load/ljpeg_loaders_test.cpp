// Lossless-JPEG loaders end to end through the decode driver: fixtures written by small
// encoders of each layout must decode to exactly the samples encoded.
#include "engine/raw/load/ljpeg_loaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/fatal.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/decode.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/jpeg_maker.h"
#include "tests/engine/fixtures/ljpeg_files.h"
#include "tests/engine/fixtures/ljpeg_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

struct Geometry {
    // The sensor's full size, then the picture area inside it and that area's offset from the
    // sensor's top-left corner.
    int raw_width, raw_height, width, height, top, left;
};

// Sensor value of site (row, col): a pattern inside `mask`, 5 in the margins.
unsigned site_value(const Geometry& g, unsigned mask, int row, int col) {
    int r = row - g.top, c = col - g.left;
    // Margin sites hold a fixed 5 so that tests can predict a black level measured from the
    // margins. Inside the picture, with top 1 and left 2, site (1, 2) gives (0 + 0 + 11) & mask =
    // 11.
    if (r < 0 || c < 0 || r >= g.height || c >= g.width) return 5 & mask;
    return (r * 151u + c * 37u + 11u) & mask;
}

// identify_as sets the state that identification would otherwise fill in: sizes, margins and
// loader. The tone curve is the identity, so stored values pass through unchanged. The make
// "Maker" is overwritten by tests that need a specific make's handling.
void identify_as(const Geometry& g, Loader loader, unsigned white) {
    state.raw_width = static_cast<uint16_t>(g.raw_width);
    state.raw_height = static_cast<uint16_t>(g.raw_height);
    state.image_width = state.buffer_width = static_cast<uint16_t>(g.width);
    state.image_height = state.buffer_height = static_cast<uint16_t>(g.height);
    state.top_margin = static_cast<uint16_t>(g.top);
    state.left_margin = static_cast<uint16_t>(g.left);
    state.load_routine = loader;
    state.raw_image_count = 1;
    state.tiff_samples = 1;
    state.cfa_pattern = 0xb4b4b4b4;  // greens split, as identification leaves them
    state.white_level = white;
    for (int i = 0; i < 0x10000; i++) state.tone_curve[i] = static_cast<uint16_t>(i);
    std::strcpy(state.camera_make, "Maker");
    state.raw_document_mode = 2;  // -D: samples as stored
    state.rotate_diagonal_sensor = 0;
}

struct Outcome {
    bool decoded = false;
    std::string messages;
};

// The input is bound to the given bytes only while decode runs. stderr is captured around
// decode_image, so tests can count and compare its messages as well as the returned flag.
Outcome decode(const Bytes& file) {
    EngineInput input(file);
    testing::internal::CaptureStderr();
    Outcome out;
    out.decoded = pelraw::decode_image(state);
    out.messages = testing::internal::GetCapturedStderr();
    return out;
}

int line_count(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

unsigned decoded_at(int row, int col) {
    // Only the first channel of each site is read, at row * image_width + col.
    return state.image_buffer[static_cast<size_t>(row) * state.image_width + col][0];
}

// Compares every picture site with `expected(row, col)`; reports the first few differences.
template <class Expected>
void expect_picture(Expected expected) {
    // Every mismatch is counted, but only the first five are reported.
    int wrong = 0;
    for (int r = 0; r < state.image_height; r++)
        for (int c = 0; c < state.image_width; c++)
            if (decoded_at(r, c) != expected(r, c) && wrong++ < 5)
                ADD_FAILURE() << "site " << r << "," << c << ": " << decoded_at(r, c)
                              << " instead of " << expected(r, c);
    EXPECT_EQ(wrong, 0);
}

class LjpegLoaders : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

// ---- ljpeg_load_raw ----

struct StreamCase {
    const char* name;
    Geometry g;
    // restart_rows of 0 sets a restart interval of 0. slices holds the number of full slices,
    // their width and the last slice's width, and a first entry of 0 means the stream is not
    // sliced.
    int components, predictor, precision, restart_rows;
    uint16_t slices[3];
};

// The stream for a sensor: row-major, or slice after slice when sliced.
Bytes encode_sensor(const StreamCase& k) {
    // The mask keeps precision bits; 12 gives 0xFFF and 2 gives 3.
    const unsigned mask = (1u << k.precision) - 1;
    LjpegImage image;
    image.precision = k.precision;
    image.rows = k.g.raw_height;
    image.components = k.components;
    // Each stream column carries components sensor sites side by side, so a 24-site row with 2
    // components is 12 columns.
    image.columns = k.g.raw_width / k.components;
    image.predictor = k.predictor;
    // The interval counts stream columns, so restart_rows whole rows lie between markers.
    image.restart_interval = k.restart_rows * image.columns;
    if (k.slices[0] == 0) {
        for (int r = 0; r < k.g.raw_height; r++)
            for (int c = 0; c < k.g.raw_width; c++)
                image.samples.push_back(static_cast<uint16_t>(site_value(k.g, mask, r, c)));
    } else {
        // There are slices[0] full slices of width slices[1], then one more of width slices[2].
        // Each slice is stored top to bottom before the next. In "sliced", {2, 10, 10} covers
        // columns 0–9, 10–19 and 20–29 of the 30. In "sliced_narrow_last", {3, 8, 2} gives 8 + 8 +
        // 8 + 2 = 26.
        for (int s = 0; s <= k.slices[0]; s++) {
            const int width = s < k.slices[0] ? k.slices[1] : k.slices[2];
            for (int r = 0; r < k.g.raw_height; r++)
                for (int c = 0; c < width; c++)
                    image.samples.push_back(
                        static_cast<uint16_t>(site_value(k.g, mask, r, s * k.slices[1] + c)));
        }
    }
    return write_ljpeg(image);
}

// The table covers predictors 1 to 7, one to four components, precisions from 2 to 16 bits,
// restart intervals, and slices. Some cases also have margins.
const StreamCase kStreams[] = {
    {"one_component", {24, 10, 20, 9, 1, 2}, 1, 1, 12, 0, {0, 0, 0}},
    {"two_components_predictor_2", {24, 10, 24, 10, 0, 0}, 2, 2, 14, 0, {0, 0, 0}},
    {"three_components_predictor_3", {24, 8, 22, 8, 0, 2}, 3, 3, 16, 0, {0, 0, 0}},
    {"four_components_predictor_4", {24, 8, 24, 8, 0, 0}, 4, 4, 12, 0, {0, 0, 0}},
    {"predictor_5_restarts", {20, 12, 20, 12, 0, 0}, 2, 5, 15, 3, {0, 0, 0}},
    {"predictor_6", {16, 9, 16, 9, 0, 0}, 1, 6, 10, 0, {0, 0, 0}},
    {"predictor_7_restart_every_row", {16, 9, 16, 9, 0, 0}, 2, 7, 12, 1, {0, 0, 0}},
    {"two_bit_precision", {16, 6, 16, 6, 0, 0}, 1, 1, 2, 0, {0, 0, 0}},
    {"sliced", {30, 8, 28, 7, 1, 2}, 2, 1, 14, 0, {2, 10, 10}},
    {"sliced_narrow_last", {26, 6, 26, 6, 0, 0}, 2, 1, 12, 2, {3, 8, 2}},
};

class LjpegStreams : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_P(LjpegStreams, GiveBackTheEncodedSamples) {
    const StreamCase& k = GetParam();
    // The white level is the full range of the precision.
    identify_as(k.g, Loader::ljpeg_load_raw, (1u << k.precision) - 1);
    std::copy(k.slices, k.slices + 3, state.slice_widths);
    Outcome out = decode(encode_sensor(k));
    ASSERT_TRUE(out.decoded) << out.messages;
    EXPECT_EQ(out.messages, "");
    const unsigned mask = (1u << k.precision) - 1;
    expect_picture([&](int r, int c) { return site_value(k.g, mask, r + k.g.top, c + k.g.left); });
    // The black level is checked only when margin columns exist. It must equal the margins' value:
    // 5 in each such case here.
    if (k.g.raw_width > k.g.width) {
        EXPECT_EQ(state.black_level, 5u & mask);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LjpegStreams, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LjpegLoaders, KodakBlackIsTheSmallestStoredSample) {
    const StreamCase k = {"kodak", {24, 8, 22, 8, 0, 2}, 1, 1, 12, 0, {0, 0, 0}};
    identify_as(k.g, Loader::ljpeg_load_raw, 4095);
    std::strcpy(state.camera_make, "Kodak");
    Outcome out = decode(encode_sensor(k));
    ASSERT_TRUE(out.decoded);
    // The margins hold 5, yet a Kodak make gives 11: the smallest value inside the picture. Every
    // pattern value here stays below 4096, so the mask never wraps and the minimum lies at r = c =
    // 0.
    EXPECT_EQ(state.black_level, 11u);  // site (0, 0) of the pattern
}

TEST_F(LjpegLoaders, Width3984ShiftsTwoColumnsLeftIntoThePreviousRow) {
    const StreamCase k = {"shift", {3984, 3, 3984, 3, 0, 0}, 2, 1, 12, 0, {0, 0, 0}};
    identify_as(k.g, Loader::ljpeg_load_raw, 4095);
    Outcome out = decode(encode_sensor(k));
    ASSERT_TRUE(out.decoded) << out.messages;
    // At width 3984 the picture's column c shows stored column c + 2 of the same row. The last two
    // columns take the first two stored columns of the next row, so row 0's column 3982 shows site
    // (1, 0). The last row has no next row, so those two columns are 0.
    expect_picture([&](int r, int c) {
        if (c < 3982) return site_value(k.g, 4095, r, c + 2);
        return r + 1 < 3 ? site_value(k.g, 4095, r + 1, c - 3982) : 0u;
    });
}

// A stream cut short: one message, the rows read are kept.
TEST_F(LjpegLoaders, ShortStreamKeepsWhatWasRead) {
    const StreamCase k = {"short", {32, 16, 32, 16, 0, 0}, 2, 1, 12, 0, {0, 0, 0}};
    identify_as(k.g, Loader::ljpeg_load_raw, 4095);
    Bytes file = encode_sensor(k);
    // The cut keeps two thirds of the bytes. Only the first four of the sixteen rows are checked,
    // leaving room for the cut to fall anywhere in the later rows.
    file.resize(file.size() * 2 / 3);
    Outcome out = decode(file);
    EXPECT_TRUE(out.decoded);
    EXPECT_EQ(out.messages, "fixture.raw: Unexpected end of file\n");
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 32; c++) ASSERT_EQ(decoded_at(r, c), site_value(k.g, 4095, r, c));
}

// Damaged headers and tables: a message once, no crash, nothing written outside the picture
// (the sanitizers watch the writes).
TEST_F(LjpegLoaders, BadStreamsAreReportedOnce) {
    const StreamCase base = {"bad", {24, 8, 24, 8, 0, 0}, 2, 1, 12, 0, {0, 0, 0}};
    struct BadCase {
        const char* name;
        uint16_t slices[3];
        int container_height;  // the container's sensor height
        bool garbage_data;
        bool expect_message;
    };
    // The first three cases give slice tables that do not cover 24 columns: a zero width, a zero
    // last width, and 8 + 8 = 16 columns. The fourth gives a container 40 rows high for an 8-row
    // stream. The last replaces the coded data with noise, which may or may not produce a message.
    const BadCase cases[] = {
        {"slice_width_zero", {2, 0, 24}, 8, false, true},
        {"last_slice_zero", {2, 12, 0}, 8, false, true},
        {"slices_not_covering_width", {1, 8, 8}, 8, false, true},
        {"frame_smaller_than_container", {0, 0, 0}, 40, false, true},
        {"garbage_after_scan_header", {0, 0, 0}, 8, true, false},
    };
    for (const BadCase& bad : cases) {
        SCOPED_TRACE(bad.name);
        reset_engine();
        Geometry g = base.g;
        g.raw_height = g.height = bad.container_height;
        identify_as(g, Loader::ljpeg_load_raw, 4095);
        std::copy(bad.slices, bad.slices + 3, state.slice_widths);
        Bytes file = encode_sensor(base);
        if (bad.garbage_data) {
            size_t sos = 0;
            for (size_t i = 0; i + 1 < file.size(); i++)
                if (file[i] == 0xFF && file[i + 1] == 0xDA) sos = i;
            // The big-endian segment length counts its own two bytes, so the coded data begins
            // that many bytes past the marker's two bytes.
            size_t data = sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
            for (size_t i = data; i < file.size(); i++)
                file[i] = static_cast<uint8_t>(i * 7919 >> 2);
        }
        Outcome out = decode(file);
        // Damage is reported, not fatal: decode still returns true.
        EXPECT_TRUE(out.decoded);
        if (bad.expect_message) {
            EXPECT_NE(out.messages, "");
        }
        EXPECT_LE(line_count(out.messages), 1) << out.messages;
    }
}

// A restart marker missing or early: the interval around it is damaged, reported once; the
// intervals before it keep their samples.
TEST_F(LjpegLoaders, MisplacedRestartMarkersAreReportedOnce) {
    // Two rows of 12 columns make each restart interval, so restart markers follow rows 1, 3 and
    // 5.
    const StreamCase k = {"restarts", {24, 8, 24, 8, 0, 0}, 2, 1, 12, 2, {0, 0, 0}};
    const Bytes good = encode_sensor(k);
    size_t sos = 0;
    for (size_t i = 0; i + 1 < good.size(); i++)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) sos = i;
    size_t marker = 0;  // the second restart marker: rows 4 and 5 follow it
    for (size_t i = sos + 2, seen = 0; i + 1 < good.size() && !marker; i++)
        if (good[i] == 0xFF && good[i + 1] == 0xD1 && ++seen) marker = i;
    ASSERT_NE(marker, 0u);
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "early" : "missing");
        reset_engine();
        identify_as(k.g, Loader::ljpeg_load_raw, 4095);
        Bytes file = good;
        file.erase(file.begin() + static_cast<long>(marker),
                   file.begin() + static_cast<long>(marker) + 2);
        if (early) {
            // The early case moves the marker four bytes back into row 3 and steps back over any
            // 0xFF, so the insert cannot split a stuffed FF 00 pair.
            size_t at = marker - 4;  // inside row 3, not inside a stuffed pair
            while (file[at - 1] == 0xFF) at--;
            file.insert(file.begin() + static_cast<long>(at), {0xFF, 0xD1});
        }
        Outcome out = decode(file);
        EXPECT_TRUE(out.decoded);
        EXPECT_EQ(line_count(out.messages), 1) << out.messages;
        // Rows 0 to 2 lie before every altered byte in both variants, so their samples must
        // survive.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 24; c++) ASSERT_EQ(decoded_at(r, c), site_value(k.g, 4095, r, c));
    }
}

// ---- canon_compressed_load_raw ----

struct CanonCase {
    const char* name;
    bool low_bits;
};

class CanonCompressed : public testing::TestWithParam<CanonCase> {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_P(CanonCompressed, GivesBackTheEncodedSamples) {
    const bool low_bits = GetParam().low_bits;
    const Geometry g = {64, 20, 60, 19, 1, 4};  // the last band has four rows
    // With low bits the samples span 12 bits; without them, 10.
    const unsigned mask = low_bits ? 0xFFF : 0x3FF;
    std::vector<unsigned> samples;
    for (int r = 0; r < g.raw_height; r++)
        for (int c = 0; c < g.raw_width; c++) samples.push_back(site_value(g, mask, r, c));
    // Sparse runs of equal values give long zero runs inside the blocks.
    for (int c = 10; c < 40; c++) samples[3 * g.raw_width + c] = samples[3 * g.raw_width + 9];
    std::vector<unsigned> high;
    // The blocks carry only the high ten bits, so with low bits each 12-bit sample is shifted
    // right by 2.
    for (unsigned s : samples) high.push_back(low_bits ? s >> 2 : s);

    Bytes file(540, 0);
    if (low_bits) {
        // The low two bits of four consecutive samples are packed into one byte, sample j at bits
        // 2j, starting at offset 26.
        for (size_t i = 0; i < samples.size(); i += 4) {
            uint8_t packed = 0;
            for (int j = 0; j < 4; j++)
                packed |= static_cast<uint8_t>((samples[i + j] & 3) << (2 * j));
            file[26 + i / 4] = packed;
        }
        file.resize(540 + samples.size() / 4, 0);
        file[540] = 0xFF, file[541] = 0x01;  // a marker-like pair: low bits are present
    }
    const Bytes blocks = encode_canon_blocks(high, g.raw_width);
    file.insert(file.end(), blocks.begin(), blocks.end());
    file.push_back(0xFF), file.push_back(0x00);  // a stuffed pair marks files without low bits

    // The loader decides between the two layouts and sets the white level itself: 4095 with low
    // bits, 1023 without.
    identify_as(g, Loader::canon_compressed_load_raw, 4095);
    state.tiff_compression = 0;
    Outcome out = decode(file);
    ASSERT_TRUE(out.decoded) << out.messages;
    EXPECT_EQ(out.messages, "");
    EXPECT_EQ(state.white_level, low_bits ? 4095u : 1023u);
    expect_picture([&](int r, int c) {
        return samples[static_cast<size_t>(r + g.top) * g.raw_width + c + g.left];
    });
    // The expected 5 is the margins' value.
    EXPECT_EQ(state.black_level, 5u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CanonCompressed,
                         testing::Values(CanonCase{"without_low_bits", false},
                                         CanonCase{"with_low_bits", true}),
                         [](const testing::TestParamInfo<CanonCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LjpegLoaders, CanonLowBitsAreAssumedWithoutAnyFfByte) {
    // The 0x11 filler holds no FF byte, so the first check exercises the no-FF case.
    Bytes file(20000, 0x11);
    file[100] = 0xFF, file[101] = 0x00;  // before the scanned part
    auto present = [](const Bytes& bytes) {
        EngineInput input(bytes);
        return pelraw::canon_low_bits_present(state);
    };
    // The results show the rule. Inside a scanned range that starts after byte 101 and ends before
    // byte 16383, the first FF decides: FF 00 means no low bits, and any other following byte
    // means they are present. With no FF at all they are assumed present. FF D8 at 600 wins over
    // FF 00 at 700 because it comes first.
    EXPECT_EQ(present(file), 1);
    file[700] = 0xFF, file[701] = 0x00;
    EXPECT_EQ(present(file), 0);
    file[600] = 0xFF, file[601] = 0xD8;
    EXPECT_EQ(present(file), 1);
    file[600] = 0;
    file[16383] = 0xFF, file[16384] = 0x01;  // past the scanned part
    EXPECT_EQ(present(file), 0);
}

TEST_F(LjpegLoaders, CanonGarbageIsSurvived) {
    Bytes file(3000);
    for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<uint8_t>(i * 7919 >> 3);
    identify_as({64, 64, 60, 60, 2, 2}, Loader::canon_compressed_load_raw, 4095);
    state.tiff_compression = 9;
    Outcome out = decode(file);
    EXPECT_TRUE(out.decoded);
    EXPECT_LE(line_count(out.messages), 1) << out.messages;
}

// ---- dng_tiled_ljpeg_load_raw ----

// Tiles of `tile` x `tile` sites, row by row, after a table of their offsets; edge tiles are
// full tiles whose outside part holds junk.
Bytes encode_tiles(const Geometry& g, int tile, uint32_t table_at) {
    // Tile counts round up: 21 × 13 with 8-site tiles gives 3 across and 2 down, six tiles.
    const int across = (g.raw_width + tile - 1) / tile, down = (g.raw_height + tile - 1) / tile;
    std::vector<Bytes> streams;
    for (int ty = 0; ty < down; ty++)
        for (int tx = 0; tx < across; tx++) {
            LjpegImage image;
            image.precision = 12;
            image.rows = image.columns = tile;
            for (int r = ty * tile; r < (ty + 1) * tile; r++)
                for (int c = tx * tile; c < (tx + 1) * tile; c++)
                    image.samples.push_back(static_cast<uint16_t>(
                        r < g.raw_height && c < g.raw_width ? site_value(g, 0xFFF, r, c) : 4000));
            streams.push_back(write_ljpeg(image));
        }
    Bytes file(table_at, 0);
    // The table holds one little-endian 4-byte offset per tile. The first stream starts right
    // after the table, so six tiles with the table at 16 put it at 40.
    uint32_t at = table_at + 4 * static_cast<uint32_t>(streams.size());
    for (const Bytes& s : streams) {
        for (int b = 0; b < 4; b++) file.push_back(static_cast<uint8_t>(at >> (8 * b)));
        at += static_cast<uint32_t>(s.size());
    }
    for (const Bytes& s : streams) file.insert(file.end(), s.begin(), s.end());
    return file;
}

TEST_F(LjpegLoaders, DngTilesIncludingPartialEdgeTilesDecode) {
    const Geometry g = {21, 13, 21, 13, 0, 0};
    identify_as(g, Loader::dng_tiled_ljpeg_load_raw, 4095);
    state.tile_width = state.tile_length = 8;
    state.data_offset = 16;
    Outcome out = decode(encode_tiles(g, 8, 16));
    ASSERT_TRUE(out.decoded) << out.messages;
    EXPECT_EQ(out.messages, "");
    expect_picture([&](int r, int c) { return site_value(g, 0xFFF, r, c); });
}

TEST_F(LjpegLoaders, UntiledDngIsOneStream) {
    const Geometry g = {20, 6, 20, 6, 0, 0};
    identify_as(g, Loader::dng_tiled_ljpeg_load_raw, 4095);
    state.tile_width = 20;
    // A tile length of the largest int, with the tile as wide as the picture, makes the whole
    // image one stream.
    state.tile_length = 2147483647;
    LjpegImage image;
    image.rows = 6, image.columns = 20;
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 20; c++)
            image.samples.push_back(static_cast<uint16_t>(site_value(g, 0xFFF, r, c)));
    Outcome out = decode(write_ljpeg(image));
    ASSERT_TRUE(out.decoded) << out.messages;
    EXPECT_EQ(out.messages, "");
    expect_picture([&](int r, int c) { return site_value(g, 0xFFF, r, c); });
}

TEST_F(LjpegLoaders, BadTileTablesAreReportedOnce) {
    const Geometry g = {21, 13, 21, 13, 0, 0};
    struct BadTiles {
        const char* name;
        uint32_t tile_width, tile_length;
        uint32_t bad_offset;  // written over the second tile's offset; 0 keeps it
    };
    const BadTiles cases[] = {
        {"offset_past_end", 8, 8, 0x7FFFFFF0},
        {"zero_tile_width", 0, 8, 0},
        {"zero_tile_length", 8, 0, 0},
    };
    for (const BadTiles& bad : cases) {
        SCOPED_TRACE(bad.name);
        reset_engine();
        identify_as(g, Loader::dng_tiled_ljpeg_load_raw, 4095);
        state.tile_width = bad.tile_width;
        state.tile_length = bad.tile_length;
        state.data_offset = 16;
        Bytes file = encode_tiles(g, 8, 16);
        if (bad.bad_offset)
            for (int b = 0; b < 4; b++)
                file[20 + b] = static_cast<uint8_t>(bad.bad_offset >> (8 * b));
        Outcome out = decode(file);
        EXPECT_TRUE(out.decoded);
        EXPECT_NE(out.messages, "");
        EXPECT_LE(line_count(out.messages), 1) << out.messages;
    }
}

// ---- small_raw_ycc_load_raw ----

struct YccGroup {
    int y0, y1, cb, cr;  // chroma signed
};

// Luma and chroma of the two sites starting at even column `col`.
YccGroup ycc_at(int row, int col) {
    // Luma is 12-bit. Cb lies in −300..299 and Cr in −250..249, so chroma needs a sign.
    return {(row * 97 + col * 13 + 600) & 0xFFF, (row * 31 + col * 41 + 700) & 0xFFF,
            (row * 17 + col * 5) % 600 - 300, (row * 7 + col * 23) % 500 - 250};
}

struct SmallRawCase {
    const char* name;
    int width, height;
    uint16_t slices[3];
    int groups_per_stream_row;
};

// The groups in the order the loader takes them: slice after slice, row after row.
Bytes encode_small_raw(const SmallRawCase& k) {
    std::vector<std::pair<int, int>> order;  // (row, col) of each group
    const int even_width = k.width & ~1;
    int end = 0;
    // A slice advances end by half its stored width, since each two-site group holds four samples.
    // The slice that is unsliced, or that would pass width − 1, is clipped to the even width and
    // ends the loop, so slices[2] is never read. For 10 wide with {2, 8, 2}, the slices are 0–4,
    // 4–8 and 8–10.
    for (int s = 0; s <= k.slices[0]; s++) {
        const int start = end;
        end += k.slices[1] / 2;
        const bool clipped = !k.slices[0] || end > k.width - 1;
        if (clipped) end = even_width;
        for (int r = 0; r < k.height; r++)
            for (int c = start; c < end; c += 2) order.emplace_back(r, c);
        if (clipped) break;
    }
    LjpegImage image;
    image.precision = 15;
    image.components = 4;
    image.luma_pair = true;
    image.columns = k.groups_per_stream_row;
    image.frame_columns = 2 * k.groups_per_stream_row;
    // Each stream row holds groups_per_stream_row groups. Odd width 9 × 3 gives 4 groups per row,
    // 12 groups and 3 rows.
    image.rows = static_cast<int>(order.size()) / k.groups_per_stream_row;
    for (auto [r, c] : order) {
        const YccGroup g = ycc_at(r, c);
        // Chroma is stored as 14-bit two's complement.
        for (int v : {g.y0, g.y1, g.cb & 0x3FFF, g.cr & 0x3FFF})
            image.samples.push_back(static_cast<uint16_t>(v));
    }
    return write_ljpeg(image);
}

// What a site becomes: chroma of odd columns from both neighbours, then to scaled RGB.
std::array<unsigned, 3> small_raw_rgb(const SmallRawCase& k, const uint16_t multipliers[3], int row,
                                      int col) {
    const int even = col & ~1;
    const YccGroup g = ycc_at(row, even);
    const int y = col & 1 ? g.y1 : g.y0;
    int cb = g.cb, cr = g.cr;
    // An odd width's last column is never filled, so its left neighbour averages with zero.
    if (col & 1 && (col + 1 < k.width - 1 || k.width % 2)) {
        const YccGroup right = col + 1 < (k.width & ~1) ? ycc_at(row, col + 1) : YccGroup{};
        cb = (cb + right.cb + 1) >> 1;
        cr = (cr + right.cr + 1) >> 1;
    }
    // Red is y + cr and blue y + cb. Green subtracts (cb × 778 + cr × 2048) / 4096 from y. Each is
    // offset by 512, scaled by multiplier / 1024 and clamped to 16 bits; green's multiplier of
    // 1024 therefore leaves y − 512 for zero chroma.
    const int64_t rgb[3] = {y + cr, (int64_t{y} * 4096 - cb * 778 - cr * 2048) >> 12, y + cb};
    std::array<unsigned, 3> out{};
    for (int c = 0; c < 3; c++)
        out[c] = static_cast<unsigned>(
            std::clamp<int64_t>(((rgb[c] - 512) * multipliers[c]) >> 10, 0, 65535));
    return out;
}

class SmallRaw : public testing::TestWithParam<SmallRawCase> {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_P(SmallRaw, GivesBackTheEncodedPicture) {
    const SmallRawCase& k = GetParam();
    identify_as({k.width, k.height, k.width, k.height, 0, 0}, Loader::small_raw_ycc_load_raw, 4095);
    state.cfa_pattern = 0;
    std::copy(k.slices, k.slices + 3, state.slice_widths);
    const uint16_t multipliers[3] = {1500, 1024, 2100};
    std::copy(multipliers, multipliers + 3, state.sraw_multipliers);
    Outcome out = decode(encode_small_raw(k));
    ASSERT_TRUE(out.decoded) << out.messages;
    EXPECT_EQ(out.messages, "");
    // The loader sets a 14-bit white level regardless of the one passed in.
    EXPECT_EQ(state.white_level, 16383u);
    int wrong = 0;
    for (int r = 0; r < k.height; r++)
        for (int c = 0; c < (k.width & ~1); c++) {
            const auto expected = small_raw_rgb(k, multipliers, r, c);
            const auto& got = state.image_buffer[static_cast<size_t>(r) * k.width + c];
            for (int ch = 0; ch < 3; ch++)
                if (got[ch] != expected[ch] && wrong++ < 5)
                    ADD_FAILURE() << "site " << r << "," << c << " channel " << ch << ": "
                                  << got[ch] << " instead of " << expected[ch];
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmallRaw,
    testing::Values(SmallRawCase{"unsliced", 10, 4, {0, 0, 0}, 5},
                    SmallRawCase{"odd_width", 9, 3, {0, 0, 0}, 4},
                    SmallRawCase{"two_slices", 8, 3, {1, 8, 8}, 3},
                    SmallRawCase{"three_slices_last_narrow", 10, 2, {2, 8, 2}, 2}),
    [](const testing::TestParamInfo<SmallRawCase>& info) { return std::string(info.param.name); });

TEST_F(LjpegLoaders, SmallRawSliceTableShortOfTheWidthIsReportedOnce) {
    // {1, 4, 4} advances two columns per slice, so its two slices cover columns 0–4 of 10; the
    // loader meets a table that falls short of the width.
    const SmallRawCase k = {"short", 10, 4, {1, 4, 4}, 4};
    identify_as({k.width, k.height, k.width, k.height, 0, 0}, Loader::small_raw_ycc_load_raw, 4095);
    state.cfa_pattern = 0;
    std::copy(k.slices, k.slices + 3, state.slice_widths);
    Outcome out = decode(encode_small_raw(k));
    EXPECT_TRUE(out.decoded);
    EXPECT_EQ(line_count(out.messages), 1) << out.messages;
}

TEST_F(LjpegLoaders, SmallRawStreamShorterThanThePictureIsReportedOnce) {
    const SmallRawCase k = {"short", 10, 4, {0, 0, 0}, 5};
    // The container is three rows taller than the encoded stream, so the stream runs out early.
    identify_as({k.width, k.height + 3, k.width, k.height + 3, 0, 0},
                Loader::small_raw_ycc_load_raw, 4095);
    state.cfa_pattern = 0;
    Outcome out = decode(encode_small_raw(k));
    EXPECT_TRUE(out.decoded);
    EXPECT_EQ(line_count(out.messages), 1) << out.messages;
}

// A stream of one component holds a quarter of the samples the four-sample groups would read.
TEST_F(LjpegLoaders, SmallRawOfOneComponentIsReportedOnce) {
    // The stream holds 4 × 16 single samples where the loader reads groups of four.
    identify_as({16, 4, 16, 4, 0, 0}, Loader::small_raw_ycc_load_raw, 4095);
    state.cfa_pattern = 0;
    LjpegImage image;
    image.rows = 4;
    image.columns = 16;
    image.samples.assign(4 * 16, 100);
    Outcome out = decode(write_ljpeg(image));
    EXPECT_TRUE(out.decoded);
    EXPECT_EQ(line_count(out.messages), 1) << out.messages;
}

// ---- lossy_jpeg_load_raw ----

// A camera's JPEG as stored: every byte pair swapped (an odd last byte stays).
Bytes swap_pairs(Bytes bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

struct LossyFixture {
    Bytes jpeg;
    // The reference is the decoded picture that the comparison is made against.
    DecodedJpeg reference;  // as the JPEG library itself decodes it
};

LossyFixture lossy_fixture(int width, int height) {
    TempDir dir;
    LossyFixture f;
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.quality = 90;
    f.jpeg = make_jpeg(spec);
    write_file(dir.file("plain.jpg"), f.jpeg);
    f.reference = decode_jpeg_file(dir.file("plain.jpg"));
    return f;
}

TEST_F(LjpegLoaders, LossyJpegSpreadsEachPixelOverTwoByTwoSites) {
    const int width = 24, height = 10;
    const LossyFixture f = lossy_fixture(width, height);
    ASSERT_TRUE(f.reference.ok);
    // The sensor is twice the JPEG's height, since each JPEG row feeds two sensor rows. Six filler
    // bytes precede the JPEG at data_offset.
    identify_as({width, 2 * height, width, 2 * height, 0, 0}, Loader::lossy_jpeg_load_raw, 4095);
    state.data_offset = 6;
    Bytes file(6, 0xAB);
    append(file, swap_pairs(f.jpeg));
    Outcome out = decode(file);
    ASSERT_TRUE(out.decoded) << out.messages;
    EXPECT_EQ(out.messages, "");
    // Each site sums two 8-bit values, so the white level is 2 × 255.
    EXPECT_EQ(state.white_level, 510u);
    auto rgb = [&](int y, int x, int c) {
        return unsigned{f.reference.rgb[(static_cast<size_t>(y) * width + x) * 3 + c]};
    };
    int wrong = 0;
    for (int r = 0; r < 2 * height; r++)
        for (int c = 0; c < width; c++) {
            const int y = r / 2, even = c & ~1;
            unsigned expected;
            // Greens sit where row and column parity match. An even row's green takes pixel even
            // and an odd row's takes pixel even + 1, each doubled. Red on even rows and blue on
            // odd rows sum the pair; for example, site (0, 1) is R(0, 0) + R(0, 1).
            if ((r & 1) == (c & 1))  // the two greens
                expected = rgb(y, r & 1 ? even + 1 : even, 1) * 2;
            else if (r % 2 == 0)
                expected = rgb(y, even, 0) + rgb(y, even + 1, 0);
            else
                expected = rgb(y, even, 2) + rgb(y, even + 1, 2);
            const unsigned got = state.image_buffer[static_cast<size_t>(r) * width + c]
                                                   [pelraw::sensor_colour(state, r, c)];
            if (got != expected && wrong++ < 5)
                ADD_FAILURE() << "site " << r << "," << c << ": " << got << " instead of "
                              << expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(LjpegLoaders, LossyJpegOfAnotherSizeStopsTheInput) {
    const LossyFixture f = lossy_fixture(24, 10);
    // The 22-row sensor needs an 11-row JPEG, but the fixture has 10, so decoding throws a
    // FatalError whose code is compared.
    identify_as({24, 22, 24, 22, 0, 0}, Loader::lossy_jpeg_load_raw, 4095);
    EngineInput input(swap_pairs(f.jpeg));
    testing::internal::CaptureStderr();
    int code = 0;
    try {
        pelraw::decode_image(state);
    } catch (const pelraw::FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: incorrect JPEG dimensions\n");
    EXPECT_EQ(code, 3);
}

// Cut short or not a JPEG at all: one message, no crash, the input goes on to its output.
TEST_F(LjpegLoaders, DamagedLossyJpegIsReportedOnce) {
    const LossyFixture f = lossy_fixture(24, 10);
    Bytes truncated = swap_pairs(f.jpeg);
    truncated.resize(truncated.size() / 2);
    Bytes garbage(900);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = static_cast<uint8_t>(i * 7919 >> 3);
    // The inputs are half a JPEG, 900 noise bytes and an empty file; each must produce exactly one
    // message and still return true.
    for (const Bytes& file : {truncated, garbage, Bytes{}}) {
        reset_engine();
        identify_as({24, 20, 24, 20, 0, 0}, Loader::lossy_jpeg_load_raw, 4095);
        Outcome out = decode(file);
        EXPECT_TRUE(out.decoded);
        EXPECT_EQ(line_count(out.messages), 1) << out.messages;
    }
}

}  // namespace
