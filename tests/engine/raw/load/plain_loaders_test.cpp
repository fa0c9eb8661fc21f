// Round trips through the plain loaders: a tiny encoder per layout writes chosen samples,
// the loader and the document-mode pipeline must give them back exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "engine/raw/registry/registry.h"
#include "engine/base/fatal.h"
#include "engine/raw/decode.h"
#include "engine/raw/process/steps.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/msb_bits.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

// Sizes of the raw sensor area and of the visible picture inside it; visible site (r, c) sits at
// sensor site (r + top, c + left), as sensor_value reads it.
struct Geometry {
    int raw_width, raw_height, width, height, top, left;
};

// One row of kCases: the loader under test, its geometry, and an encoder that builds the file
// bytes from this same case, so mask and geometry stay consistent between writing and checking.
struct LoaderCase {
    const char* name;
    Loader loader;
    Geometry g;
    // Applied to every sample and also stored as white_level by identify_as; 0xFFF means 12-bit
    // samples, for instance.
    unsigned mask;  // sample range of the layout
    // Three channels per site: identify_as sets cfa_pattern to 0, the test sets three TIFF samples
    // and expects color_count 3.
    bool full_colour;
    std::function<Bytes(const LoaderCase&)> encode;
    // Runs last in identify_as, so it can override any field set there.
    std::function<void()> setup = [] {};
};

// The sample of visible site (row, col), channel c; inside the layout's range.
unsigned sample(const LoaderCase& k, int row, int col, int c = 0) {
    // Channel c adds 1000 so the three channels of one site differ before masking; for example row
    // 1, col 2, channel 0 gives 131 + 58 + 7 = 196 under any mask shown here.
    return (row * 131u + col * 29u + c * 1000u + 7u) & k.mask;
}

// Sensor-site value: the visible sample, or a marker in the margins.
unsigned sensor_value(const LoaderCase& k, int row, int col) {
    // Margin sites get a fixed 3, and they are never checked, because only the visible picture is
    // compared.
    int r = row - k.g.top, c = col - k.g.left;
    if (r < 0 || c < 0 || r >= k.g.height || c >= k.g.width) return 3 & k.mask;
    return sample(k, r, c);
}

// Low byte first, matching the little-endian order 0x4949 that identify_as sets.
void put_le16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Every sensor site, margins included, row-major, two bytes each.
Bytes encode_unpacked(const LoaderCase& k) {
    Bytes out;
    for (int r = 0; r < k.g.raw_height; r++)
        for (int c = 0; c < k.g.raw_width; c++) put_le16(out, sensor_value(k, r, c));
    return out;
}

// One byte per sensor site; the case's 0xFF mask keeps the cast lossless.
Bytes encode_eight_bit(const LoaderCase& k) {
    Bytes out;
    for (int r = 0; r < k.g.raw_height; r++)
        for (int c = 0; c < k.g.raw_width; c++)
            out.push_back(static_cast<uint8_t>(sensor_value(k, r, c)));
    return out;
}

// Five bytes per four sites: the four upper 8-bit parts, then one byte holding each site's low 2
// bits at bit 2j. raw_width must be a multiple of 4 (24 here).
Bytes encode_nokia(const LoaderCase& k) {
    Bytes out;
    for (int r = 0; r < k.g.raw_height; r++)
        for (int c = 0; c < k.g.raw_width; c += 4) {
            uint8_t low = 0;
            for (int j = 0; j < 4; j++) {
                unsigned v = sensor_value(k, r, c + j);
                out.push_back(static_cast<uint8_t>(v >> 2));
                low |= static_cast<uint8_t>((v & 3) << (2 * j));
            }
            out.push_back(low);
        }
    return out;
}

// Rows of 12-bit samples (margins included), each row padded to raw_width bytes.
Bytes encode_packed_12(const LoaderCase& k) {
    // Only height rows are written, so this needs top 0. Each row holds left + width samples, 24 *
    // 12 bits = 36 bytes, and is padded with zeros to raw_width (40) bytes.
    MsbBits bits;
    for (int r = 0; r < k.g.height; r++) {
        size_t start = bits.bytes.size();
        for (int c = 0; c < k.g.left + k.g.width; c++) bits.put(sensor_value(k, r, c), 12);
        // The resize also truncates if a row's bits exceed raw_width bytes, so the case's width
        // must keep each row within 40 bytes.
        bits.bytes.resize(start + k.g.raw_width, 0);
    }
    return bits.bytes;
}

