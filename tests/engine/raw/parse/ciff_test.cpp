/*
 * Tests the CIFF heap reader. Each test builds a heap with the fixture writers, wraps it in a CRW
 * file opened through ContainerTest, and calls read_ciff over everything after the header. The
 * checks then look at the fields it stored in the global state. They cover records in nested
 * heaps, the three white-balance forms, and a bit-packed, XOR-keyed white sample block. They also
 * cover malformed, self-nesting, too-deep and heavily shared heaps, where reading must stop
 * without filling fields from bad data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"
#include "tests/engine/fixtures/byte_writer.h"
#include "tests/engine/fixtures/container_writer.h"
#include "tests/engine/raw/parse/container_fixture.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;

namespace {

// The record has no payload; its value travels in the length slot, as 4321 ends up in shot_order.
CiffRecord inline_record(uint16_t type, uint32_t length) { return {type, {}, length}; }

class CiffTest : public ContainerTest {
protected:
    // The heap starts at kCrwHeaderLength and the length passed is the rest of the file, so
    // offsets in records are relative to the heap while thumb_offset is checked against the whole
    // file.
    void read(const Bytes& heap) {
        Bytes file = crw_file(heap);
        open(file);
        pelraw::read_ciff(state, kCrwHeaderLength,
                          static_cast<int64_t>(file.size()) - kCrwHeaderLength);
    }
};

TEST_F(CiffTest, ReadsRecordsOfNestedHeaps) {
    ByteWriter exposure;
    // The expected values are 2 to the power -5 = 1/32 s and 2 to the power 6/2 = 8.
    exposure.u32(0).f32(5).f32(6);  // 1/32 s, f/8
    // After a leading zero word, 2400 and 1600 become raw_width and raw_height.
    Bytes sensor = ByteWriter().u16(0).u16(2400).u16(1600).bytes();
    Bytes thumb = {0xff, 0xd8, 0xff, 0xd9};
    Bytes image_props = ciff_heap({{0x1031, sensor},
                                   {0x1818, exposure.bytes()},
                                   inline_record(0x5029, 0x00200002),  // 32/32 mm
                                   inline_record(0x5817, 4321),
                                   inline_record(0x5834, 0x80000001)});
    // The 64 'A' bytes of the 0x0810 record yield only 63 in artist, so the copy stops short of
    // the full payload.
    Bytes root = ciff_heap({{0x080a, ciff_make_and_model("Canon", "Canon PowerShot G2")},
                            {0x0810, Bytes(64, 'A')},
                            {0x300a, image_props},
                            {0x2007, thumb},
                            {0x180e, ByteWriter().u32(1100000000).bytes()}});
    read(root);
    EXPECT_STREQ(state.camera_make, "Canon");
    EXPECT_STREQ(state.camera_model, "Canon PowerShot G2");
    EXPECT_EQ(std::string(state.artist), std::string(63, 'A'));
    EXPECT_EQ(state.raw_width, 2400);
    EXPECT_EQ(state.raw_height, 1600);
    EXPECT_FLOAT_EQ(state.shutter_seconds, 1.0f / 32);
    EXPECT_FLOAT_EQ(state.aperture, 8);
    EXPECT_FLOAT_EQ(state.focal_length_mm, 1);
    EXPECT_EQ(state.shot_order, 4321u);
    EXPECT_EQ(state.unique_id, 0x80000001u);
    EXPECT_EQ(state.capture_time, 1100000000);
    EXPECT_EQ(state.thumb_length, 4u);
    ASSERT_GT(state.thumb_offset, 0u);
    // crw_file builds the same bytes again, so the stored offset can be checked against it
    // directly.
    Bytes file = crw_file(root);
    EXPECT_EQ(file[state.thumb_offset], 0xff);
    EXPECT_EQ(file[state.thumb_offset + 1], 0xd8);
}

TEST_F(CiffTest, ShotInformationAndSignedTime) {
    read(ciff_heap({{0x102a, ciff_shot_info(160, 192, 160, 3)},
                    inline_record(0x580e, 0xfffffff0u),
                    inline_record(0x5813, 0x3fc00000u)}));  // 1.5
    EXPECT_FLOAT_EQ(state.iso_speed, 100);
    EXPECT_FLOAT_EQ(state.aperture, 8);
    EXPECT_FLOAT_EQ(state.shutter_seconds, 1.0f / 32);
    // The 32-bit value is taken as signed, so 0xfffffff0 gives -16 rather than a large positive
    // time.
    EXPECT_EQ(state.capture_time, -16);
    EXPECT_FLOAT_EQ(state.flash_value, 1.5f);
}

struct WbCase {
    const char* name;
    uint16_t wb_index;
    uint16_t length;  // of the 0x0032 record
    // These are the values expected in camera_multipliers, in index order.
    float expected[4];
};

// One 0x0032 record after the shot information; the first u16 (0x410) selects the keyed form.
Bytes wb_record(uint16_t length) {
    ByteWriter w;
    // The 768-byte form keeps its four words 72 bytes into the record.
    if (length == 768) {
        w.zeros(72).u16(512).u16(1024).u16(256).u16(2048);
    } else {
        // wb_index 2 of the G-series digits: table entry 5, 78 + 40 bytes after the marker.
        w.u16(0x410).zeros(118);
        // The words alternate between keys 0x410 and 0x45f3. Once unmasked they read 200, 100,
        // 300, 400, and they must come out as multipliers 100, 200, 300, 400, so the first two
        // trade places.
        w.u16(200 ^ 0x410).u16(100 ^ 0x45f3).u16(300 ^ 0x410).u16(400 ^ 0x45f3);
    }
    // The record length chosen by each case decides which of the two forms the reader applies.
    w.pad_to(length);
    return w.bytes();
}

class CiffWhiteBalance : public CiffTest, public testing::WithParamInterface<WbCase> {};

TEST_P(CiffWhiteBalance, FillsCameraMultipliers) {
    const WbCase& c = GetParam();
    // The shot information carrying wb_index comes before the 0x0032 record in this heap.
    read(ciff_heap({{0x080a, ciff_make_and_model("Canon", "Canon PowerShot G2")},
                    {0x102a, ciff_shot_info(160, 0, 0, c.wb_index)},
                    {0x0032, wb_record(c.length)}}));
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(state.camera_multipliers[i], c.expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, CiffWhiteBalance,
                         testing::Values(WbCase{"inverse", 3, 768, {2, 1, 0.5f, 4}},
                                         WbCase{"inverse_auto", 0, 768, {-1, 1, 0.5f, 4}},
                                         WbCase{"keyed", 2, 1200, {100, 200, 300, 400}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CiffTest, WhiteBalanceWithoutShotInformationIsSkipped) {
    read(ciff_heap({{0x0032, wb_record(1200)}, {0x10a9, Bytes(100, 0x11)}}));
    // Without a 0x102a record, neither 0x0032 nor 0x10a9 fills any multiplier, so all four stay 0.
    for (float m : state.camera_multipliers) EXPECT_EQ(m, 0);
}

TEST_F(CiffTest, WhiteBalance10a9IndexesItsOwnDigits) {
    ByteWriter table;
    // Entries are eight bytes (four words) after a two-byte lead, so digit 3 starts at 2 + 8 * 3 =
    // 26.
    table.zeros(2 + 8 * 3).u16(11).u16(12).u16(13).u16(14).pad_to(100);
    // wb_index 2 -> digit '3' of the 0x10a9 table.
    read(ciff_heap({{0x102a, ciff_shot_info(160, 0, 0, 2)}, {0x10a9, table.bytes()}}));
    EXPECT_FLOAT_EQ(state.camera_multipliers[0], 11);
    EXPECT_FLOAT_EQ(state.camera_multipliers[1], 12);
    EXPECT_FLOAT_EQ(state.camera_multipliers[3], 13);
    // The third and fourth words land swapped, in multipliers 3 and 2.
    EXPECT_FLOAT_EQ(state.camera_multipliers[2], 14);

    // An index past that table's ten digits has no entry: nothing is read.
    reset_engine();
    read(ciff_heap({{0x102a, ciff_shot_info(160, 0, 0, 12)}, {0x10a9, table.bytes()}}));
    for (float m : state.camera_multipliers) EXPECT_EQ(m, 0);
}

// 64 samples of `bits` bits, most significant first, in words XORed with the alternating key.
Bytes white_block(unsigned bits, const std::vector<uint16_t>& samples) {
    ByteWriter w;
    // Twelve bytes of header come first, the last word giving the sample width.
    w.u16(0).u32(0x00080008).u32(1).u16(static_cast<uint16_t>(bits));
    uint32_t buffer = 0;
    unsigned buffered = 0, words = 0;
    for (uint16_t s : samples) {
        // Samples go in most significant first. At most 15 leftover bits plus 12 new ones are
        // held, so the 32-bit buffer never loses bits still waiting to be written.
        buffer = buffer << bits | s;
        buffered += bits;
        while (buffered >= 16) {
            // The cast keeps only the 16 bits above the remainder. With 10-bit samples, two
            // samples give 20 bits: the top 16 go out and 4 stay.
            uint16_t word = static_cast<uint16_t>(buffer >> (buffered - 16));
            // Even-numbered words take 0x410 and odd ones 0x45f3. 64 samples give 640 or 768 bits,
            // both whole words, so nothing is left to flush.
            w.u16(word ^ (words++ & 1 ? 0x45f3 : 0x410));
            buffered -= 16;
        }
    }
    return w.bytes();
}

TEST_F(CiffTest, WhiteSampleBlockDecodes) {
    for (unsigned bits : {10u, 12u}) {
        reset_engine();
        std::vector<uint16_t> samples;
        for (int i = 0; i < 64; i++)
            samples.push_back(static_cast<uint16_t>((i * 37 + 5) % (1 << bits)));
        read(ciff_heap(
            {{0x102a, ciff_shot_info(160, 0, 0, 6)}, {0x1030, white_block(bits, samples)}}));
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(state.white_sample_block[i / 8][i % 8], samples[i]) << bits << " bits, " << i;
    }
}

TEST_F(CiffTest, WhiteSampleBlockOnlyForItsIndexes) {
    std::vector<uint16_t> samples(64, 5);
    read(ciff_heap({{0x102a, ciff_shot_info(160, 0, 0, 5)}, {0x1030, white_block(10, samples)}}));
    // With wb_index 5 the block is not decoded and stays zero.
    EXPECT_EQ(state.white_sample_block[0][0], 0);
}

// Bad heaps: each must leave the state untouched and return.
struct BadHeapCase {
    const char* name;
    Bytes heap;
};

Bytes heap_with_table_at(uint32_t table) {
    // A heap holding only an inline record has its table at offset 0. Its last four bytes hold
    // that table offset, little-endian, and are overwritten here.
    Bytes heap = ciff_heap({inline_record(0x5817, 7)});
    for (int i = 0; i < 4; i++) heap[heap.size() - 4 + i] = static_cast<uint8_t>(table >> (8 * i));
    return heap;
}

Bytes heap_with_count(uint16_t count) {
    Bytes heap = ciff_heap({inline_record(0x5817, 7)});
    // The record count is the first word of the table at offset 0.
    heap[0] = static_cast<uint8_t>(count);
    heap[1] = static_cast<uint8_t>(count >> 8);
    return heap;
}

class CiffBadHeap : public CiffTest, public testing::WithParamInterface<BadHeapCase> {};

TEST_P(CiffBadHeap, IsIgnored) {
    read(GetParam().heap);
    // The inline record sets shot_order to 7, so 0 shows that no record of the bad heap was read.
    EXPECT_EQ(state.shot_order, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CiffBadHeap,
    testing::Values(BadHeapCase{"table_past_end", heap_with_table_at(0x7ffffff0)},
                    BadHeapCase{"table_in_length_field", heap_with_table_at(0xfffffffe)},
                    BadHeapCase{"over_100_records", heap_with_count(101)},
                    BadHeapCase{"table_running_past_heap", heap_with_count(100)},
                    BadHeapCase{"too_short", Bytes{1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CiffTest, HeapNestedInItselfIsNotReread) {
    // The nested record spans the whole heap: reading it would never end.
    ByteWriter w;
    w.u16(2);
    w.u16(0x300a).u32(0).u32(0);  // length patched below
    w.u16(0x5817).u32(9).u32(0);
    w.u32(0);
    // Bytes 4 to 7 are the first record's length field. Setting it to the heap's full 26 bytes,
    // with offset 0, makes the record name the heap itself.
    w.patch_u32(4, static_cast<uint32_t>(w.size()));
    read(w.bytes());
    EXPECT_EQ(state.shot_order, 9u);
}

TEST_F(CiffTest, NestingStopsAtItsDepthLimit) {
    Bytes heap = ciff_heap({inline_record(0x5834, 12)});
    for (uint32_t level = 11; level >= 1; level--)
        heap = ciff_heap({inline_record(0x5834, level), {0x300a, heap}});
    read(heap);
    // Only levels 1 to 8 are read, so the eighth level's value stays. The ninth level and below,
    // including the innermost 12, are never reached.
    EXPECT_EQ(state.unique_id, 8u);
}

TEST_F(CiffTest, SharedNestedHeapsEndQuickly) {
    // Every level holds 100 records naming the same smaller heap: 100^7 visits unbounded.
    Bytes heap = ciff_heap({inline_record(0x5817, 77)});
    for (int level = 0; level < 7; level++) {
        ByteWriter w;
        w.append(heap);
        uint32_t table = static_cast<uint32_t>(w.size());
        w.u16(100);
        // Every record names offset 0 with the previous heap's length, so all 100 point at the
        // same bytes.
        for (int i = 0; i < 100; i++) w.u16(0x300a).u32(static_cast<uint32_t>(heap.size())).u32(0);
        w.u32(table);
        heap = w.bytes();
    }
    read(heap);
    // The seven wrappers plus the innermost heap make eight levels, which is within the depth
    // limit, so 77 is still reached.
    EXPECT_EQ(state.shot_order, 77u);
}

}  // namespace
