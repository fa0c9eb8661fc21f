#include "engine/raw/io/bits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/fatal.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/input_file.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::read_bits;

namespace {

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
    const Step steps[] = {{1, 1},           {3, 0b010},           {0, 0},
                          {8, 0b11000101},  {12, 0b001111110000}, {3, 0},
                          {9, 0b011111000}, {4, 0b0001}};
    for (const Step& s : steps) EXPECT_EQ(read_bits(state, s.n), s.expected) << s.n;
    EXPECT_EQ(pelraw::tell_input(state), 5);
    EXPECT_EQ(state.data_error, 0);
}

TEST_F(BitsTest, ZeroBitsReadNothing) {
    InputFile input({0x12});
    EXPECT_EQ(read_bits(state, 0), 0u);
    EXPECT_EQ(pelraw::tell_input(state), 0);
}

TEST_F(BitsTest, TwentyFiveBitsAtOnce) {
    InputFile input({0x80, 0x00, 0x01, 0xFF, 0x55});
    EXPECT_EQ(read_bits(state, 7), 0x40u);
    EXPECT_EQ(read_bits(state, 25), 0x0001FFu);
    EXPECT_EQ(read_bits(state, 8), 0x55u);
}

TEST_F(BitsTest, StuffedZeroAfterFFIsDropped) {
    struct Case {
        int ff_stuffing;
        std::vector<unsigned> bytes;
    };
    for (Case c : {Case{1, {0xFF, 0x12, 0x34}}, Case{0, {0xFF, 0x00, 0x12}}}) {
        InputFile input({0xFF, 0x00, 0x12, 0x34});
        state.ff_stuffing = c.ff_stuffing;
        for (unsigned expected : c.bytes) EXPECT_EQ(read_bits(state, 8), expected) << c.ff_stuffing;
    }
}

TEST_F(BitsTest, MarkerLatchesUntilReset) {
    InputFile input({0x5A, 0xFF, 0xD0, 0x77, 0x66});
    state.ff_stuffing = 1;
    EXPECT_EQ(read_bits(state, 4), 0x5u);
    EXPECT_EQ(read_bits(state, 8),
              0u);  // needs the marker's bytes: both are consumed, nothing kept
    EXPECT_EQ(pelraw::tell_input(state), 3);
    EXPECT_EQ(read_bits(state, 8), 0u);
    EXPECT_EQ(read_bits(state, 1), 0u);
    EXPECT_EQ(pelraw::tell_input(state), 3);  // nothing read while latched
    read_bits(state, -1);
    EXPECT_EQ(read_bits(state, 8), 0x77u);
    EXPECT_EQ(state.data_error, 0);
}

TEST_F(BitsTest, EndOfFileGivesOnesAndReportsOnce) {
    InputFile input({0x81}, "short.raw");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_bits(state, 8), 0x81u);
    EXPECT_EQ(read_bits(state, 8), 0xFFu);
    EXPECT_EQ(read_bits(state, 12), 0xFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "short.raw: Unexpected end of file\n");
    EXPECT_EQ(state.data_error, 1);
}

TEST_F(BitsTest, EndOfFileEndsAStuffedStream) {
    InputFile input({0x81});
    state.ff_stuffing = 1;
    testing::internal::CaptureStderr();
    read_bits(state, 8);
    EXPECT_EQ(read_bits(state, 8), 0u);  // 0xFF fill then no stuffing byte: taken as a marker
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state.data_error, 1);
}

TEST_F(BitsTest, LengthBeyondTheBufferIsCorruptData) {
    InputFile input({0x12, 0x34, 0x56, 0x78}, "c.raw");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_bits(state, 26), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "c.raw: Corrupt data near 0x0\n");
    EXPECT_EQ(read_bits(state, 8), 0x12u);
}

// Feeds the bit string (padded with ones) and decodes `count` symbols.
std::vector<int> decode_bits(const std::string& bits, const pelraw::DecoderNode* tree, int count) {
    Bytes bytes;
    std::string padded = bits + std::string((8 - bits.size() % 8) % 8 + 8, '1');
    for (size_t i = 0; i < padded.size(); i += 8)
        bytes.push_back(static_cast<uint8_t>(std::stoi(padded.substr(i, 8), nullptr, 2)));
    InputFile input(bytes);
    std::vector<int> symbols;
    for (int i = 0; i < count; i++) symbols.push_back(pelraw::decode_symbol(state, tree));
    return symbols;
}

