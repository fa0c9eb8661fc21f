/*
 * Tests the engine's bit reader and Huffman decoder on small byte files that InputFile opens as
 * input. read_bits(n) returns the next n bits, most significant first; 0 reads nothing and -1
 * clears a latched marker. With state.ff_stuffing set, a 0x00 after 0xFF is dropped and any other
 * byte after 0xFF latches zero reads. Past the end of the input, the reader supplies ones and
 * reports once. build_decoder turns 16 length counts plus their symbols into nodes taken in order
 * from one shared pool, decode_symbol walks such a tree from a given root, and running out of
 * nodes throws FatalError with code 2.
 */
#include "engine/load/bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fatal.h"
#include "engine/load/input.h"
#include "engine/state.h"
#include "tests/engine/engine_run.h"
#include "tests/engine/fixtures/input_file.h"

using namespace pelmora_test;
using pelraw::read_bits;
using pelraw::state;

namespace {

// Resets engine state before each test, so settings left in state by one test cannot reach the
// next.
class BitsTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

TEST_F(BitsTest, ReadsMostSignificantBitsFirstAcrossBytes) {
    struct Step {
        int n;
        unsigned expected;
    };
    // 1010 1100 0101 0011 1111 0000 0000 1111 1000 0001
    InputFile input({0xAC, 0x53, 0xF0, 0x0F, 0x81});
    // The widths add up to 40 bits, exactly the five bytes, and several reads straddle a byte
    // boundary; for example, the 8-bit read takes the low nibble of 0xAC and the high nibble of
    // 0x53 to give 1100 0101.
    const Step steps[] = {{1, 1},           {3, 0b010},           {0, 0},
                          {8, 0b11000101},  {12, 0b001111110000}, {3, 0},
                          {9, 0b011111000}, {4, 0b0001}};
    // Streaming the width after a failure names the step that went wrong.
    for (const Step& s : steps) EXPECT_EQ(read_bits(s.n), s.expected) << s.n;
    // All 40 bits came from the five bytes with no sixth byte fetched; a fetch past the end would
    // also have set data_error, which is checked next.
    EXPECT_EQ(pelraw::tell_input(), 5);
    EXPECT_EQ(state.data_error, 0);
}

TEST_F(BitsTest, ZeroBitsReadNothing) {
    InputFile input({0x12});
    // A zero-width read returns 0 without fetching, so the position stays at the first byte.
    EXPECT_EQ(read_bits(0), 0u);
    EXPECT_EQ(pelraw::tell_input(), 0);
}

TEST_F(BitsTest, TwentyFiveBitsAtOnce) {
    InputFile input({0x80, 0x00, 0x01, 0xFF, 0x55});
    // Seven bits of 0x80 leave one 0 bit, so the 25-bit read covers that bit plus 0x00, 0x01 and
    // 0xFF, giving 0x1FF; 25 is the widest read shown working here, while 26 is refused further
    // down.
    EXPECT_EQ(read_bits(7), 0x40u);
    EXPECT_EQ(read_bits(25), 0x0001FFu);
    EXPECT_EQ(read_bits(8), 0x55u);
}

TEST_F(BitsTest, StuffedZeroAfterFFIsDropped) {
    struct Case {
        int ff_stuffing;
        std::vector<unsigned> bytes;
    };
    // With stuffing on, the 0x00 after 0xFF is skipped and the third read already yields 0x34;
    // with stuffing off, the same bytes come back unchanged.
    for (Case c : {Case{1, {0xFF, 0x12, 0x34}}, Case{0, {0xFF, 0x00, 0x12}}}) {
        InputFile input({0xFF, 0x00, 0x12, 0x34});
        state.ff_stuffing = c.ff_stuffing;
        for (unsigned expected : c.bytes) EXPECT_EQ(read_bits(8), expected) << c.ff_stuffing;
    }
}

TEST_F(BitsTest, MarkerLatchesUntilReset) {
    // Once stuffing is on, 0xFF followed by 0xD0 rather than 0x00 is taken as a marker.
    InputFile input({0x5A, 0xFF, 0xD0, 0x77, 0x66});
    state.ff_stuffing = 1;
    EXPECT_EQ(read_bits(4), 0x5u);
    EXPECT_EQ(read_bits(8), 0u);  // needs the marker's bytes: both are consumed, nothing kept
    EXPECT_EQ(pelraw::tell_input(), 3);
    // While the marker is latched, reads of any width return 0 and fetch nothing.
    EXPECT_EQ(read_bits(8), 0u);
    EXPECT_EQ(read_bits(1), 0u);
    EXPECT_EQ(pelraw::tell_input(), 3);  // nothing read while latched
    // Width -1 clears the latch and drops the leftover bits of 0x5A, so the next byte read is 0x77
    // at offset 3.
    read_bits(-1);
    EXPECT_EQ(read_bits(8), 0x77u);
    // Meeting a marker is not counted as a data error.
    EXPECT_EQ(state.data_error, 0);
}

TEST_F(BitsTest, EndOfFileGivesOnesAndReportsOnce) {
    InputFile input({0x81}, "short.raw");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_bits(8), 0x81u);
    // Past the last byte the reader feeds 1 bits instead of failing, so each later read is all
    // ones of its width.
    EXPECT_EQ(read_bits(8), 0xFFu);
    EXPECT_EQ(read_bits(12), 0xFFFu);
    // Two reads ran past the end but only one line appears, prefixed with the name given to
    // InputFile.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "short.raw: Unexpected end of file\n");
    EXPECT_EQ(state.data_error, 1);
}

