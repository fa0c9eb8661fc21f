// Canon CIFF heaps: a record table at the end of each heap, heaps nested in heaps.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// A heap whose count is above this is skipped entirely.
constexpr unsigned kMaxRecordsPerHeap = 100;
constexpr int kMaxHeapDepth = 8;          // real files nest three or four levels
constexpr int kMaxRecordsPerFile = 4096;  // nested heaps may share records: cap the walk
// Each record is a u16 type, a u32 length and a u32 offset from the heap's start: 10 bytes.
constexpr int64_t kRecordSize = 10;

// Digits that turn the shot-information white-balance index into a table position.
constexpr char kWbDigitsPro1[] = "012346000000000000";
// Read through wb_digit. ':' is one past '9', so that position yields 10.
constexpr char kWbDigitsG[] = "01345:000000006008";
constexpr char kWbDigitsOther[] = "023457000000006000";
constexpr char kWbDigits10a9[] = "0134567028";
constexpr unsigned kWhiteBlockIndexes = 0x18040;  // wb_index 6, 15 and 16

// One entry of a heap's record table, read in read_heap.
struct Record {
    unsigned type;
    uint32_t length;
    int64_t value;  // absolute position of the record's value
};

// What one heap's records share while they are read.
struct HeapContext {
    int wb_index = -1;  // from shot information 0x102a; -1 until then
    // The two halves of the key are XORed onto alternate words of the keyed table: c & 1 chooses
    // the half. A non-0x410 table zeroes them for the rest of this heap.
    unsigned key[2] = {0x410, 0x45f3};
};

// Shared by a heap and every heap nested in it. depth limits recursion, and records_left is a
// single budget for the whole file.
struct Walk {
    int depth = 0;
    int records_left = kMaxRecordsPerFile;
};

// Digit `index` of `digits` (without its NUL) as a number, or -1 when out of range.
template <size_t N>
int wb_digit(const char (&digits)[N], int index) {
    // N − 1 leaves out the NUL. For example, kWbDigits10a9 has 10 digits, so index 10 gives -1.
    if (index < 0 || index >= static_cast<int>(N) - 1) return -1;
    int c = digits[index];
    return c - '0';  // ':' counts as 10
}

// The make and model lie one after the other, each ending in a NUL. The model is read from one
// byte past the make's text.
void read_make_and_model(DecodeState& state, const Record& record) {
    read_text(state, state.camera_make, sizeof state.camera_make);
    seek_input(state, record.value + static_cast<int64_t>(std::strlen(state.camera_make)) + 1);
    read_text(state, state.camera_model, sizeof state.camera_model);
    keep_stored_text(state.stored.make, state.camera_make);
    keep_stored_text(state.stored.model, state.camera_model);
}

// Shutter is 2^−v and aperture is 2^(v/2). For example, v = 8 gives 1/256 s, and v = 4 gives f/4.
void read_exposure_singles(DecodeState& state) {
    skip_input(state, 4);
    state.shutter_seconds = std::exp2f(-int_bits_to_float(read_u32(state)));
    state.aperture = std::exp2f(int_bits_to_float(read_u32(state)) / 2);
}

void read_shot_info(DecodeState& state, HeapContext& heap) {
    skip_input(state, 4);
    // ISO is 50·2^(v/32 − 4). For example, v = 160 gives 100.
    state.iso_speed = static_cast<float>(50 * std::pow(2.0, read_u16(state) / 32.0 - 4));
    skip_input(state, 2);
    // Aperture is 2^(v/64) and shutter is 2^(−v/32), both from signed words. For example, a
    // shutter word of 256 gives 1/256 s.
    state.aperture =
        static_cast<float>(std::pow(2.0, static_cast<int16_t>(read_u16(state)) / 64.0));
    state.shutter_seconds =
        static_cast<float>(std::pow(2.0, -static_cast<int16_t>(read_u16(state)) / 32.0));
    skip_input(state, 2);
    heap.wb_index = static_cast<int>(read_u16(state));
    // Clamping to 0 to 17 keeps every later index inside the 18-digit tables.
    if (heap.wb_index > 17) heap.wb_index = 0;
    skip_input(state, 32);
    // A shutter above 1000000 s falls back to a word 32 bytes further on, counted in tenths of a
    // second.
    if (state.shutter_seconds > 1000000) state.shutter_seconds = read_u16(state) / 10.0f;
}

