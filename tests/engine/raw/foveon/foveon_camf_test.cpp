// The camera data block: the descrambler against hand-worked key bytes, parameter and matrix
// lookups, and blocks whose lengths and offsets point past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/fatal.h"
#include "engine/raw/foveon/foveon.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/foveon_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// An exactly sized buffer, so that a read one byte past the block is caught.
void use_block(const Bytes& block) {
    // The length and the buffer are always set from the same size, and reset frees whatever block
    // an earlier call in the same test left behind.
    state.meta_length = static_cast<uint32_t>(block.size());
    state.meta_buffer.reset(new uint8_t[block.size()]);
    std::memcpy(state.meta_buffer.get(), block.data(), block.size());
}

// The result of one matrix lookup: whether it was found, the three sizes the lookup writes, every
// element in stored order, and whatever it printed to stderr.
struct Lookup {
    bool found;
    uint32_t dimensions[3];
    std::vector<uint32_t> values;
    std::string messages;
};

// Stderr is captured only around the lookup, so messages holds exactly what this one call printed.
Lookup look_up(const char* name) {
    Lookup l{};
    testing::internal::CaptureStderr();
    std::unique_ptr<uint32_t[]> m = pelraw::foveon_camf_matrix(state, l.dimensions, name);
    l.messages = testing::internal::GetCapturedStderr();
    l.found = m != nullptr;
    // The element count is the product of the three sizes; for "Short" below that is 2 * 3 * 1 =
    // 6.
    if (m) l.values.assign(m.get(), m.get() + l.dimensions[0] * l.dimensions[1] * l.dimensions[2]);
    return l;
}

class FoveonCamf : public testing::Test {
protected:
    void SetUp() override {
        // The engine state is shared across tests, so it is reset first; input_name is the prefix
        // of every expected message, as in "fixture.raw: Unexpected end of file".
        reset_engine();
        state.input_name = "fixture.raw";
    }
};

TEST_F(FoveonCamf, DescramblesWithTheKeyStream) {
    // Key 0: keys 45923, 76627, 64315, 66899 give the mask bytes 54, 91, 76, 79.
    ByteWriter w;
    // meta_offset 8 skips the eight zeros and lands on the zero word; the four bytes after it are
    // the scrambled data, so each output byte is its mask byte XOR the written byte.
    w.zeros(8).u32(0).u8(1).u8(2).u8(0x80).u8(0xFF);
    EngineInput input(w.bytes());
    state.meta_offset = 8;
    // A zeroed four-byte block makes meta_length 4, so the load reads exactly the four data bytes.
    use_block(Bytes(4, 0));
    pelraw::foveon_camf_load(state);
    const uint8_t* b = state.meta_buffer.get();
    EXPECT_EQ(b[0], 54 ^ 1);
    EXPECT_EQ(b[1], 91 ^ 2);
    EXPECT_EQ(b[2], 76 ^ 0x80);
    EXPECT_EQ(b[3], 79 ^ 0xFF);
    // Every byte the load asked for was present, so no data error is recorded.
    EXPECT_EQ(state.data_error, 0);
}

TEST_F(FoveonCamf, ScrambledBlockComesBackAndAShortOneIsReportedOnce) {
    Bytes block = CamfBlock().ints("Levels", {1, 2, 3}).bytes();
    Bytes body = camf_section_body(block, 0xBEEF);
    state.meta_offset = 20;
    {
        EngineInput input(body);
        // The buffer is sized to the plain block; the load overwrites it in place, and the check
        // compares it byte for byte with the unscrambled block.
        use_block(Bytes(block.size(), 0));
        pelraw::foveon_camf_load(state);
        EXPECT_EQ(Bytes(state.meta_buffer.get(), state.meta_buffer.get() + block.size()), block);
    }
    // Dropping the last five bytes leaves the load short of data.
    Bytes cut(body.begin(), body.end() - 5);
    EngineInput short_input(cut);
    use_block(Bytes(block.size(), 0));
    testing::internal::CaptureStderr();
    pelraw::foveon_camf_load(state);
    // Two loads against the short input must print the end-of-file message only once, as the
    // single expected line checks.
    pelraw::foveon_camf_load(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: Unexpected end of file\n");
}

TEST_F(FoveonCamf, FindsParametersByBlockAndName) {
    use_block(CamfBlock()
                  .parameters("IncludeBlocks", {{"ColorDQ", "1"}, {"DarkDrift", "yes"}})
                  .parameters("WhiteBalanceIlluminants", {{"Auto", "AutoIllum"}})
                  .bytes());
    // A key is found only inside its own block: "Auto" exists, but not in "IncludeBlocks", so that
    // lookup returns null.
    EXPECT_STREQ(pelraw::foveon_camf_parameter(state, "IncludeBlocks", "DarkDrift"), "yes");
    EXPECT_STREQ(pelraw::foveon_camf_parameter(state, "WhiteBalanceIlluminants", "Auto"),
                 "AutoIllum");
    EXPECT_EQ(pelraw::foveon_camf_parameter(state, "IncludeBlocks", "Auto"), nullptr);
    EXPECT_EQ(pelraw::foveon_camf_parameter(state, "Missing", "ColorDQ"), nullptr);
}

TEST_F(FoveonCamf, ReadsMatricesOfBothElementSizes) {
    // 0xFFFF and 0xFFFFFFFF sit in the last element of each matrix, so a value cut short or
    // widened wrongly would show up there.
    use_block(CamfBlock()
                  .matrix("Short", 0, {3, 2}, {1, 2, 3, 4, 5, 0xFFFF})
                  .matrix("Six", 6, {2}, {7, 8})
                  .matrix("Long", 2, {2, 1, 2}, {10, 20, 30, 0xFFFFFFFF})
                  .bytes());
    Lookup s = look_up("Short");
    ASSERT_TRUE(s.found);
    // The first stored size is the last dimension.
    EXPECT_EQ(s.dimensions[0], 2u);
    EXPECT_EQ(s.dimensions[1], 3u);
    EXPECT_EQ(s.dimensions[2], 1u);
    EXPECT_EQ(s.values, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0xFFFF}));
    EXPECT_EQ(look_up("Six").values, (std::vector<uint32_t>{7, 8}));
    Lookup l = look_up("Long");
    EXPECT_EQ(l.dimensions[0], 2u);
    EXPECT_EQ(l.dimensions[2], 2u);
    EXPECT_EQ(l.values, (std::vector<uint32_t>{10, 20, 30, 0xFFFFFFFF}));
    EXPECT_EQ(l.messages, "");

    int32_t fixed[4] = {-1, -1, -1, -1};
    // Found, the call returns 1 and fills only as many slots as the matrix has; the third slot
    // keeps its -1.
    EXPECT_EQ(pelraw::foveon_camf_fixed(state, fixed, 4, "Six"), 1);
    EXPECT_EQ(fixed[0], 7);
    EXPECT_EQ(fixed[1], 8);
    EXPECT_EQ(fixed[2], -1);  // the matrix has only two
    testing::internal::CaptureStderr();
    // A missing name returns 0, prints the not-found message and leaves the array as it was.
    EXPECT_EQ(pelraw::foveon_camf_fixed(state, fixed, 1, "Gone"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fixture.raw: \"Gone\" matrix not found!\n");
    EXPECT_EQ(fixed[0], 7);
}