TEST_F(BitsTest, EndOfFileEndsAStuffedStream) {
    InputFile input({0x81});
    state.ff_stuffing = 1;
    testing::internal::CaptureStderr();
    // This read takes 0x81, leaving the reader at the end of the input.
    read_bits(8);
    EXPECT_EQ(read_bits(8), 0u);  // 0xFF fill then no stuffing byte: taken as a marker
    testing::internal::GetCapturedStderr();
    // End of file still counts as a data error, even though it ended the stream as a marker.
    EXPECT_EQ(state.data_error, 1);
}

TEST_F(BitsTest, LengthBeyondTheBufferIsCorruptData) {
    InputFile input({0x12, 0x34, 0x56, 0x78}, "c.raw");
    testing::internal::CaptureStderr();
    // Asking for 26 bits, one more than the widest read shown working, returns 0 and reports the
    // current offset, 0x0 here.
    EXPECT_EQ(read_bits(26), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "c.raw: Corrupt data near 0x0\n");
    // The refused read consumed nothing, so the first byte is still next.
    EXPECT_EQ(read_bits(8), 0x12u);
}

// Feeds the bit string (padded with ones) and decodes `count` symbols.
std::vector<int> decode_bits(const std::string& bits, const pelraw::DecoderNode* tree, int count) {
    Bytes bytes;
    // Pads to a byte boundary and then adds one more byte of ones; for example, 13 bits get 3 + 8
    // = 11 ones, 24 bits in all, or three bytes, and ones also match what the reader supplies past
    // the end.
    std::string padded = bits + std::string((8 - bits.size() % 8) % 8 + 8, '1');
    // Each group of eight characters is parsed in base 2 with the first character as the top bit,
    // matching the reader's order.
    for (size_t i = 0; i < padded.size(); i += 8)
        bytes.push_back(static_cast<uint8_t>(std::stoi(padded.substr(i, 8), nullptr, 2)));
    InputFile input(bytes);
    std::vector<int> symbols;
    // Every symbol is decoded from the same root, one after another from the shared input.
    for (int i = 0; i < count; i++) symbols.push_back(pelraw::decode_symbol(tree));
    return symbols;
}

