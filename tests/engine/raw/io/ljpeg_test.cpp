/*
 * Tests the lossless JPEG decoder. ljpeg_start parses the markers into a LosslessJpegHeader and,
 * unless only the header is asked for, builds decoding trees in a shared node pool.
 * decode_lossless_row then returns one row of columns × components samples at a time.
 * build_decoder and decode_difference are also driven directly on hand-made tables. Round trips go
 * through write_ljpeg over pseudo-random images so that decoded samples can be compared one for
 * one. Hand-built streams cover rejected headers, oversized tables and short segments. Truncated
 * and scrambled streams check that decoding keeps returning full rows and prints at most one line.
 */
#include "engine/raw/io/ljpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/fatal.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/input_file.h"
#include "tests/engine/fixtures/ljpeg_writer.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::LosslessJpegHeader;

namespace {

// Resetting before each test empties the decoder pool and clears ff_stuffing, dng_version and the
// error counts that these tests check.
class LjpegTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

std::vector<uint16_t> pseudo_random_samples(size_t count, int precision, unsigned seed) {
    std::vector<uint16_t> samples(count);
    for (uint16_t& s : samples) {
        seed = seed * 1103515245u + 12345u;
        s = static_cast<uint16_t>((seed >> 8) & ((1u << precision) - 1));
    }
    return samples;
}

// The sample count is worked out in size_t so that rows × columns × components cannot overflow
// int.
LjpegImage make_image(int rows, int columns, int components, int precision, unsigned seed) {
    LjpegImage image;
    image.rows = rows;
    image.columns = columns;
    image.components = components;
    image.precision = precision;
    image.samples =
        pseudo_random_samples(static_cast<size_t>(rows) * columns * components, precision, seed);
    return image;
}

// started is ljpeg_start's result, samples holds every decoded row end to end, and err is
// everything printed to stderr.
struct Decoded {
    int started = 0;
    std::vector<uint16_t> samples;
    std::string err;
};

// Starts the stream and decodes `rows` rows through the row decoder.
Decoded decode_stream(const Bytes& stream, int rows) {
    // The name "stream.ljpg" prefixes every message. Asking for more rows than the image has still
    // appends a full row each time, which the corrupt-entropy test relies on.
    InputFile input(stream, "stream.ljpg");
    Decoded result;
    testing::internal::CaptureStderr();
    LosslessJpegHeader header;
    result.started = pelraw::ljpeg_start(state, header, 0);
    if (result.started) {
        for (int r = 0; r < rows; r++) {
            const uint16_t* row = pelraw::decode_lossless_row(state, r, header);
            result.samples.insert(result.samples.end(), row,
                                  row + header.columns * header.components);
        }
    }
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// restart_rows is turned into an interval of restart_rows × columns, so 1 means one restart for
// each row of 5 columns, and 0 gives an interval of 0.
struct RoundTripCase {
    const char* name;
    int components, predictor, restart_rows, precision;
    bool luma_pair;
};

class LjpegRoundTrip : public LjpegTest, public testing::WithParamInterface<RoundTripCase> {};

// The seed depends on the predictor so each case codes different samples. A full decode sets
// ff_stuffing to 1, which a header-only start leaves at 0.
TEST_P(LjpegRoundTrip, DecodesTheEncodedSamples) {
    const RoundTripCase& c = GetParam();
    LjpegImage image = make_image(6, 5, c.components, c.precision, 7u + c.predictor);
    image.predictor = c.predictor;
    image.restart_interval = c.restart_rows * image.columns;
    image.luma_pair = c.luma_pair;
    Decoded decoded = decode_stream(write_ljpeg(image), image.rows);
    ASSERT_EQ(decoded.started, 1);
    EXPECT_EQ(decoded.samples, image.samples);
    EXPECT_EQ(decoded.err, "");
    EXPECT_EQ(state.data_error, 0);
    EXPECT_EQ(state.ff_stuffing, 1);
}

// Between them the cases use predictors 1 to 7, 1 to 4 components, precisions from 8 to 16 and
// restarts every 1, 2 or 3 rows.
INSTANTIATE_TEST_SUITE_P(
    Table, LjpegRoundTrip,
    testing::Values(RoundTripCase{"one_component", 1, 1, 0, 12, false},
                    RoundTripCase{"two_components_p2", 2, 2, 0, 14, false},
                    RoundTripCase{"three_components_p3", 3, 3, 0, 8, false},
                    RoundTripCase{"predictor4", 1, 4, 0, 12, false},
                    RoundTripCase{"predictor5", 2, 5, 0, 12, false},
                    RoundTripCase{"predictor6", 1, 6, 0, 15, false},
                    RoundTripCase{"predictor7", 3, 7, 0, 12, false},
                    RoundTripCase{"restart_each_row", 2, 1, 1, 12, false},
                    RoundTripCase{"restart_two_rows_p6", 1, 6, 2, 12, false},
                    RoundTripCase{"four_components", 4, 1, 0, 15, false},
                    RoundTripCase{"four_as_luma_pair_restart", 4, 1, 3, 15, true},
                    RoundTripCase{"full_16_bits", 1, 1, 0, 16, false}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Jumps such as 0 to 32768 and 32767 to 65535 differ by 32768, the one difference that needs the
// length-16 category.
TEST_F(LjpegTest, ExtremeDifferencesUseTheLength16Code) {
    LjpegImage image = make_image(2, 4, 1, 16, 1);
    image.samples = {0, 32768, 0, 32768, 65535, 32767, 65535, 0};
    Decoded decoded = decode_stream(write_ljpeg(image), image.rows);
    ASSERT_EQ(decoded.started, 1);
    EXPECT_EQ(decoded.samples, image.samples);
}

// With header_only set, the frame and scan fields are filled in, but no row buffer is allocated
// and next_free_node still equals the pool root, so no tree is taken from the pool.
TEST_F(LjpegTest, HeaderOnlyReadsTheFrameAndScanWithoutTables) {
    LjpegImage image = make_image(3, 7, 3, 14, 3);
    image.predictor = 6;
    image.restart_interval = 7;
    InputFile input(write_ljpeg(image));
    LosslessJpegHeader header;
    ASSERT_EQ(pelraw::ljpeg_start(state, header, 1), 1);
    EXPECT_EQ(header.precision, 14);
    EXPECT_EQ(header.rows, 3);
    EXPECT_EQ(header.columns, 7);
    EXPECT_EQ(header.components, 3);
    EXPECT_EQ(header.predictor, 6);
    EXPECT_EQ(header.restart_interval, 7);
    EXPECT_EQ(header.row_buffer, nullptr);
    EXPECT_EQ(pelraw::next_free_node(state), pelraw::decoder_pool_root(state));  // no tree built
    EXPECT_EQ(state.ff_stuffing, 0);
}

// Components 0 and 1 use one tree and 2 and 3 another, the first starting at the pool root. A
// stream with no restart segment leaves restart_interval at kNoRestartInterval.
TEST_F(LjpegTest, FourComponentsShareTwoTables) {
    LjpegImage image = make_image(1, 2, 4, 12, 5);
    InputFile input(write_ljpeg(image));
    LosslessJpegHeader header;
    ASSERT_EQ(pelraw::ljpeg_start(state, header, 0), 1);
    EXPECT_EQ(header.tables[0], pelraw::decoder_pool_root(state));
    EXPECT_EQ(header.tables[1], header.tables[0]);
    EXPECT_NE(header.tables[2], header.tables[0]);
    EXPECT_EQ(header.tables[3], header.tables[2]);
    EXPECT_EQ(header.restart_interval, pelraw::kNoRestartInterval);
}

// Offset 11 is the frame's component count: two bytes of start marker, two of frame marker, two of
// length, then precision (1), rows (2) and columns (2). The writer puts 3 there, and the header
// still reports 4.
TEST_F(LjpegTest, LumaPairSamplingCountsOneMoreComponent) {
    LjpegImage image = make_image(1, 2, 4, 12, 5);
    image.luma_pair = true;
    Bytes stream = write_ljpeg(image);
    EXPECT_EQ(stream[4 + 2 + 5], 3);  // three frame components are written
    InputFile input(stream);
    LosslessJpegHeader header;
    ASSERT_EQ(pelraw::ljpeg_start(state, header, 1), 1);
    EXPECT_EQ(header.components, 4);
}

// Zeroing byte 0 leaves the stream accepted, so only the byte after it is tested.
TEST_F(LjpegTest, OnlyTheSecondStartByteIsChecked) {
    Bytes stream = write_ljpeg(make_image(1, 1, 1, 8, 1));
    stream[0] = 0x00;
    InputFile input(stream);
    LosslessJpegHeader header;
    EXPECT_EQ(pelraw::ljpeg_start(state, header, 1), 1);
}

// A frame header written with length 9 (7 data bytes) and one stray byte after it.
Bytes short_frame_stream() {
    // The length field says 9, so the segment's data ends at 0x11. 0xAB is the single stray byte
    // before the scan marker, and the scan then selects predictor 1.
    return {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x09, 12, 0, 4, 0, 6, 1,
            0x11, 0xAB, 0xFF, 0xDA, 0x00, 0x08, 1,  1, 0, 1, 0, 0};
}

// Without a DNG version the stray byte is skipped and the header reads 4 rows of 6 columns. With
// version 0x01010000 the same stream is rejected with 0.
TEST_F(LjpegTest, ShortFrameHeaderSkipsOneByteOutsideDng) {
    struct Case {
        uint32_t dng_version;
        int expected;
    };
    for (Case c : {Case{0, 1}, Case{0x01010000, 0}}) {
        state.dng_version = c.dng_version;
        InputFile input(short_frame_stream());
        LosslessJpegHeader header;
        EXPECT_EQ(pelraw::ljpeg_start(state, header, 1), c.expected) << c.dng_version;
        if (c.expected) {
            EXPECT_EQ(header.rows, 4);
            EXPECT_EQ(header.columns, 6);
            EXPECT_EQ(header.components, 1);  // the sampling byte lies outside the segment
            EXPECT_EQ(header.predictor, 1);
        }
    }
}

struct RejectCase {
    const char* name;
    Bytes stream;
    int header_only;
};

class LjpegRejects : public LjpegTest, public testing::WithParamInterface<RejectCase> {};

// A rejected stream returns 0, prints nothing, allocates no row buffer and leaves ff_stuffing at
// 0.
TEST_P(LjpegRejects, ReturnsZeroQuietly) {
    InputFile input(GetParam().stream);
    testing::internal::CaptureStderr();
    LosslessJpegHeader header;
    EXPECT_EQ(pelraw::ljpeg_start(state, header, GetParam().header_only), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(header.row_buffer, nullptr);
    EXPECT_EQ(state.ff_stuffing, 0);
}

// kFrame is a well-formed 2×2, one-component, 12-bit frame of length 11, and kScan a one-component
// scan. The reject cases change single bytes of them.
const Bytes kFrame = {0xFF, 0xC3, 0, 11, 12, 0, 2, 0, 2, 1, 1, 0x11, 0};
const Bytes kScan = {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSoi = {0xFF, 0xD8};

// Cases with header_only 0 fail only on checks made for decoding: a restart interval of 0,
// precision 0 or 17, and no columns. The others fail while the markers are being parsed.
INSTANTIATE_TEST_SUITE_P(
    Table, LjpegRejects,
    testing::Values(
        RejectCase{"empty", {}, 1},
        RejectCase{"not_start_of_image", join({{0xFF, 0xD9}, kFrame, kScan}), 1},
        RejectCase{"tag_not_a_marker", join({kSoi, {0xFF, 0x00, 0, 4, 0, 0}, kFrame, kScan}), 1},
        RejectCase{"segment_length_below_2", join({kSoi, {0xFF, 0xE1, 0, 1}, kFrame, kScan}), 1},
        RejectCase{"restart_interval_0", join({kSoi, kFrame, {0xFF, 0xDD, 0, 4, 0, 0}, kScan}), 0},
        RejectCase{"truncated_segment", join({kSoi, {0xFF, 0xC3, 0, 11, 12, 0}}), 1},
        RejectCase{"ends_before_scan", join({kSoi, kFrame}), 1},
        RejectCase{"no_frame_header", join({kSoi, kScan}), 1},
        RejectCase{"frame_too_short", join({kSoi, {0xFF, 0xC3, 0, 6, 12, 0, 2, 0}, kScan}), 1},
        RejectCase{"five_components", join({kSoi, {0xFF, 0xC3, 0, 8, 12, 0, 2, 0, 2, 5}, kScan}),
                   1},
        RejectCase{"four_plus_luma_pair",
                   join({kSoi, {0xFF, 0xC3, 0, 11, 12, 0, 2, 0, 2, 4, 1, 0x21, 0}, kScan}), 1},
        RejectCase{"precision_0",
                   join({kSoi, {0xFF, 0xC3, 0, 11, 0, 0, 2, 0, 2, 1, 1, 0x11, 0}, kScan}), 0},
        RejectCase{"precision_17",
                   join({kSoi, {0xFF, 0xC3, 0, 11, 17, 0, 2, 0, 2, 1, 1, 0x11, 0}, kScan}), 0},
        RejectCase{"zero_columns_to_decode",
                   join({kSoi, {0xFF, 0xC3, 0, 11, 12, 0, 2, 0, 0, 1, 1, 0x11, 0}, kScan}), 0},
        RejectCase{"scan_predictor_outside_segment", join({kSoi, kFrame, {0xFF, 0xDA, 0, 4, 3, 1}}),
                   1}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// The zero-column frame rejected for decoding is accepted when only the header is wanted.
TEST_F(LjpegTest, ZeroColumnsStillIdentifyHeaderOnly) {
    InputFile input(join({kSoi, {0xFF, 0xC3, 0, 11, 12, 0, 2, 0, 0, 1, 1, 0x11, 0}, kScan}));
    LosslessJpegHeader header;
    EXPECT_EQ(pelraw::ljpeg_start(state, header, 1), 1);
}

// Length 19 covers the length field (2), the class and table byte (1) and 16 counts, so the 255
// symbols claimed for length 16 have no bytes. Reading them as 0, sixteen 0 bits decode category
// 0. The first sample is then the starting prediction, 1 << (12 - 1) = 2048.
TEST_F(LjpegTest, TablesClaimingMoreSymbolsThanTheSegmentStayInside) {
    // One table whose counts claim 255 codes of length 16 but whose segment ends at once.
    Bytes dht = {0xFF, 0xC4, 0, 19, 0};
    for (int i = 0; i < 15; i++) dht.push_back(0);
    dht.push_back(255);
    Bytes stream = join({kSoi, kFrame, dht, kScan, {0, 0, 0, 0, 0, 0, 0, 0}});
    InputFile input(stream);
    LosslessJpegHeader header;
    ASSERT_EQ(pelraw::ljpeg_start(state, header, 0), 1);
    // Symbols past the segment read as 0: the first code (sixteen 0 bits) decodes category 0.
    EXPECT_EQ(pelraw::decode_lossless_row(state, 0, header)[0], 1 << 11);
}

// Each table has 255 codes at each of lengths 13 to 16, which is 1020 codes, all with symbol 1.
// The start prints the input name and throws FatalError with code 2. next_free_node stops exactly
// at the end of the pool.
TEST_F(LjpegTest, TablesOverflowingThePoolUnwindWithCode2) {
    // Four tables of 1020 long codes each need far more than the pool's nodes.
    Bytes dht = {0xFF, 0xC4};
    Bytes body;
    for (int t = 0; t < 4; t++) {
        body.push_back(static_cast<uint8_t>(t));
        for (int i = 0; i < 16; i++) body.push_back(i >= 12 ? 255 : 0);
        body.insert(body.end(), 1020, 1);
    }
    // A big-endian length that counts its own two bytes: 4 × (1 + 16 + 1020) + 2 = 4150.
    dht.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
    dht.push_back(static_cast<uint8_t>(body.size() + 2));
    InputFile input(join({kSoi, kFrame, dht, body, kScan}), "big.dng");
    testing::internal::CaptureStderr();
    LosslessJpegHeader header;
    int code = 0;
    try {
        pelraw::ljpeg_start(state, header, 0);
    } catch (const pelraw::FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "big.dng: decoder table overflow\n");
    EXPECT_EQ(pelraw::next_free_node(state),
              pelraw::decoder_pool_root(state) + pelraw::kDecoderPoolSize);
}

// Three columns of two components still give the first 6 samples. A columns value of 60000, far
// past what the buffer was made for, still returns a row rather than null.
TEST_F(LjpegTest, ColumnsChangedByTheCallerStayInsideTheRowBuffer) {
    LjpegImage image = make_image(4, 6, 2, 12, 11);
    InputFile input(write_ljpeg(image));
    LosslessJpegHeader header;
    ASSERT_EQ(pelraw::ljpeg_start(state, header, 0), 1);
    header.columns = 3;  // a loader that reads pixel pairs halves the columns
    const uint16_t* row = pelraw::decode_lossless_row(state, 0, header);
    EXPECT_EQ(std::vector<uint16_t>(row, row + 6),
              std::vector<uint16_t>(image.samples.begin(), image.samples.begin() + 6));
    header.columns = 60000;
    EXPECT_NE(pelraw::decode_lossless_row(state, 1, header), nullptr);
}

// Half the stream is gone. One end-of-file line is printed, every requested row is still returned
// at full length, and the first sample decodes correctly.
TEST_F(LjpegTest, TruncatedStreamReportsOnceAndKeepsDecoding) {
    LjpegImage image = make_image(8, 16, 2, 12, 9);
    Bytes stream = write_ljpeg(image);
    stream.resize(stream.size() / 2);
    Decoded decoded = decode_stream(stream, image.rows);
    ASSERT_EQ(decoded.started, 1);
    EXPECT_EQ(decoded.err, "stream.ljpg: Unexpected end of file\n");
    EXPECT_EQ(decoded.samples.size(), image.samples.size());
    EXPECT_EQ(decoded.samples[0], image.samples[0]);
}

// 0x1234 and 0xF000 do not fit in 12 bits. They are decoded as written, and a single Corrupt data
// line gives the position.
TEST_F(LjpegTest, SampleBeyondPrecisionIsReportedOnce) {
    LjpegImage image = make_image(3, 4, 1, 12, 2);
    image.samples[5] = 0x1234;
    image.samples[9] = 0xF000;
    Decoded decoded = decode_stream(write_ljpeg(image), image.rows);
    ASSERT_EQ(decoded.started, 1);
    EXPECT_EQ(decoded.samples, image.samples);  // values are kept as decoded
    EXPECT_EQ(decoded.err.rfind("stream.ljpg: Corrupt data near 0x", 0), 0u) << decoded.err;
    EXPECT_EQ(decoded.err.find('\n'), decoded.err.size() - 1);  // one line only
}

// Position of the first entropy-coded byte: just after the scan header.
size_t entropy_start(const Bytes& stream) {
    // Starts after the two start-marker bytes. Each segment is two marker bytes plus a big-endian
    // length that counts itself, so the next one begins at i + 2 + length, until the scan marker
    // 0xDA. The stream is assumed well formed.
    size_t i = 2;
    while (stream[i + 1] != 0xDA) i += 2 + (stream[i + 2] << 8 | stream[i + 3]);
    return i + 2 + (stream[i + 2] << 8 | stream[i + 3]);
}

// A restart every 9 columns means one per row. Each seed rewrites every (1 + seed % 5)-th entropy
// byte. Two extra rows of 9 columns × 3 components add 2 × 27 samples, and at most one line may be
// printed.
TEST_F(LjpegTest, CorruptEntropyDataNeverCrashes) {
    LjpegImage image = make_image(6, 9, 3, 12, 4);
    image.restart_interval = 9;
    Bytes clean = write_ljpeg(image);
    const size_t data_start = entropy_start(clean);
    for (unsigned seed = 1; seed <= 20; seed++) {
        Bytes stream = clean;
        for (size_t i = data_start; i < stream.size(); i += 1 + seed % 5)
            stream[i] = static_cast<uint8_t>(stream[i] * 31 + seed * 17);
        Decoded decoded = decode_stream(stream, image.rows + 2);  // rows past the stream too
        ASSERT_EQ(decoded.started, 1);
        EXPECT_EQ(decoded.samples.size(), image.samples.size() + 2 * 27);
        EXPECT_LE(std::count(decoded.err.begin(), decoded.err.end(), '\n'), 1);
    }
}

// Every header byte is set to each of four values in turn. When a start still succeeds, the
// samples cannot exceed 3 rows × 65535 columns × 4 components.
TEST_F(LjpegTest, DamagedHeadersNeverCrash) {
    LjpegImage image = make_image(3, 5, 2, 12, 6);
    image.restart_interval = 5;
    const Bytes clean = write_ljpeg(image);
    const size_t header_end = entropy_start(clean);
    for (size_t i = 0; i < header_end; i++)
        for (uint8_t value : {0x00, 0x01, 0x21, 0xFF}) {
            Bytes stream = clean;
            stream[i] = value;
            Decoded decoded = decode_stream(stream, image.rows);
            if (decoded.started) {
                EXPECT_LE(decoded.samples.size(), 3u * 65535 * 4) << i;
            }
        }
}

// The DNG version to set, the difference expected, and how many bytes the decode consumes.
struct Length16Case {
    uint32_t dng_version;
    int expected;
    int64_t bytes_read;
};

class Length16Difference : public LjpegTest, public testing::WithParamInterface<Length16Case> {};

// The 0x40 byte gives code "0" and then the seven bits 1000000. Versions 0x01000000 to 0x0100FFFF
// read 16 extra bits for category 16, here 0x8001, ending in the third byte. Version 0 and
// versions from 0x01010000 on read none and return -32768 after one byte.
TEST_P(Length16Difference, DependsOnDngVersion) {
    // Tree: the single symbol 16 has code "0". Then the 16 bits 1000000000000001.
    const uint8_t table[17] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    // Emptying the pool first puts the new tree at decoder_pool_root, where decode_difference is
    // pointed.
    pelraw::reset_decoder_pool(state);
    pelraw::build_decoder(state, table, 0);
    state.dng_version = GetParam().dng_version;
    InputFile input({0x40, 0x00, 0xFF});
    EXPECT_EQ(pelraw::decode_difference(state, pelraw::decoder_pool_root(state)),
              GetParam().expected);
    EXPECT_EQ(pelraw::tell_input(state), GetParam().bytes_read);
}

INSTANTIATE_TEST_SUITE_P(Table, Length16Difference,
                         testing::Values(Length16Case{0, -32768, 1},
                                         Length16Case{0x01000000, 0x8001, 3},
                                         Length16Case{0x0100FFFF, 0x8001, 3},
                                         Length16Case{0x01010000, -32768, 1},
                                         Length16Case{0x01040000, -32768, 1}));

// An extra-bits value whose top bit is 1 stands as it is. Otherwise it becomes value - (2^n - 1):
// 000 is 0 - 7 = -7, and 01011 is 11 - 31 = -20. Category 17 decodes as 0 and counts one data
// error.
TEST_F(LjpegTest, DifferenceCategoriesSignExtend) {
    struct Case {
        int category;
        Bytes bits;  // code "0" then the extra bits, padded with ones
        int expected;
    };
    const Case cases[] = {
        {0, {0x7F}, 0},    // no extra bits
        {1, {0x3F}, -1},   // 0 -> -1
        {1, {0x7F}, 1},    // 1 -> 1
        {3, {0x0F}, -7},   // 000 -> -7
        {3, {0x4F}, 4},    // 100 -> 4
        {5, {0x2F}, -20},  // 01011 -> 11 - 31
        {17, {0x7F}, 0},   // no such category: reported as corrupt
    };
    for (const Case& c : cases) {
        // A count of 1 at length 1 gives the single code "0", and index 16 holds its symbol, the
        // category under test.
        uint8_t table[17] = {1};
        table[16] = static_cast<uint8_t>(c.category);
        pelraw::reset_decoder_pool(state);
        pelraw::build_decoder(state, table, 0);
        InputFile input(c.bits);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelraw::decode_difference(state, pelraw::decoder_pool_root(state)), c.expected)
            << c.category;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(state.data_error, c.category > 16 ? 1 : 0) << err;
    }
}

}  // namespace