TEST_F(BitsTest, CanonicalCodesOfAHuffmanTable) {
    const uint8_t table[] = {0, 1,  5,  1,  1,  1,  1,  1,  1,  0,  0,  0,  0,  0, 0,
                             0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 99};
    pelraw::reset_decoder_pool(state);
    const uint8_t* end = pelraw::build_decoder(state, table, 0);
    EXPECT_EQ(end, table + 16 + 12);
    struct Code {
        const char* bits;
        int symbol;
    };
    const Code codes[] = {{"00", 10},     {"010", 11},     {"011", 12},      {"100", 13},
                          {"101", 14},    {"110", 15},     {"1110", 16},     {"11110", 17},
                          {"111110", 18}, {"1111110", 19}, {"11111110", 20}, {"111111110", 21}};
    std::string stream;
    std::vector<int> expected;
    for (int i : {11, 0, 6, 3, 9, 1, 7, 5, 2, 8, 4, 10, 0}) {
        stream += codes[i].bits;
        expected.push_back(codes[i].symbol);
    }
    EXPECT_EQ(decode_bits(stream, pelraw::decoder_pool_root(state), 13), expected);
}

TEST_F(BitsTest, TablesFollowEachOtherInThePool) {
    const uint8_t first[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    const uint8_t second[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4};
    pelraw::reset_decoder_pool(state);
    pelraw::build_decoder(state, first, 0);
    const pelraw::DecoderNode* second_root = pelraw::next_free_node(state);
    pelraw::build_decoder(state, second, 0);
    EXPECT_EQ(decode_bits("0", pelraw::decoder_pool_root(state), 1), std::vector<int>{7});
    EXPECT_EQ(decode_bits("10", second_root, 2), (std::vector<int>{4, 3}));
}

TEST_F(BitsTest, EmptyTableDecodesZeroWithoutReading) {
    const uint8_t table[16] = {};
    pelraw::reset_decoder_pool(state);
    EXPECT_EQ(pelraw::build_decoder(state, table, 0), table + 16);
    EXPECT_EQ(pelraw::next_free_node(state), pelraw::decoder_pool_root(state) + 1);
    InputFile input({0x00});
    EXPECT_EQ(pelraw::decode_symbol(state, pelraw::decoder_pool_root(state)), 0);
    EXPECT_EQ(pelraw::tell_input(state), 0);
}

TEST_F(BitsTest, PoolOverflowUnwindsWithCode2) {
    // 1020 codes of lengths 13 to 16 need more nodes than two tables' worth of the pool.
    std::vector<uint8_t> table(16 + 1020, 5);
    for (int i = 0; i < 16; i++) table[i] = i >= 12 ? 255 : 0;
    state.input_name = "big.raw";
    testing::internal::CaptureStderr();
    int code = 0;
    pelraw::reset_decoder_pool(state);
    try {
        for (int i = 0; i < 4; i++) pelraw::build_decoder(state, table.data(), 0);
    } catch (const pelraw::FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "big.raw: decoder table overflow\n");
    EXPECT_EQ(pelraw::next_free_node(state),
              pelraw::decoder_pool_root(state) + pelraw::kDecoderPoolSize);
    pelraw::reset_decoder_pool(state);
    EXPECT_EQ(pelraw::decoder_pool_root(state)->child[0], nullptr);
    EXPECT_EQ(pelraw::next_free_node(state), pelraw::decoder_pool_root(state));
}

// Each decode owns its decoder: reading through one leaves another's bits and trees as they
// were, and the free functions use the decode's own, made once on first use.
TEST_F(BitsTest, DecodersOwnTheirBitsAndTrees) {
    InputFile input({0xA5, 0x0F, 0xC3, 0x3C});
    auto first = std::make_unique<pelraw::EntropyDecoder>();
    auto second = std::make_unique<pelraw::EntropyDecoder>();
    first->read_bits(state, -1);
    second->read_bits(state, -1);
    EXPECT_EQ(first->read_bits(state, 4), 0xAu);  // takes byte 0xA5, keeps 5 buffered
    EXPECT_EQ(second->read_bits(state, 8), 0x0Fu);
    EXPECT_EQ(first->read_bits(state, 4), 0x5u);  // its own buffer, not the second's byte
    // One code of length 1 (symbol 7) and one of length 2 (symbol 9).
    const uint8_t table[16 + 2] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 9};
    first->reset_pool();
    first->build(state, table, 0);
    pelraw::DecoderNode* first_root = first->pool_root();
    {
        auto other = std::make_unique<pelraw::DecodeState>();
        other->input = state.input;  // a second decode reading on in the same stream
        EXPECT_EQ(other->readers.decoder, nullptr);
        pelraw::reset_decoder_pool(*other);
        ASSERT_NE(other->readers.decoder, nullptr);
        EXPECT_EQ(pelraw::decoder_pool_root(*other), other->readers.decoder->pool_root());
        EXPECT_EQ(&pelraw::decoder_of(*other), other->readers.decoder.get());
        EXPECT_NE(pelraw::decoder_pool_root(*other), pelraw::decoder_pool_root(state));
        EXPECT_EQ(pelraw::read_bits(*other, 8), 0xC3u);
    }
    // Symbol 7 is code "0", symbol 9 code "10"; the next byte 0x3C is 0011 1100.
    EXPECT_EQ(first->decode_symbol(state, first_root), 7);
    EXPECT_EQ(first->decode_symbol(state, first_root), 7);
    EXPECT_EQ(first->read_bits(state, 3), 7u);
    EXPECT_EQ(first->decode_symbol(state, first_root), 9);
    EXPECT_EQ(first->decode_symbol(state, first_root), 7);
}