void read_wb_table_102c(DecodeState& state) {
    // The first word chooses the layout. In this branch, c ^ 2 stores the words into slots 2, 3,
    // 0, 1.
    if (read_u16(state) > 512) {
        skip_input(state, 118);
        for (int c = 0; c < 4; c++)
            state.camera_multipliers[c ^ 2] = static_cast<float>(read_u16(state));
    } else {
        skip_input(state, 98);
        // c ^ (c >> 1) ^ 1 stores the words into slots 1, 0, 2, 3.
        for (int c = 0; c < 4; c++)
            state.camera_multipliers[c ^ (c >> 1) ^ 1] = static_cast<float>(read_u16(state));
    }
}

void read_wb_inverse_table(DecodeState& state, const HeapContext& heap) {
    skip_input(state, 72);
    // The words go into slots 0, 1, 3, 2, each as 1024 divided by the word.
    for (int c = 0; c < 4; c++) state.camera_multipliers[c ^ (c >> 1)] = 1024.0f / read_u16(state);
    if (heap.wb_index == 0) state.camera_multipliers[0] = -1;
}

// Enciphered white-balance table; the index digits depend on the camera generation.
void read_wb_keyed_table(DecodeState& state, HeapContext& heap) {
    if (heap.wb_index < 0) return;  // no shot information came first: nothing to index by
    int i;
    // The 0x410 tables use the Pro1 or G digits plus 2. Since wb_index is at most 17, the digit is
    // never -1. For example, Pro1 with index 4 gives i = 6.
    if (read_u16(state) == 0x410) {
        bool pro1 = std::strstr(state.camera_model, "Pro1") != nullptr;
        i = (pro1 ? wb_digit(kWbDigitsPro1, heap.wb_index) : wb_digit(kWbDigitsG, heap.wb_index)) +
            2;
    } else {
        i = wb_digit(kWbDigitsOther, heap.wb_index);
        heap.key[0] = heap.key[1] = 0;
    }
    // Each table entry is four words, so 8 bytes.
    skip_input(state, 78 + 8 * i);
    for (int c = 0; c < 4; c++)
        state.camera_multipliers[c ^ (c >> 1) ^ 1] =
            static_cast<float>(read_u16(state) ^ heap.key[c & 1]);
    if (heap.wb_index == 0) state.camera_multipliers[0] = -1;
}

void read_wb_table_10a9(DecodeState& state, const Record& record, HeapContext& heap) {
    if (heap.wb_index < 0) return;
    // Longer tables map the index through their 10 digits. For example, index 3 becomes 4, which
    // skips 2 + 32 bytes.
    if (record.length > 66) {
        int digit = wb_digit(kWbDigits10a9, heap.wb_index);
        if (digit < 0) return;  // index past this table's digits: no entry to read
        heap.wb_index = digit;
    }
    skip_input(state, 2 + 8 * heap.wb_index);
    for (int c = 0; c < 4; c++)
        state.camera_multipliers[c ^ (c >> 1)] = static_cast<float>(read_u16(state));
}

void read_focal_length(DecodeState& state, uint32_t length) {
    // The upper half is the length. When the lower half is 2, it is in 1/32 units: for example,
    // 0x02800002 gives 640 / 32 = 20 mm.
    state.focal_length_mm = static_cast<float>(length >> 16);
    if ((length & 0xffff) == 2) state.focal_length_mm /= 32;
}

// Records whose data sits in the length field itself.
bool read_inline_record(DecodeState& state, const Record& record) {
    switch (record.type) {
        case 0x5029: read_focal_length(state, record.length); return true;
        case 0x5813: state.flash_value = int_bits_to_float(record.length); return true;
        case 0x5814: state.exposure_value = int_bits_to_float(record.length); return true;
        case 0x5817: state.shot_order = record.length; return true;
        case 0x5834: state.unique_id = record.length; return true;
        // The time is taken as a signed 32-bit count of seconds.
        case 0x580e: state.capture_time = static_cast<int32_t>(record.length); return true;
        default: return false;
    }
}

void read_heap(DecodeState& state, int64_t offset, int64_t length, Walk& walk);