TEST_F(BitsTest, CanonicalCodesOfAHuffmanTable) {
    // Bytes 0 to 15 count codes of lengths 1 to 16, here 1 + 5 + 6 × 1 = 12 codes of lengths 2 to
    // 9, and the next 12 bytes are the symbols in code order; 99 lies outside the table, so the
    // returned pointer must stop on it.
    const uint8_t table[] = {0, 1,  5,  1,  1,  1,  1,  1,  1,  0,  0,  0,  0,  0, 0,
                             0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 99};
    // Empties the pool so that this table's root is the pool root.
    pelraw::reset_decoder_pool();
    const uint8_t* end = pelraw::build_decoder(table, 0);
    EXPECT_EQ(end, table + 16 + 12);
    struct Code {
        const char* bits;
        int symbol;
    };
    // In canonical order each length starts at the previous length's last code plus one, shifted
    // left, so after 110 of length 3 comes 1110 of length 4.
    const Code codes[] = {{"00", 10},     {"010", 11},     {"011", 12},      {"100", 13},
                          {"101", 14},    {"110", 15},     {"1110", 16},     {"11110", 17},
                          {"111110", 18}, {"1111110", 19}, {"11111110", 20}, {"111111110", 21}};
    std::string stream;
    std::vector<int> expected;
    // The codes are joined out of order, with index 0 used twice, so each symbol must be found by
    // its prefix alone rather than by its position.
    for (int i : {11, 0, 6, 3, 9, 1, 7, 5, 2, 8, 4, 10, 0}) {
        stream += codes[i].bits;
        expected.push_back(codes[i].symbol);
    }
    EXPECT_EQ(decode_bits(stream, pelraw::decoder_pool_root(), 13), expected);
}

TEST_F(BitsTest, TablesFollowEachOtherInThePool) {
    const uint8_t first[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    const uint8_t second[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4};
    pelraw::reset_decoder_pool();
    pelraw::build_decoder(first, 0);
    // Read between the two builds, because the node after the first table's nodes becomes the
    // second table's root.
    const pelraw::DecoderNode* second_root = pelraw::next_free_node();
    pelraw::build_decoder(second, 0);
    // The first tree still decodes after the second build, so building appends to the pool without
    // overwriting earlier tables.
    EXPECT_EQ(decode_bits("0", pelraw::decoder_pool_root(), 1), std::vector<int>{7});
    // Two codes of length 1: 0 gives 3 and 1 gives 4.
    EXPECT_EQ(decode_bits("10", second_root, 2), (std::vector<int>{4, 3}));
}

TEST_F(BitsTest, EmptyTableDecodesZeroWithoutReading) {
    const uint8_t table[16] = {};
    pelraw::reset_decoder_pool();
    // All sixteen counts are zero, so there are no symbol bytes and the end pointer lies right
    // after the counts.
    EXPECT_EQ(pelraw::build_decoder(table, 0), table + 16);
    // Even an empty table takes one node, its root.
    EXPECT_EQ(pelraw::next_free_node(), pelraw::decoder_pool_root() + 1);
    InputFile input({0x00});
    EXPECT_EQ(pelraw::decode_symbol(pelraw::decoder_pool_root()), 0);
    // Decoding an empty tree gives 0 and reads no byte.
    EXPECT_EQ(pelraw::tell_input(), 0);
}

TEST_F(BitsTest, PoolOverflowUnwindsWithCode2) {
    // 1020 codes of lengths 13 to 16 need more nodes than two tables' worth of the pool.
    std::vector<uint8_t> table(16 + 1020, 5);
    // Counts 12 to 15 stand for code lengths 13 to 16 with 255 codes each, 4 × 255 = 1020 symbols,
    // all of value 5.
    for (int i = 0; i < 16; i++) table[i] = i >= 12 ? 255 : 0;
    // The overflow message starts with this name.
    state.input_name = "big.raw";
    testing::internal::CaptureStderr();
    int code = 0;
    pelraw::reset_decoder_pool();
    try {
        // Builds repeat until one runs out of nodes; the throw leaves the loop, so only the caught
        // code is checked.
        for (int i = 0; i < 4; i++) pelraw::build_decoder(table.data(), 0);
    } catch (const pelraw::FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "big.raw: decoder table overflow\n");
    // The failed build leaves every node of the pool handed out.
    EXPECT_EQ(pelraw::next_free_node(), pelraw::decoder_pool_root() + pelraw::kDecoderPoolSize);
    // Resetting rewinds the free pointer to the root and leaves the root with no first child,
    // ready for a new build.
    pelraw::reset_decoder_pool();
    EXPECT_EQ(pelraw::decoder_pool_root()->child[0], nullptr);
    EXPECT_EQ(pelraw::next_free_node(), pelraw::decoder_pool_root());
}

}  // namespace