// ---- table decoding against the bit-by-bit walk ----

// The walk every code must decode as: one bit per step, a missing branch decodes as 0, a code
// the table lacks is corrupt data.
int walk_bit_by_bit(const pelraw::DecoderNode* node) {
    while (node->child[0]) {
        node = node->child[read_bits(state, 1)];
        if (!node) return 0;
    }
    if (node->lookup == pelraw::kMissingCode) pelraw::report_data_error(state);
    return node->leaf;
}

std::vector<uint8_t> dht(std::vector<int> counts, int first_symbol = 1) {
    std::vector<uint8_t> table(counts.begin(), counts.end());
    table.resize(16, 0);
    int symbols = 0;
    for (int c : counts) symbols += c;
    for (int i = 0; i < symbols; i++) table.push_back(static_cast<uint8_t>(first_symbol + i * 7));
    return table;
}

// Tables with codes from 1 to 16 bits long; the short ones and the one-symbol one too.
std::vector<std::vector<uint8_t>> sample_tables() {
    std::vector<uint8_t> long_codes = {0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117};
    for (int i = 0; i < 162; i++) long_codes.push_back(static_cast<uint8_t>(i * 37 + 3));
    return {dht({0, 1, 5, 1, 1, 1, 1, 1, 1}, 10),
            long_codes,
            dht({0, 2, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}),
            dht({1}),
            dht({}),
            dht({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}),
            dht({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1})};  // codes left unused decode as 0
}

Bytes bytes_of(const std::string& bits) {
    std::string padded = bits + std::string((8 - bits.size() % 8) % 8, '0');
    Bytes bytes;
    for (size_t i = 0; i < padded.size(); i += 8)
        bytes.push_back(static_cast<uint8_t>(std::stoi(padded.substr(i, 8), nullptr, 2)));
    return bytes;
}

struct Decoded {
    std::vector<long> values;  // symbols, extra bits and input positions in turn
    int data_error;
    bool operator==(const Decoded&) const = default;
};

// Builds `table` as tree number `slot` of a fresh pool (the ones before are copies of the
// first sample table), then decodes `count` symbols each followed by `extra(symbol)` bits.
template <class Extra>
Decoded decode_stream(const Bytes& bytes, int stuffing, const std::vector<uint8_t>& table, int slot,
                      bool bit_by_bit, int count, Extra extra, int lead = 0) {
    InputFile input(bytes);
    state.ff_stuffing = stuffing;
    testing::internal::CaptureStderr();
    pelraw::reset_decoder_pool(state);
    const std::vector<uint8_t> filler = dht({0, 1, 5, 1}, 10);
    for (int i = 0; i < slot; i++) pelraw::build_decoder(state, filler.data(), 0);
    const pelraw::DecoderNode* root = pelraw::next_free_node(state);
    pelraw::build_decoder(state, table.data(), 0);
    read_bits(state, lead);
    Decoded out;
    for (int i = 0; i < count; i++) {
        const int symbol = bit_by_bit ? walk_bit_by_bit(root) : pelraw::decode_symbol(state, root);
        out.values.push_back(symbol);
        out.values.push_back(read_bits(state, extra(symbol)));
        out.values.push_back(static_cast<long>(pelraw::tell_input(state)));
    }
    out.data_error = state.data_error;
    testing::internal::GetCapturedStderr();
    return out;
}

// Every code of every sample table, at several bit positions, followed by bits that must
// stay unread.
TEST_F(BitsTest, TableDecodingGivesEveryCodeAsTheWalk) {
    for (const auto& table : sample_tables()) {
        int symbols = 0;
        for (int i = 0; i < 16; i++) symbols += table[i];
        unsigned code = 0;
        int k = 0;
        for (int length = 1; length <= 16; length++, code <<= 1)
            for (int n = 0; n < table[length - 1]; n++, k++, code++) {
                std::string bits;
                for (int b = length - 1; b >= 0; b--) bits += (code >> b & 1) ? '1' : '0';
                for (int lead : {0, 5}) {
                    SCOPED_TRACE(testing::Message() << "code " << bits << " after " << lead);
                    const Bytes stream = bytes_of(std::string(lead, '1') + bits + "1011001110");
                    auto trailer = [](int) { return 10; };
                    const Decoded looked_up =
                        decode_stream(stream, 0, table, 1, false, 1, trailer, lead);
                    EXPECT_EQ(looked_up,
                              decode_stream(stream, 0, table, 1, true, 1, trailer, lead));
                    EXPECT_EQ(looked_up.values[0], table[16 + k]);
                    EXPECT_EQ(looked_up.values[1], 0b1011001110);
                }
            }
        EXPECT_EQ(k, symbols);
    }
}