TEST_F(FoveonCamf, FourDimensionsEndTheSearch) {
    // The first "Cube" has four sizes; the search stops at it and never reaches the valid one-size
    // "Cube" after it.
    use_block(CamfBlock().matrix("Cube", 2, {1, 1, 1, 1}, {5}).matrix("Cube", 2, {1}, {6}).bytes());
    Lookup l = look_up("Cube");
    EXPECT_FALSE(l.found);
    EXPECT_EQ(l.messages, "fixture.raw: \"Cube\" matrix not found!\n");
}

// Records that lie about their size or point outside the block.
Bytes with_u32(Bytes b, size_t at, uint32_t value) {
    // Writes value little-endian at byte offset at; at + 4 must not exceed the block size.
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

// Each damaged block must give a plain not-found for "M" with one message, and a null parameter,
// without reading outside the exactly sized buffer.
TEST_F(FoveonCamf, HostileRecordsAreNotFollowedOutOfTheBlock) {
    const Bytes good = CamfBlock().ints("M", {1, 2}).bytes();
    const Bytes param = CamfBlock().parameters("P", {{"k", "v"}}).bytes();
    const uint32_t contents = 24;  // header 20, "M\0" padded
    struct Case {
        const char* name;
        Bytes block;
    } cases[] = {
        {"zero record length", with_u32(good, 8, 0)},
        {"name offset past end", with_u32(good, 12, 0xFFFFFFF0)},
        {"name without its end", Bytes(good.begin(), good.begin() + 21)},
        {"contents past end", with_u32(good, 16, 0x7FFFFFFF)},
        {"elements past end", with_u32(good, contents + 8, static_cast<uint32_t>(good.size()))},
        {"sizes beyond the block", with_u32(good, contents + 12, 0x10000)},
        {"sizes that wrap 32 bits", CamfBlock().matrix("M", 2, {0x10000, 0x10000, 1}, {1}).bytes()},
        {"dimension records cut off", Bytes(good.begin(), good.begin() + contents + 14)},
        {"record length past end", with_u32(param, 8, 0xFFFFFFFF)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        use_block(k.block);
        Lookup l = look_up("M");
        EXPECT_FALSE(l.found);
        EXPECT_EQ(l.messages, "fixture.raw: \"M\" matrix not found!\n");
        EXPECT_EQ(pelraw::foveon_camf_parameter(state, "P", "missing"), nullptr);
    }
    // A parameter block whose pair count runs past the block, and texts without their end.
    use_block(with_u32(param, 24, 0x40000000));
    EXPECT_EQ(pelraw::foveon_camf_parameter(state, "P", "zz"), nullptr);
    Bytes cut = param;
    cut.resize(43);  // the area "k\0v\0" loses the value's end
    use_block(cut);
    EXPECT_EQ(pelraw::foveon_camf_parameter(state, "P", "k"), nullptr);
    // The intact block still gives "v", so the nulls above come from the damage and not from the
    // lookup itself.
    use_block(param);
    EXPECT_STREQ(pelraw::foveon_camf_parameter(state, "P", "k"), "v");
}

}  // namespace
