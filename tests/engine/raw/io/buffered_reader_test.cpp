#include "engine/raw/io/buffered_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/input_file.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::BufferedReader;

namespace {

constexpr size_t kBlock = BufferedReader::kBlockBytes;

// Bytes that differ from their neighbours across block boundaries.
Bytes counting(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

class BufferedReaderTest : public testing::Test {
protected:
    void SetUp() override { reset_engine(); }
};

// Byte by byte and in pieces that straddle block ends, starting where the input stood; the
// input then stands after the last byte handed out.
TEST_F(BufferedReaderTest, HandsOutTheInputInOrderAcrossBlocks) {
    const Bytes bytes = counting(2 * kBlock + 123);
    InputFile input(bytes);
    pelraw::seek_input(state, 5);
    {
        BufferedReader reader(state);
        EXPECT_EQ(reader.tell(), 5);
        for (size_t i = 5; i < kBlock + 10; i++) ASSERT_EQ(reader.byte(), bytes[i]) << i;
        Bytes piece(kBlock);
        ASSERT_EQ(reader.read(piece.data(), piece.size()), piece.size());
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin() + kBlock + 10));
        EXPECT_EQ(reader.tell(), static_cast<int64_t>(2 * kBlock + 10));
    }
    EXPECT_EQ(pelraw::tell_input(state), static_cast<int64_t>(2 * kBlock + 10));
    EXPECT_EQ(pelraw::read_byte(state), bytes[2 * kBlock + 10]);
    EXPECT_EQ(state.data_error, 0);
}

// Back inside the block, forward past it, back to an earlier block, and nowhere at all.
TEST_F(BufferedReaderTest, SeeksAnywhere) {
    const Bytes bytes = counting(3 * kBlock);
    InputFile input(bytes);
    BufferedReader reader(state);
    reader.skip(100);
    EXPECT_EQ(reader.byte(), bytes[100]);
    reader.seek(40);
    EXPECT_EQ(reader.byte(), bytes[40]);
    reader.seek(2 * kBlock + 7);
    EXPECT_EQ(reader.byte(), bytes[2 * kBlock + 7]);
    reader.seek(kBlock - 1);
    uint8_t two[2];
    ASSERT_EQ(reader.read(two, 2), 2u);
    EXPECT_EQ(two[0], bytes[kBlock - 1]);
    EXPECT_EQ(two[1], bytes[kBlock]);
    reader.seek(-8);  // an offset from a crafted file
    EXPECT_EQ(reader.byte(), EOF);
    reader.seek(3);
    EXPECT_EQ(reader.byte(), bytes[3]);
}

// The end is reported once, as the end of the file, however often it is read past.
TEST_F(BufferedReaderTest, EndOfDataIsReportedOnce) {
    InputFile input(counting(10));
    BufferedReader reader(state);
    uint8_t out[16] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.read(out, 16), 10u);
    EXPECT_EQ(reader.byte(), EOF);
    EXPECT_EQ(reader.byte(), EOF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: Unexpected end of file\n");
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(state.data_error, 1);
}