// Random streams with stuffed bytes, markers and an early end: the same symbols, the same
// bits left and the same input positions as the walk, with the table and without it (trees
// built after the last table walk bit by bit).
TEST_F(BitsTest, TableDecodingReadsTheInputAsTheWalk) {
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
    const auto tables = sample_tables();
    for (size_t t = 0; t < tables.size(); t++)
        for (int slot : {0, pelraw::kLookupTables})
            for (int round = 0; round < 16; round++) {
                Bytes bytes;
                const int size = 4 + static_cast<int>(next() % 24);
                for (int i = 0; i < size; i++) {
                    const unsigned r = next() % 16;
                    if (r == 0) {
                        bytes.insert(bytes.end(), {0xFF, 0x00});
                    } else if (r == 1 && round % 2) {
                        bytes.insert(bytes.end(), {0xFF, static_cast<uint8_t>(0xD0 + r)});
                    } else {
                        bytes.push_back(static_cast<uint8_t>(next()));
                    }
                }
                const int stuffing = round % 3 != 0;
                auto extra = [](int symbol) { return symbol & 15; };
                SCOPED_TRACE(testing::Message()
                             << "table " << t << " slot " << slot << " round " << round);
                EXPECT_EQ(decode_stream(bytes, stuffing, tables[t], slot, false, 30, extra),
                          decode_stream(bytes, stuffing, tables[t], slot, true, 30, extra));
            }
}

// A marker in the middle of a code: the bits before it are the code's, zeros follow.
TEST_F(BitsTest, MarkerInsideACodeEndsItWithZeros) {
    const auto table = dht({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3});  // 16-bit codes
    // Eight bits, then the marker: the code ends in zeros and is the first symbol's.
    Bytes stream = {0x00, 0xFF, 0xD0, 0x55};
    auto none = [](int) { return 0; };
    const Decoded walked = decode_stream(stream, 1, table, 0, true, 2, none);
    const Decoded looked_up = decode_stream(stream, 1, table, 0, false, 2, none);
    EXPECT_EQ(looked_up, walked);
    EXPECT_EQ(looked_up.values[0], table[16]);
    EXPECT_EQ(looked_up.values[2], 3);  // the marker is consumed, nothing after it
    EXPECT_EQ(looked_up.values[3], table[16]);
}

// Bits that no code of the table starts with: 0 and corrupt data, reported once; a whole
// empty table is no error.
TEST_F(BitsTest, CodeMissingFromTheTableIsCorruptData) {
    const auto table = dht({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});  // 0, 10, 11000000000
    for (bool after_table_length : {false, true}) {
        // 111 and 1101 start no code: found at the third bit, or past the table's 10 bits.
        const Bytes stream = after_table_length ? bytes_of(
                                                      "0"
                                                      "10"
                                                      "11000000001"
                                                      "0")
                                                : bytes_of(
                                                      "0"
                                                      "111"
                                                      "0");
        InputFile input(stream, "m.raw");
        pelraw::reset_decoder_pool(state);
        pelraw::build_decoder(state, table.data(), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelraw::decode_symbol(state, pelraw::decoder_pool_root(state)), table[16]);
        if (after_table_length) {
            EXPECT_EQ(pelraw::decode_symbol(state, pelraw::decoder_pool_root(state)), table[17]);
            EXPECT_EQ(state.data_error, 0);
        }
        EXPECT_EQ(pelraw::decode_symbol(state, pelraw::decoder_pool_root(state)), 0);
        EXPECT_EQ(pelraw::decode_symbol(state, pelraw::decoder_pool_root(state)), table[16]);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "m.raw: Corrupt data near 0x" + std::to_string(stream.size()) + "\n");
        EXPECT_EQ(state.data_error, 1);
    }
    const Bytes none = {0x00};
    InputFile input(none);
    pelraw::reset_decoder_pool(state);
    const auto empty = dht({});
    pelraw::build_decoder(state, empty.data(), 0);
    EXPECT_EQ(pelraw::decode_symbol(state, pelraw::decoder_pool_root(state)), 0);
    EXPECT_EQ(state.data_error, 0);
}

}  // namespace