Bytes encode_bitstream_12(const LoaderCase& k) {
    // One continuous 12-bit stream with no padding between rows; the case's setup also sets the
    // camera maker.
    MsbBits bits;
    for (int r = 0; r < k.g.height; r++)
        for (int c = 0; c < k.g.raw_width; c++) bits.put(sensor_value(k, r, c), 12);
    return bits.bytes;
}

// Even rows from the start, odd rows one rounded-up field later.
Bytes encode_two_field_12(const LoaderCase& k) {
    // Each field holds half the rows at 1.5 bytes per sample, width * height * 3 / 4 bytes,
    // rounded up to a multiple of 2048; 24 x 24 gives 432 bytes, so odd rows start at byte 2048.
    size_t field = (static_cast<size_t>(k.g.width) * k.g.height * 3 / 4 + 2047) & ~size_t{2047};
    Bytes out(2 * field, 0);
    for (int parity = 0; parity < 2; parity++) {
        MsbBits bits;
        for (int r = parity; r < k.g.height; r += 2)
            for (int c = 0; c < k.g.width; c++) bits.put(sample(k, r, c), 12);
        std::copy(bits.bytes.begin(), bits.bytes.end(), out.begin() + parity * field);
    }
    return out;
}

// Rows go in the order i * 2 % height, so 0, 2, ..., 22 and then 1, 3, ...; that visits every row
// once only when height is odd (23 here).
Bytes encode_two_field_10(const LoaderCase& k) {
    Bytes out;
    size_t offset = 0;
    for (int i = 0; i < k.g.height; i++) {
        int row = i * 2 % k.g.height;
        // The first odd row starts the second field at the next multiple of 4096 bytes; 12 even
        // rows of 40 bytes end at 480, so row 1 lands at 4096.
        if (row == 1) offset = (offset + 4095) & ~size_t{4095};
        MsbBits bits;
        for (int c = 0; c < k.g.width; c++) bits.put(sample(k, row, c), 10);
        // Grow the output before copying, so the row's raw_width-byte slot exists, with zeros past
        // the 30 bytes of 24 ten-bit samples.
        if (out.size() < offset + k.g.raw_width) out.resize(offset + k.g.raw_width, 0);
        std::copy(bits.bytes.begin(), bits.bytes.end(), out.begin() + offset);
        offset += k.g.raw_width;
    }
    return out;
}

// Eight samples in twelve bytes; even rows in the first half of the file, odd rows after.
Bytes encode_grouped_12(const LoaderCase& k) {
    // Width must be a multiple of 8 (24 here); halves[0] collects even rows and halves[1] odd
    // rows.
    Bytes halves[2];
    for (int r = 0; r < k.g.height; r++)
        for (int c = 0; c < k.g.width; c += 8) {
            unsigned s[8];
            for (int j = 0; j < 8; j++) s[j] = sample(k, r, c + j);
            uint8_t b[12];
            // Each pair (a, b) takes three bytes: a's upper 8 bits, then a's low nibble over b's
            // top nibble, then b's low 8 bits. The pairs' triples sit at byte positions 3-2-1,
            // 0-7-6, 5-4-11 and 10-9-8 of the group.
            b[3] = s[0] >> 4, b[1] = s[1] & 0xFF,
            b[2] = static_cast<uint8_t>((s[0] & 15) << 4 | s[1] >> 8);
            b[0] = s[2] >> 4, b[6] = s[3] & 0xFF,
            b[7] = static_cast<uint8_t>((s[2] & 15) << 4 | s[3] >> 8);
            b[5] = s[4] >> 4, b[11] = s[5] & 0xFF,
            b[4] = static_cast<uint8_t>((s[4] & 15) << 4 | s[5] >> 8);
            b[10] = s[6] >> 4, b[8] = s[7] & 0xFF,
            b[9] = static_cast<uint8_t>((s[6] & 15) << 4 | s[7] >> 8);
            halves[r & 1].insert(halves[r & 1].end(), b, b + 12);
        }
    Bytes out = halves[0];
    out.insert(out.end(), halves[1].begin(), halves[1].end());
    return out;
}