// The input is spent once a read asks past its end, not when read-ahead meets it; a seek
// makes it readable again. Both for the input alone and through a reader.
TEST_F(BufferedReaderTest, InputIsExhaustedOnlyByAReadPastTheEnd) {
    InputFile input(counting(10));
    testing::internal::CaptureStderr();
    uint8_t out[16] = {};
    EXPECT_EQ(pelraw::read_input(state, out, 10), 10u);
    EXPECT_FALSE(pelraw::input_exhausted(state));
    EXPECT_EQ(pelraw::read_byte(state), EOF);
    EXPECT_TRUE(pelraw::input_exhausted(state));
    pelraw::seek_input(state, 0);
    EXPECT_FALSE(pelraw::input_exhausted(state));
    {
        BufferedReader reader(state);
        EXPECT_EQ(reader.read(out, 10), 10u);  // the block read met the end
        EXPECT_FALSE(pelraw::input_exhausted(state));
        EXPECT_EQ(reader.byte(), EOF);
        EXPECT_TRUE(pelraw::input_exhausted(state));
        reader.seek(3);
        EXPECT_FALSE(pelraw::input_exhausted(state));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(state.input.reads_at_end, 3);
}

// Corrupt data is reported where the reader stands, not where the input's read-ahead stopped.
TEST_F(BufferedReaderTest, CorruptDataIsReportedAtTheReadersPosition) {
    InputFile input(counting(kBlock + 500));
    BufferedReader reader(state);
    reader.skip(0x123);
    reader.byte();
    testing::internal::CaptureStderr();
    pelraw::report_data_error(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: Corrupt data near 0x124\n");
}

// The bit reader takes its bytes from the active reader, and from the input once it is gone.
TEST_F(BufferedReaderTest, BitReaderReadsThroughTheActiveReader) {
    InputFile input({0xA5, 0x0F, 0xC3, 0x81});
    {
        BufferedReader reader(state);
        pelraw::read_bits(state, -1);
        EXPECT_EQ(pelraw::read_bits(state, 4), 0xAu);
        EXPECT_EQ(pelraw::read_bits(state, 8), 0x50u);
        EXPECT_EQ(reader.tell(), 2);
    }
    EXPECT_EQ(pelraw::tell_input(state), 2);
    pelraw::read_bits(state, -1);
    EXPECT_EQ(pelraw::read_bits(state, 16), 0xC381u);
}

// A reader is its own decode's: another decode on the same stream reads the stream itself, and
// a nested reader gives its decode back to the outer one when it ends.
TEST_F(BufferedReaderTest, ReaderServesOnlyItsOwnDecode) {
    InputFile input({0xA5, 0x0F, 0xC3, 0x81});
    auto other = std::make_unique<pelraw::DecodeState>();
    other->input = state.input;
    BufferedReader outer(state);
    EXPECT_EQ(pelraw::active_reader(state), &outer);
    EXPECT_EQ(pelraw::active_reader(*other), nullptr);
    EXPECT_EQ(pelraw::data_byte(state), 0xA5);
    EXPECT_EQ(pelraw::data_byte(*other), EOF);  // the outer reader read the stream ahead
    {
        BufferedReader inner(state);
        EXPECT_EQ(pelraw::active_reader(state), &inner);
    }
    EXPECT_EQ(pelraw::active_reader(state), &outer);
    EXPECT_EQ(pelraw::data_byte(state), 0x0F);
}

}  // namespace

namespace {

// While a loader reads, every read the input cannot fill is the end of its data, reported at
// once; a parser's short read, a read ahead and a reader's block that meets the end are not.
TEST_F(BufferedReaderTest, ALoadersReadPastTheEndIsReportedAtOnce) {
    const Bytes bytes = counting(10);
    InputFile input(bytes);
    pelraw::ByteOrderScope order(state, pelraw::kLittleEndian);
    testing::internal::CaptureStderr();
    uint8_t out[16] = {};
    EXPECT_EQ(pelraw::read_input(state, out, 16), 10u);
    EXPECT_EQ(state.data_error, 0);
    {
        pelraw::LoadingScope loading(state);
        pelraw::seek_input(state, 0);
        EXPECT_EQ(pelraw::read_input_ahead(state, out, 16), 10u);
        pelraw::seek_input(state, 0);
        {
            BufferedReader reader(state);
            EXPECT_EQ(reader.read(out, 10), 10u);
        }
        EXPECT_EQ(state.data_error, 0);
        pelraw::seek_input(state, 8);
        EXPECT_EQ(pelraw::read_u32(state), 0xFFFF0000u | bytes[9] << 8 | bytes[8]);
        EXPECT_EQ(state.data_error, 1);
    }
    EXPECT_FALSE(state.input.loading);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: Unexpected end of file\n");
    EXPECT_EQ(state.damage, "Unexpected end of file");
}

}  // namespace