void read_record(DecodeState& state, const Record& record, int64_t heap_offset, int64_t heap_length,
                 HeapContext& heap, Walk& walk) {
    // Inline records carry their data in the length field, so they need no seek.
    if (read_inline_record(state, record)) return;
    seek_input(state, record.value);
    unsigned high = record.type >> 8;
    // Types with a high byte of 0x28 or 0x30 are nested heaps.
    if (high == 0x28 || high == 0x30) {
        // A nested heap must lie inside its parent and be smaller, so the walk shrinks.
        int64_t end = record.value + record.length;
        // The child must lie inside its parent and be strictly shorter. Together with the depth
        // cap, this ensures the recursion ends.
        if (record.value >= heap_offset && end <= heap_offset + heap_length &&
            record.length < heap_length)
            read_heap(state, record.value, record.length, walk);
        return;
    }
    switch (record.type) {
        case 0x0810: read_text(state, state.artist, sizeof state.artist); break;
        case 0x080a: read_make_and_model(state, record); break;
        case 0x1810:
            skip_input(state, 12);
            state.orientation = static_cast<int>(read_u32(state));
            break;
        case 0x1835: state.tiff_compression = static_cast<int32_t>(read_u32(state)); break;
        case 0x2007:
            state.thumb_offset = static_cast<uint32_t>(record.value);
            state.thumb_length = record.length;
            break;
        case 0x1818: read_exposure_singles(state); break;
        case 0x102a: read_shot_info(state, heap); break;
        case 0x102c: read_wb_table_102c(state); break;
        case 0x0032:
            // A 768-byte record is the inverse table. Otherwise the keyed table is read only while
            // no earlier table has set multiplier 0.
            if (record.length == 768)
                read_wb_inverse_table(state, heap);
            else if (state.camera_multipliers[0] == 0)
                read_wb_keyed_table(state, heap);
            break;
        case 0x10a9: read_wb_table_10a9(state, record, heap); break;
        case 0x1030:
            // Uses kWhiteBlockIndexes as a bit set indexed by wb_index.
            if (heap.wb_index >= 0 && (kWhiteBlockIndexes >> heap.wb_index & 1))
                read_ciff_white_block(state);
            break;
        case 0x1031:
            skip_input(state, 2);
            state.raw_width = static_cast<uint16_t>(read_u16(state));
            state.raw_height = static_cast<uint16_t>(read_u16(state));
            break;
        case 0x180e: state.capture_time = read_u32(state); break;
        default: break;
    }
}

void read_heap(DecodeState& state, int64_t offset, int64_t length, Walk& walk) {
    NestingLevel level(walk.depth, kMaxHeapDepth);
    // A heap shorter than 6 bytes, or one that does not fit in the input, is skipped.
    if (level.too_deep() || length < 6 || !state.input.contains(offset, length)) return;
    seek_input(state, offset + length - 4);
    // The heap's last four bytes give the table's offset from the heap's start.
    int64_t table = offset + read_u32(state);
    seek_input(state, table);
    unsigned count = read_u16(state);
    if (count > kMaxRecordsPerHeap) return;
    // The table must lie inside the heap too.
    if (table < offset || table + 2 + kRecordSize * count > offset + length) return;
    HeapContext heap;
    // The loop stops at the heap's count, when the shared budget runs out, or when
    // take_directory_entry returns false. Each record read uses up one unit of the budget.
    for (unsigned i = 0; i < count && walk.records_left > 0 && take_directory_entry(state);
         i++, walk.records_left--) {
        int64_t at = table + 2 + kRecordSize * i;
        // The position is set again for each record because read_record moves it.
        seek_input(state, at);
        Record record;
        record.type = read_u16(state);
        record.length = read_u32(state);
        record.value = offset + read_u32(state);
        read_record(state, record, offset, length, heap, walk);
    }
}

}  // namespace

void read_ciff(DecodeState& state, int64_t offset, int64_t length) {
    // Each call starts with a full record budget and depth 0.
    Walk walk;
    read_heap(state, offset, length, walk);
}

void read_ciff_white_block(DecodeState& state) {
    skip_input(state, 2);
    // The block must start, after 2 bytes, with 0x00080008 and a nonzero word, and samples must be
    // 10 or 12 bits.
    if (read_u32(state) != 0x00080008) return;
    if (read_u32(state) == 0) return;
    unsigned bits = read_u16(state);
    if (bits != 10 && bits != 12) return;
    constexpr unsigned kKey[2] = {0x410, 0x45f3};
    uint32_t buffer = 0;
    unsigned buffered = 0, words = 0;
    // Samples are taken most significant bit first, from 16-bit words XORed with alternate halves
    // of kKey. For example, at 10 bits the first sample leaves 6 bits in the buffer, so the next
    // sample pulls in another word (22 bits).
    for (auto& row : state.white_sample_block) {
        for (uint16_t& sample : row) {
            if (buffered < bits) {
                buffer = buffer << 16 | (read_u16(state) ^ kKey[words++ & 1]);
                buffered += 16;
            }
            sample = static_cast<uint16_t>(buffer >> (buffered - bits) & ((1u << bits) - 1));
            buffered -= bits;
        }
    }
}

}  // namespace pelraw