// Little-endian 12-bit pairs with a pad byte at every 16th position of a row.
Bytes encode_olympus(const LoaderCase& k) {
    // 16 bytes per 10 samples: a 30-site row takes 48 bytes. Pairs advance 3 bytes and skip
    // offsets 15 and 31, so the fifteenth pair starts at byte 44 and still fits.
    const size_t row_bytes = static_cast<size_t>(k.g.raw_width) * 16 / 10;
    Bytes out;
    for (int r = 0; r < k.g.raw_height; r++) {
        Bytes row(row_bytes, 0);
        size_t at = 0;
        for (int c = 0; c < k.g.raw_width; c += 2, at += 3) {
            if ((at & 15) == 15) at++;
            unsigned s0 = sensor_value(k, r, c), s1 = sensor_value(k, r, c + 1);
            row[at] = s0 & 0xFF;
            // The middle byte holds s0's top nibble low and s1's low nibble high; the third byte
            // holds s1's upper 8 bits.
            row[at + 1] = static_cast<uint8_t>((s0 >> 8 & 15) | (s1 & 15) << 4);
            row[at + 2] = static_cast<uint8_t>(s1 >> 4);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes encode_packed_10_be(const LoaderCase& k) {
    Bytes out;
    for (int r = 0; r < k.g.height; r++) {
        MsbBits bits;
        // Each row always carries 2576 ten-bit samples, zeros past width: 3220 bytes, padded to
        // the 3232 raw_width bytes. Only height rows are written, so top must be 0.
        for (int c = 0; c < 2576; c++) bits.put(c < k.g.width ? sample(k, r, c) : 0, 10);
        bits.bytes.resize(3232, 0);
        out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    }
    return out;
}

// A 10-bit MSB-first stream cut into 16-bit words stored little-endian.
Bytes encode_word_10(const LoaderCase& k) {
    MsbBits bits;
    for (int r = 0; r < k.g.raw_height; r++)
        for (int c = 0; c < k.g.raw_width; c++) bits.put(sensor_value(k, r, c), 10);
    Bytes out;
    // Swap each byte pair of the stream; the condition drops a trailing odd byte, and here 32 * 24
    // * 10 bits give an even 960 bytes.
    for (size_t i = 0; i + 1 < bits.bytes.size(); i += 2)
        out.push_back(bits.bytes[i + 1]), out.push_back(bits.bytes[i]);
    return out;
}

Bytes encode_rotated_8(const LoaderCase& k) {
    // Every row is 848 bytes, and visible sample c goes to (c + shift) % 848. For row 1 the shift
    // is 1 * 192 + 636 = 828, so column 20 wraps to byte 0.
    static constexpr int kStep[4] = {162, 192, 187, 92}, kStart[4] = {0, 636, 424, 212};
    Bytes out;
    for (int r = 0; r < k.g.height; r++) {
        Bytes row(848, 0);
        long shift = static_cast<long>(r) * kStep[r & 3] + kStart[r & 3];
        for (int c = 0; c < k.g.width; c++)
            row[(c + shift) % 848] = static_cast<uint8_t>(sample(k, r, c));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes encode_dng_12(const LoaderCase& k) {
    MsbBits bits;
    for (int r = 0; r < k.g.raw_height; r++) {
        // 26 samples of 12 bits are 39 whole bytes, so every raw row here fills whole bytes before
        // align().
        for (int c = 0; c < k.g.raw_width; c++) bits.put(sensor_value(k, r, c), 12);
        bits.align();
    }
    return bits.bytes;
}

// Three channel samples per visible site, interleaved, 16 bits each, with no margins; both
// full-colour RGB cases share this encoder.
Bytes encode_rgb_16(const LoaderCase& k) {
    Bytes out;
    for (int r = 0; r < k.g.height; r++)
        for (int c = 0; c < k.g.width; c++)
            for (int ch = 0; ch < 3; ch++) put_le16(out, sample(k, r, c, ch));
    return out;
}

// Four shots, each moved by one site: shot s sees the picture at (row - (s >> 1 & 1), col - (s &
// 1)).
Bytes encode_four_shots(const LoaderCase& k) {
    Bytes out;
    // Each shot covers the whole sensor at 2 bytes a site, after a 16-byte header of four 32-bit
    // offsets: shot s starts at 16 + s * shot_bytes.
    const size_t shot_bytes = static_cast<size_t>(k.g.raw_width) * k.g.raw_height * 2;
    for (int s = 0; s < 4; s++) {
        uint32_t offset = static_cast<uint32_t>(16 + s * shot_bytes);
        for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(offset >> (8 * b)));
    }
    for (int s = 0; s < 4; s++)
        for (int row = 0; row < k.g.raw_height; row++)
            for (int col = 0; col < k.g.raw_width; col++) {
                // Shot s is offset by (s >> 1 & 1, s & 1). With top 1 and left 2, shot 3's sensor
                // site (2, 3) shows visible (0, 0). Across the four shots each site therefore
                // meets every parity of sensor row and column.
                int r = row - k.g.top - (s >> 1 & 1), c = col - k.g.left - (s & 1);
                bool inside = r >= 0 && c >= 0 && r < k.g.height && c < k.g.width;
                // The channel follows the sensor site's parity, 0 + 0, 0 + 1, 1 + 0 or 1 + 1,
                // which the setup's cfa_pattern must agree with.
                put_le16(out, inside ? sample(k, r, c, (row & 1) + (col & 1)) : 3);  // R G / G B
            }
    return out;
}

// Five samples for the first five eighths of the sensor and three for the rest per 10 bytes.
Bytes encode_split_10(const LoaderCase& k) {
    // Each 10-byte block carries 8 sites, so the sensor's site count must divide by 8: 24 x 24 =
    // 576 sites make 72 blocks, sites 0..359 go as "first" and 360..575 as "rest".
    const int blocks = k.g.raw_width * k.g.raw_height / 8;
    auto site = [&](int index) {
        return sensor_value(k, index / k.g.raw_width, index % k.g.raw_width);
    };
    Bytes out;
    for (int b = 0; b < blocks; b++) {
        // Three 10-bit sites packed into 30 bits; pair j takes 6 of them from bit 24 - 6j, above
        // the top 2 bits of its first site, and its second byte is that site's low 8 bits.
        uint32_t rest = site(blocks * 5 + 3 * b) << 20 | site(blocks * 5 + 3 * b + 1) << 10 |
                        site(blocks * 5 + 3 * b + 2);
        for (int j = 0; j < 5; j++) {
            unsigned first = site(5 * b + j);
            out.push_back(static_cast<uint8_t>((rest >> (24 - 6 * j) & 63) << 2 | first >> 8));
            out.push_back(static_cast<uint8_t>(first));
        }
    }
    return out;
}

// Strips of tile_length rows per plane; the offset table first, each strip after its offset
// skips the left margin once.
constexpr int kStripRows = 8;
Bytes encode_leaf_planes(const LoaderCase& k) {
    // Strips round up: 24 rows in 8-row strips make 3 per plane, and the table holds 3 planes *
    // strips 32-bit offsets, 12 * strips bytes.
    const int strips = (k.g.raw_height + kStripRows - 1) / kStripRows;
    // Each strip is the left-margin words followed by kStripRows full raw rows, which is what the
    // offsets step by.
    const size_t strip_bytes = (static_cast<size_t>(k.g.raw_width) * kStripRows + k.g.left) * 2;
    Bytes out;
    for (int i = 0; i < 3 * strips; i++) {
        uint32_t offset = static_cast<uint32_t>(12 * strips + i * strip_bytes);
        for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(offset >> (8 * b)));
    }
    for (int c = 0; c < 3; c++)
        for (int strip = 0; strip < strips; strip++) {
            for (int i = 0; i < k.g.left; i++) put_le16(out, 3);
            for (int row = strip * kStripRows; row < (strip + 1) * kStripRows; row++)
                for (int col = 0; col < k.g.raw_width; col++) {
                    int r = row - k.g.top;
                    // Columns are raw positions after the skipped margin words, so visible column
                    // c is stored at col c. Rows outside the picture and columns from width on are
                    // filled with 3.
                    bool inside = r >= 0 && r < k.g.height && col < k.g.width;
                    put_le16(out, inside ? sample(k, r, col, c) : 3);
                }
        }
    return out;
}

void dng_strips(int samples) {
    // One sample means 12-bit mosaic strips; more means 16-bit full colour. The full-colour tests
    // call it with 3 after setup has run.
    state.tiff_samples = samples;
    state.tiff_bits = samples == 1 ? 12 : 16;
}

// Geometry order is raw width, raw height, visible width, visible height, top, left.
const LoaderCase kCases[] = {
    {"unpacked_16bit_with_margins",
     Loader::unpacked_load_raw,
     {26, 24, 20, 22, 1, 2},
     0xFFF,
     false,
     encode_unpacked},
    {"eight_bit",
     Loader::eight_bit_load_raw,
     {24, 24, 22, 22, 2, 1},
     0xFF,
     false,
     encode_eight_bit},
    {"nokia_10bit_groups",
     Loader::nokia_load_raw,
     {24, 24, 24, 22, 2, 0},
     0x3FF,
     false,
     encode_nokia},
    {"packed_12bit",
     Loader::packed_12bit_load_raw,
     {40, 22, 22, 22, 0, 2},
     0xFFF,
     false,
     encode_packed_12},
    {"bitstream_12bit",
     Loader::bitstream_12bit_load_raw,
     {24, 22, 22, 22, 0, 2},
     0xFFF,
     false,
     encode_bitstream_12,
     [] { std::strcpy(state.camera_make, "NIKON"); }},
    {"two_field_12bit",
     Loader::two_field_12bit_load_raw,
     {24, 24, 24, 24, 0, 0},
     0xFFF,
     false,
     encode_two_field_12},
    {"two_field_10bit_odd_height",
     Loader::two_field_10bit_load_raw,
     {40, 23, 24, 23, 0, 0},
     0x3FF,
     false,
     encode_two_field_10},
    {"grouped_12bit",
     Loader::grouped_12bit_load_raw,
     {24, 24, 24, 24, 0, 0},
     0xFFF,
     false,
     encode_grouped_12},
    {"olympus_pairs_with_padding",
     Loader::olympus_e300_load_raw,
     {30, 24, 26, 22, 2, 2},
     0xFFF,
     false,
     encode_olympus},
    {"packed_10bit_big_endian",
     Loader::packed_10bit_be_load_raw,
     {3232, 22, 30, 22, 0, 0},
     0x3FF,
     false,
     encode_packed_10_be},
    {"word_10bit",
     Loader::word_10bit_load_raw,
     {32, 24, 28, 22, 2, 2},
     0x3FF,
     false,
     encode_word_10},
    {"rotated_8bit",
     Loader::rotated_8bit_load_raw,
     {848, 22, 30, 22, 0, 0},
     0xFF,
     false,
     encode_rotated_8},
    {"dng_12bit_strips",
     Loader::adobe_dng_load_raw_nc,
     {26, 24, 22, 22, 1, 3},
     0xFFF,
     false,
     encode_dng_12,
     [] { dng_strips(1); }},
    {"rgb_16bit_full_colour",
     Loader::rgb_16bit_load_raw,
     {22, 22, 22, 22, 0, 0},
     0xFFFF,
     true,
     encode_rgb_16},
    {"interleaved_16bit_full_colour",
     Loader::interleaved_16bit_load_raw,
     {22, 22, 22, 22, 0, 0},
     0xFFFF,
     true,
     encode_rgb_16,
     [] { state.thumb_misc = 3 << 5 | 16; }},
    {"sinar_four_shots",
     Loader::sinar_4shot_load_raw,
     {26, 24, 22, 20, 1, 2},
     0xFFFF,
     true,
     encode_four_shots,
     [] { state.cfa_pattern = 0x94949494; }},
    {"split_10bit",
     Loader::split_10bit_load_raw,
     {24, 24, 22, 22, 1, 1},
     0x3FF,
     false,
     encode_split_10},
    {"leaf_planes_full_colour",
     Loader::leaf_hdr_load_raw,
     {24, 24, 22, 22, 2, 1},
     0xFFFF,
     true,
     encode_leaf_planes,
     [] { state.tile_length = kStripRows; }},
};

class PlainLoaders : public testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override { reset_engine(); }
};

// Identification's part, as it would leave the state for such a file.
void identify_as(const LoaderCase& k) {
    // The comma-joined assignments are plain sequential stores of both fields.
    const Geometry& g = k.g;
    state.raw_width = static_cast<uint16_t>(g.raw_width),
    state.raw_height = static_cast<uint16_t>(g.raw_height);
    state.image_width = static_cast<uint16_t>(g.width),
    state.image_height = static_cast<uint16_t>(g.height);
    state.top_margin = static_cast<uint16_t>(g.top),
    state.left_margin = static_cast<uint16_t>(g.left);
    // The buffer is exactly the visible picture, so the test indexes it as r * width + c.
    state.buffer_width = state.image_width, state.buffer_height = state.image_height;
    state.load_routine = k.loader;
    state.raw_image_count = 1;
    state.input.order = 0x4949;
    state.cfa_pattern =
        k.full_colour ? 0 : 0xb4b4b4b4;  // greens split, as identification leaves them
    // The white level is the layout's full range.
    state.white_level = k.mask;
    // The identity curve leaves every stored value unchanged.
    for (int i = 0; i < 0x10000; i++) state.tone_curve[i] = static_cast<uint16_t>(i);
    std::strcpy(state.camera_make, "Maker");
    state.raw_document_mode = 2;  // -D: samples as stored
    state.rotate_diagonal_sensor = 0;
    k.setup();
}

TEST_P(PlainLoaders, GiveBackTheEncodedSamples) {
    const LoaderCase& k = GetParam();
    identify_as(k);
    // Overrides the TIFF fields after setup for every full-colour case, including the four-shot
    // and Leaf ones.
    if (k.full_colour) dng_strips(3);
    EngineInput input(k.encode(k));
    testing::internal::CaptureStderr();
    bool decoded = pelraw::decode_image(state);
    std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(decoded) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_EQ(state.data_error, 0);
    EXPECT_EQ(state.color_count, k.full_colour ? 3 : 1);
    // Counts every wrong sample but reports only the first five.
    int wrong = 0;
    for (int r = 0; r < k.g.height; r++)
        for (int c = 0; c < k.g.width; c++)
            for (int ch = 0; ch < (k.full_colour ? 3 : 1); ch++) {
                unsigned got = state.image_buffer[static_cast<size_t>(r) * k.g.width + c][ch];
                if (got != sample(k, r, c, ch) && wrong++ < 5)
                    ADD_FAILURE() << "site " << r << "," << c << " channel " << ch << ": " << got
                                  << " instead of " << sample(k, r, c, ch);
            }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainLoaders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoaderCase>& info) {
                             return std::string(info.param.name);
                         });

// A file that ends early: one message for the input, the samples read so far, no crash.
TEST_F(PlainLoaders, TruncatedDataIsReportedOnceAndDecodingGoesOn) {
    // Each case encodes its full file, keeps the first third, and expects decoding still to return
    // true.
    for (const LoaderCase& k : kCases) {
        SCOPED_TRACE(k.name);
        reset_engine();
        identify_as(k);
        if (k.full_colour) dng_strips(3);
        Bytes bytes = k.encode(k);
        bytes.resize(bytes.size() / 3);
        EngineInput input(bytes);
        testing::internal::CaptureStderr();
        bool decoded = pelraw::decode_image(state);
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(decoded);
        // Layouts that read by file position (the second field, the second half) may not run out.
        if (!messages.empty()) {
            EXPECT_EQ(messages, "fixture.raw: Unexpected end of file\n");
        }
    }
}

}  // namespace

