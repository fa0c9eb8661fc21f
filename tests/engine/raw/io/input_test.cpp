#include "engine/raw/io/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/fatal.h"
#include "engine/raw/io/bits.h"
#include "engine/raw/parse/tiff_internal.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/input_file.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::kBigEndian;
using pelraw::kLittleEndian;

namespace {

// Resetting before each test keeps byte order, error counts and input position from leaking
// between tests.
class InputTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

// The order word to set, and the u16 and u32 that the bytes 12 34 A6 F8 must read as under it.
struct OrderCase {
    uint16_t byte_order;
    unsigned u16, u32;
};

class ByteOrder : public InputTest, public testing::WithParamInterface<OrderCase> {};

// The stream holds u16, u32, u16, u32 back to back, so each reader starts where the last one
// stopped, and tell must land on 2+4+2+4 = 12.
TEST_P(ByteOrder, BufferAndFileReadersAgree) {
    const uint8_t bytes[] = {0x12, 0x34, 0xA6, 0xF8};
    state.input.order = GetParam().byte_order;
    EXPECT_EQ(pelraw::buffer_u16(state, bytes), GetParam().u16);
    EXPECT_EQ(pelraw::buffer_u32(state, bytes), GetParam().u32);
    InputFile input({0x12, 0x34, 0x12, 0x34, 0xA6, 0xF8, 0x12, 0x34, 0x12, 0x34, 0xA6, 0xF8});
    EXPECT_EQ(pelraw::read_u16(state), GetParam().u16);
    EXPECT_EQ(pelraw::read_u32(state), GetParam().u32);
    EXPECT_EQ(pelraw::read_tiff_int(state, 3), GetParam().u16);
    EXPECT_EQ(pelraw::read_tiff_int(state, 4), GetParam().u32);
    EXPECT_EQ(pelraw::tell_input(state), 12);
}

// Any order word other than "II" reads big-endian.
INSTANTIATE_TEST_SUITE_P(Table, ByteOrder,
                         testing::Values(OrderCase{kLittleEndian, 0x3412, 0xF8A63412},
                                         OrderCase{kBigEndian, 0x1234, 0x1234A6F8},
                                         OrderCase{0x0000, 0x1234, 0x1234A6F8}));

// Missing bytes read as 0xFF. Little-endian with only 0x12 left gives a low byte of 0x12 and a
// high byte of 0xFF, so 0xFF12. Big-endian 12 34 56 gives 0x1234 and then 0x56 followed by three
// filled bytes, so 0x56FFFFFF. Neither prints anything or counts a data error.
TEST_F(InputTest, EndOfFileFillsWithOnesWithoutReporting) {
    struct Case {
        uint16_t byte_order;
        Bytes bytes;
        unsigned u16, u32;
    };
    const Case cases[] = {
        {kLittleEndian, {}, 0xFFFF, 0xFFFFFFFF},
        {kLittleEndian, {0x12}, 0xFF12, 0xFFFFFFFF},
        {kBigEndian, {0x12}, 0x12FF, 0xFFFFFFFF},
        {kBigEndian, {0x12, 0x34, 0x56}, 0x1234, 0x56FFFFFF},
    };
    // Each pass builds a fresh InputFile, so every case reads from offset 0 while the state itself
    // carries over.
    for (const Case& c : cases) {
        state.input.order = c.byte_order;
        InputFile input(c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelraw::read_u16(state), c.u16);
        EXPECT_EQ(pelraw::read_u32(state), c.u32);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(state.data_error, 0);
    }
}

// One TIFF real read: the type code, the byte order, the exact bytes that type consumes and the
// expected double (NaN when none compares equal).
struct RealCase {
    const char* name;
    int type;
    uint16_t byte_order;
    Bytes bytes;
    double expected;
};

class TiffReal : public InputTest, public testing::WithParamInterface<RealCase> {};

// Checks the value and also that the read took exactly the value's bytes. NaN never equals itself,
// so that case is tested with isnan.
TEST_P(TiffReal, ReadsEachType) {
    state.input.order = GetParam().byte_order;
    InputFile input(GetParam().bytes);
    double value = pelraw::read_tiff_real(state, GetParam().type);
    if (std::isnan(GetParam().expected))
        EXPECT_TRUE(std::isnan(value));
    else
        EXPECT_DOUBLE_EQ(value, GetParam().expected);
    EXPECT_EQ(pelraw::tell_input(state), static_cast<int64_t>(GetParam().bytes.size()));
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rationals divide two unsigned 32-bit words, so 0xFFFFFFFF/1 stays positive. Type 10 is signed,
// giving -1/4 = -0.25. A zero denominator follows double division: 3/0 is infinity and 0/0 is NaN.
// The unknown type 99 consumes one byte, as type 1 does.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffReal,
    testing::Values(
        RealCase{"short", 3, kBigEndian, {0xFF, 0xFE}, 65534},
        RealCase{"long", 4, kLittleEndian, {0x00, 0x00, 0x00, 0x80}, 2147483648.0},
        RealCase{"rational", 5, kBigEndian, {0, 0, 0, 1, 0, 0, 0, 4}, 0.25},
        RealCase{
            "rational_unsigned", 5, kBigEndian, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, 4294967295.0},
        RealCase{"rational_zero_denominator", 5, kBigEndian, {0, 0, 0, 3, 0, 0, 0, 0}, kInfinity},
        RealCase{"zero_over_zero", 5, kBigEndian, {0, 0, 0, 0, 0, 0, 0, 0}, std::nan("")},
        RealCase{"signed_short", 8, kLittleEndian, {0xFE, 0xFF}, -2},
        RealCase{"signed_long", 9, kBigEndian, {0xFF, 0xFF, 0xFF, 0xFD}, -3},
        RealCase{"signed_rational", 10, kLittleEndian, {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0}, -0.25},
        RealCase{"float", 11, kBigEndian, {0x3F, 0xC0, 0x00, 0x00}, 1.5},
        RealCase{"double_ii", 12, kLittleEndian, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}, -1.5},
        RealCase{"double_mm",
                 12,
                 kBigEndian,
                 {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
                 3.141592653589793},
        RealCase{"byte", 1, kBigEndian, {0xC8}, 200},
        RealCase{"unknown_type_byte", 99, kLittleEndian, {0x07}, 7}),
    [](const testing::TestParamInfo<RealCase>& info) { return info.param.name; });

// The bytes 12 34 AB CD FF 00 read as three samples: 0x3412, 0xCDAB and 0x00FF little-endian, and
// 0x1234, 0xABCD and 0xFF00 big-endian, with no data error either way.
TEST_F(InputTest, U16ArraySwapsOnlyForBigEndianFiles) {
    struct Case {
        uint16_t byte_order;
        std::vector<uint16_t> expected;
    };
    for (const Case& c : {Case{kLittleEndian, {0x3412, 0xCDAB, 0x00FF}},
                          Case{kBigEndian, {0x1234, 0xABCD, 0xFF00}}}) {
        state.input.order = c.byte_order;
        InputFile input({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00});
        std::vector<uint16_t> samples(3);
        pelraw::read_u16_array(state, samples.data(), samples.size());
        EXPECT_EQ(samples, c.expected);
        EXPECT_EQ(state.data_error, 0);
    }
}

// Three bytes cannot fill four samples, and the second call also reads at the end. Only the first
// shortfall prints, and data_error stays at 1.
TEST_F(InputTest, ShortU16ArrayReportsOnce) {
    state.input.order = kBigEndian;
    InputFile input({0x12, 0x34, 0x56}, "cut.raw");
    testing::internal::CaptureStderr();
    std::vector<uint16_t> samples(4, 0x7777);
    pelraw::read_u16_array(state, samples.data(), samples.size());
    pelraw::read_u16_array(state, samples.data(), 2);  // a second problem prints nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cut.raw: Unexpected end of file\n");
    EXPECT_EQ(state.data_error, 1);
}

// The message gives the input position in lower-case hex (0x2a after the seek). The second report
// prints nothing.
TEST_F(InputTest, DataErrorBeforeTheEndNamesThePosition) {
    InputFile input(Bytes(0x40, 0), "bad.raw");
    pelraw::seek_input(state, 0x2A);
    testing::internal::CaptureStderr();
    pelraw::report_data_error(state);
    pelraw::report_data_error(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad.raw: Corrupt data near 0x2a\n");
}

// A non-null pointer means the allocation worked, and the call returns. A null one prints the
// input name and the routine, then throws FatalError with code 1.
TEST_F(InputTest, OutOfMemoryUnwindsWithCode1) {
    state.input_name = "a.raw";
    int dummy = 0;
    pelraw::fail_out_of_memory(state, &dummy, "x()");  // a set pointer returns
    testing::internal::CaptureStderr();
    int code = 0;
    try {
        pelraw::fail_out_of_memory(state, nullptr, "fuji_load_raw()");
    } catch (const pelraw::FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.raw: Out of memory in fuji_load_raw()\n");
}

// A block read as the input for a while is bounded by its own length, not the file's.
TEST_F(InputTest, ScopedInputHasItsOwnSizeAndGivesTheFileBack) {
    // While the scope lives, the input is the 24-byte block, so entries_left(1000, 2) allows 24 /
    // 2 = 12 entries rather than the 1000 asked for. When it ends, the file comes back with its
    // size of 4096 and its position of 100.
    InputFile input(std::vector<uint8_t>(4096, 0x11));
    state.input.size = 4096;
    pelraw::seek_input(state, 100);
    uint8_t block[24] = {0x22, 0x33};
    {
        pelraw::InputScope scope(state, fmemopen(block, sizeof block, "rb"), sizeof block);
        ASSERT_TRUE(scope.ok());
        EXPECT_EQ(state.input.size, 24);
        EXPECT_EQ(state.input.entries_left(1000, 2), 12u);
        EXPECT_EQ(pelraw::read_byte(state), 0x22);
    }
    EXPECT_EQ(state.input.size, 4096);
    EXPECT_EQ(pelraw::tell_input(state), 100);
    EXPECT_EQ(pelraw::read_byte(state), 0x11);
    // A null stream makes ok() false and leaves the file's size as it was.
    pelraw::InputScope none(state, nullptr, 7);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(state.input.size, 4096);
}

// Counts and offsets from a file are checked against the input they belong to, in 64 bits.
struct FitCase {
    uint64_t count;
    int64_t start, entry_size;
    uint32_t limit, expected;
};

// From these cases, entries_fit gives the least of count, limit and (size - start) / entry_size.
// It gives 0 when start is outside [0, size) or entry_size is 0. For example, 12-byte entries from
// offset 0 give 100 / 12 = 8, and a 2^40 count from offset 4 gives 96 / 4 = 24.
TEST_F(InputTest, EntriesFitOnlyWhollyInsideTheInput) {
    pelraw::InputSource input;
    input.size = 100;
    const FitCase cases[] = {
        {10, 0, 12, UINT32_MAX, 8},            // 96 bytes of the 100
        {3, 0, 12, UINT32_MAX, 3},             // the count wins
        {50, 0, 2, 20, 20},                    // the limit wins
        {1ull << 40, 4, 4, UINT32_MAX, 24},    // a count past 32 bits
        {5, 99, 1, UINT32_MAX, 1},             // the last byte
        {5, 100, 1, UINT32_MAX, 0},            // at the end
        {5, -1, 1, UINT32_MAX, 0},             // before the start
        {5, 0, 0, UINT32_MAX, 0},              // no entry size
        {5, INT64_MAX - 1, 1, UINT32_MAX, 0},  // far past the end
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(input.entries_fit(c.count, c.start, c.entry_size, c.limit), c.expected)
            << c.count << " x " << c.entry_size << " at " << c.start;
    // contains accepts a range that ends exactly at the size, including an empty one at offset
    // 100. It rejects a negative offset and 50 + INT64_MAX, which would overflow a plain sum.
    EXPECT_TRUE(input.contains(0, 100));
    EXPECT_TRUE(input.contains(100, 0));
    EXPECT_FALSE(input.contains(1, 100));
    EXPECT_FALSE(input.contains(-1, 1));
    EXPECT_FALSE(input.contains(50, INT64_MAX));
}

// Each decode reads its own input in its own byte order through its own bit reader, so two
// decodes on two threads read at once; the engine's decode is left alone.
TEST_F(InputTest, TwoThreadsDecodeTheirOwnInputsAtOnce) {
    // The engine's own decode has an input of its own so that, after the threads finish, its
    // position (still 0) and its reset order (still little-endian) can be checked.
    InputFile engine_input(Bytes(16, 0x5A));
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    // Each thread opens its own read-only fmemopen stream over the shared bytes, in its own
    // DecodeState. It repeats 200 rounds so the two threads overlap, and each round keeps only the
    // last round's values.
    auto decode = [&](uint16_t order, std::vector<unsigned>& out) {
        auto own = std::make_unique<pelraw::DecodeState>();
        pelraw::DecodeState& d = *own;
        d.input.stream = fmemopen(bytes.data(), bytes.size(), "rb");
        d.input.size = static_cast<int64_t>(bytes.size());
        d.input.order = order;
        for (int round = 0; round < 200; round++) {
            pelraw::seek_input(d, 0);
            pelraw::read_bits(d, -1);
            out.clear();
            out.push_back(pelraw::read_u16(d));
            for (int i = 0; i < 1000; i++) out.push_back(pelraw::read_bits(d, 12));
        }
        std::fclose(d.input.stream);
    };
    std::vector<unsigned> little, big;
    std::thread a(decode, kLittleEndian, std::ref(little));
    std::thread b(decode, kBigEndian, std::ref(big));
    a.join();
    b.join();
    ASSERT_EQ(little.size(), 1001u);
    ASSERT_EQ(big.size(), 1001u);
    // bytes[0] = 3 and bytes[1] = 1*7+3 = 0x0A, so the u16 reads as 0x0A03 little-endian and
    // 0x030A big-endian.
    EXPECT_EQ(little[0], 0x0A03u);
    EXPECT_EQ(big[0], 0x030Au);
    // Bits after the u16 start at byte 2: 0x11 0x18 0x1F -> 0x111 then 0x81F.
    for (const auto* run : {&little, &big}) {
        EXPECT_EQ((*run)[1], 0x111u);
        EXPECT_EQ((*run)[2], 0x81Fu);
    }
    // Apart from the u16, both runs must match value for value: the bit reader ignores the byte
    // order.
    EXPECT_EQ(little, [&] {
        std::vector<unsigned> copy = big;
        copy[0] = little[0];
        return copy;
    }());
    EXPECT_EQ(pelraw::tell_input(state), 0);
    EXPECT_EQ(state.input.order, kLittleEndian);
}

}  // namespace