namespace {

// Garbage of every kind through every plain loader: never a crash nor a write outside the buffer.
TEST(PlainLoadersHostile, GarbageGeometryAndDataAreSurvived) {
    // Besides the table's loaders, block_768 and Fuji run too; they have no round-trip case.
    const Loader loaders[] = {Loader::unpacked_load_raw,
                              Loader::eight_bit_load_raw,
                              Loader::nokia_load_raw,
                              Loader::packed_12bit_load_raw,
                              Loader::bitstream_12bit_load_raw,
                              Loader::two_field_12bit_load_raw,
                              Loader::two_field_10bit_load_raw,
                              Loader::grouped_12bit_load_raw,
                              Loader::olympus_e300_load_raw,
                              Loader::packed_10bit_be_load_raw,
                              Loader::word_10bit_load_raw,
                              Loader::rotated_8bit_load_raw,
                              Loader::split_10bit_load_raw,
                              Loader::block_768_load_raw,
                              Loader::fuji_load_raw,
                              Loader::adobe_dng_load_raw_nc,
                              Loader::rgb_16bit_load_raw,
                              Loader::interleaved_16bit_load_raw,
                              Loader::leaf_hdr_load_raw,
                              Loader::sinar_4shot_load_raw};
    struct Shape {
        int raw_width, raw_height, width, height, top, left;
    };
    // Shapes include a visible area wider than the raw one (40 over 7), large margins, and a
    // single visible row.
    const Shape shapes[] = {
        {64, 48, 60, 44, 2, 2}, {7, 30, 40, 25, 9, 5}, {1700, 2, 1690, 1, 1, 3}};
    Bytes garbage(3001);
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run feeds the same bytes.
    for (uint8_t& b : garbage) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    for (Loader loader : loaders)
        for (const Shape& shape : shapes)
            for (int layout = 0; layout < 2; layout++) {
                SCOPED_TRACE(std::string(pelraw::routine_name(loader)) + " " +
                             std::to_string(shape.raw_width));
                reset_engine();
                state.raw_width = static_cast<uint16_t>(shape.raw_width);
                state.raw_height = static_cast<uint16_t>(shape.raw_height);
                state.image_width = state.buffer_width = static_cast<uint16_t>(shape.width);
                state.image_height = state.buffer_height = static_cast<uint16_t>(shape.height);
                state.top_margin = static_cast<uint16_t>(shape.top);
                state.left_margin = static_cast<uint16_t>(shape.left);
                state.load_routine = loader;
                state.raw_image_count = 2;
                state.cfa_pattern = layout ? 0 : 0xb4b4b4b4;
                // Every bit set, the largest white level the field can hold.
                state.white_level = 0xFFFFFFFF;
                state.tiff_samples = layout ? 3 : 2;
                state.tiff_bits = layout ? 16 : 14;
                state.rotated_sensor_width = 20;
                state.fuji_layout = static_cast<uint16_t>(layout);
                state.thumb_misc = layout ? 0xFF : 0x3F;  // 7 samples of 31 bits; 1 of 31
                state.selected_image = static_cast<unsigned>(layout);
                state.raw_document_mode = 2;
                state.rotate_diagonal_sensor = 0;
                EngineInput input(garbage);
                testing::internal::CaptureStderr();
                bool decoded = pelraw::decode_image(state);
                // Messages are discarded; only the return value is checked.
                testing::internal::GetCapturedStderr();
                EXPECT_TRUE(decoded);
            }
}

}  // namespace

namespace {

// A crafted size must not make the engine touch gigabytes: refused as out of memory.
TEST(PlainLoadersHostile, HugePictureIsRefusedAsOutOfMemory) {
    reset_engine();
    // 65535 x 65535 sites for a 100-byte input.
    state.image_width = state.buffer_width = state.raw_width = 65535;
    state.image_height = state.buffer_height = state.raw_height = 65535;
    state.load_routine = Loader::unpacked_load_raw;
    state.raw_image_count = 1;
    EngineInput input(Bytes(100, 1));
    testing::internal::CaptureStderr();
    // The refusal comes as a FatalError naming main(), and no picture buffer is left behind.
    EXPECT_THROW(pelraw::decode_image(state), pelraw::FatalError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: Out of memory in main()\n");
    EXPECT_EQ(state.image_buffer, nullptr);
}

// A harness's budget counts every block of the input: the picture fits, the loader's row not.
TEST(PlainLoadersHostile, AllocationBudgetRefusesTheBlockItCannotPay) {
    reset_engine();
    state.image_width = state.buffer_width = state.raw_width = 24;
    state.image_height = state.buffer_height = state.raw_height = 22;
    state.load_routine = Loader::unpacked_load_raw;
    state.raw_image_count = 1;
    EngineInput input(Bytes(100, 1));
    struct Budget {
        // Exactly one byte short: the picture's pixels plus a row of 24 two-byte samples, minus
        // one. The picture buffer fits, and the loader's 48-byte row then exceeds what remains.
        Budget() { pelraw::set_allocation_budget(24 * 22 * sizeof(pelraw::Pixel) + 24 * 2 - 1); }
        // Restoring the unlimited budget on scope exit keeps later tests unconstrained even when
        // an expectation fails.
        ~Budget() { pelraw::set_allocation_budget(SIZE_MAX); }
    } budget;
    testing::internal::CaptureStderr();
    EXPECT_THROW(pelraw::decode_image(state), pelraw::FatalError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fixture.raw: Out of memory in unpacked_load_raw()\n");
}

}  // namespace
