// 10- and 12-bit packings: byte groups, MSB-first bit streams, two-field and grouped row
// orders, and a few layouts of single camera families.
#include <algorithm>
#include <cstring>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/plain_loaders.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

// 3220 data bytes make 644 groups of five bytes, each group holding four samples: 2576 per row.
// The remaining 12 bytes of the row are read and ignored.
constexpr int kPacked10Row = 3232, kPacked10Data = 3220, kPacked10Samples = 2576;
constexpr int kRotatedRow = 848;
// Both values are chosen by row & 3.
constexpr int kRotationStep[4] = {162, 192, 187, 92}, kRotationStart[4] = {0, 636, 424, 212};
// Rows take 82 blocks per box, and each block holds half a 1534-site row in bytes.
constexpr int kBlockSize = 768, kBlockCount = 1481, kBlockRowWidth = 1534;
constexpr int kPaddedWidthException = 3896;  // this width has non-zero padding by design

// Stores a sample of image site (row, col) when the site lies in the picture.
void store_if_inside(DecodeState& state, int row, int col, unsigned value) {
    if (static_cast<unsigned>(row) < state.image_height &&
        static_cast<unsigned>(col) < state.image_width)
        store_mosaic_sample(state, row, col, static_cast<uint16_t>(value));
}

void read_row_bytes(DecodeState& state, uint8_t* bytes, size_t count) {
    if (read_input(state, bytes, count) < count) report_data_error(state);
}

// Row of the interleaved order: all even rows first, then the odd ones.
int interleaved_row(int i, int height) {
    // For even heights, all even rows come first, then the odd ones. Example with height 6: i 0 to
    // 5 gives rows 0, 2, 4, 1, 3, 5.
    return height >= 2 ? (i * 2) % height + i / (height / 2) : i;
}

int64_t file_middle(DecodeState& state) { return state.input.size / 2; }

}  // namespace

// Five bytes hold four 10-bit samples: bytes 0 to 3 are the high bits, and byte 4 holds the low
// bit pairs, lowest pair first. Example: byte 4 of 0b11100100 gives low bits 0, 1, 2, 3.
void nokia_load_raw(DecodeState& state) {
    const int raw_width = state.raw_width;
    const int groups = (raw_width + 3) / 4;
    const size_t row_bytes = static_cast<size_t>(raw_width) * 5 / 4;
    auto bytes =
        allocate_zeroed<uint8_t>(state, static_cast<size_t>(groups) * 5, "nokia_load_raw()");
    auto samples =
        allocate_zeroed<uint16_t>(state, static_cast<size_t>(groups) * 4, "nokia_load_raw()");
    uint64_t black = state.black_level;
    for (int row = 0; row < state.raw_height && !input_exhausted(state); row++) {
        read_row_bytes(state, bytes.get(), row_bytes);
        for (int g = 0; g < groups; g++) {
            const uint8_t* d = &bytes[static_cast<size_t>(g) * 5];
            for (int j = 0; j < 4; j++)
                samples[4 * g + j] = static_cast<uint16_t>(d[j] << 2 | (d[4] >> (2 * j) & 3));
        }
        // Top-margin rows are not stored. Their samples are summed, and the average becomes the
        // black level after the loop.
        if (row < state.top_margin) {
            for (int col = 0; col < state.image_width && col < raw_width; col++)
                black += samples[col];
            continue;
        }
        for (int col = 0; col < state.image_width && col < raw_width; col++)
            store_if_inside(state, row - state.top_margin, col, samples[col]);
    }
    if (state.top_margin)
        state.black_level = static_cast<uint32_t>(black / (static_cast<uint64_t>(state.top_margin) *
                                                           std::max<int>(1, state.image_width)));
    state.white_level = 1023;
}

void packed_12bit_load_raw(DecodeState& state) {
    // A raw width too small to hold 12-bit samples is taken as a sample count and turned into
    // bytes. Example: image width 4000 with raw width 4000 gives 8000 < 12000, so raw width
    // becomes 6000.
    if (state.raw_width * 2 < state.image_width * 3)
        state.raw_width = static_cast<uint16_t>(state.raw_width * 3 / 2);
    const int row_bytes = state.raw_width;
    read_bits(state, -1);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        for (int col = 0; col < state.left_margin; col++) read_bits(state, 12);
        for (int col = 0; col < state.image_width; col++)
            store_mosaic_sample(state, row, col, static_cast<uint16_t>(read_bits(state, 12)));
        // Padding after the used samples is read byte by byte. A non-zero byte within the last 34
        // is reported, except for the one width allowed to have padding.
        for (int at = (state.image_width + state.left_margin) * 3 / 2; at < row_bytes; at++)
            if (read_bits(state, 8) && row_bytes - at < 35 &&
                state.image_width != kPaddedWidthException)
                report_data_error(state);
    }
}

void bitstream_12bit_load_raw(DecodeState& state) {
    const bool interleaved = state.camera_make[0] == 'O' || state.camera_model[0] == 'E';
    read_bits(state, -1);
    for (int i = 0; i < state.image_height && !input_exhausted(state); i++) {
        int row = interleaved ? interleaved_row(i, state.image_height) : i;
        // Without a data offset, the odd rows start at the file's middle. Row 1 is the first odd
        // row of the interleaved order.
        if (interleaved && row == 1 && state.data_offset == 0) {
            seek_input(state, file_middle(state));
            read_bits(state, -1);
        }
        for (int col = 0; col < state.raw_width; col++) {
            unsigned value = read_bits(state, 12);
            store_if_inside(state, row, col - state.left_margin, value);
            // Every 10 samples (15 bytes), a padding byte that should be zero is read, making
            // 16-byte units.
            if (state.tiff_compression > 0x8000 && col % 10 == 9 && read_bits(state, 8))
                report_data_error(state);
        }
    }
}

void two_field_12bit_load_raw(DecodeState& state) {
    // Each field holds half the rows at 1.5 bytes per sample, rounded up to 2048 bytes. Example:
    // 3000 by 2000 gives 4,500,000 bytes, rounded up to 4,501,504.
    const int64_t field =
        ((int64_t{state.image_width} * state.image_height * 3 / 4) + 2047) & ~int64_t{2047};
    for (int i = 0; i < state.image_height && !input_exhausted(state); i++) {
        int row = interleaved_row(i, state.image_height);
        if (row < 2) {
            seek_input(state, state.data_offset + row * field);
            read_bits(state, -1);
        }
        for (int col = 0; col < state.image_width; col++)
            store_if_inside(state, row, col, read_bits(state, 12));
    }
    state.black_level >>= 4;
}

void two_field_10bit_load_raw(DecodeState& state) {
    int64_t offset = 0;
    for (int i = 0; i < state.image_height && !input_exhausted(state); i++) {
        int row = i * 2 % state.image_height;
        // Rows follow one another raw_width bytes apart. When row 1 comes up, the offset is
        // rounded up to the next 4096-byte boundary. Seeking every row keeps each row starting on
        // a byte boundary.
        if (row == 1) offset = (offset + 4095) & ~int64_t{4095};
        seek_input(state, offset);
        read_bits(state, -1);
        for (int col = 0; col < state.image_width; col++)
            store_if_inside(state, row, col, read_bits(state, 10));
        offset += state.raw_width;
    }
}

void grouped_12bit_load_raw(DecodeState& state) {
    const int width = state.image_width;
    const size_t row_bytes = static_cast<size_t>(width) * 3 / 2;
    const size_t groups = (row_bytes + 11) / 12;
    auto bytes = allocate_zeroed<uint8_t>(state, groups * 12, "grouped_12bit_load_raw()");
    // Even rows come from the data. Once row reaches image_height, reading restarts at the file's
    // middle with row 1, and the odd rows follow.
    for (int row = 0; row <= state.image_height && !input_exhausted(state); row += 2) {
        if (row == state.image_height) {
            seek_input(state, file_middle(state));
            row = 1;
            if (row > state.image_height) break;
        }
        // The last group may be partly beyond the row, so it is cleared first; its extra samples
        // are then dropped by store_if_inside.
        std::memset(bytes.get(), 0, groups * 12);
        read_row_bytes(state, bytes.get(), row_bytes);
        for (size_t g = 0; g < groups; g++) {
            const uint8_t* b = &bytes[g * 12];
            // Each 12-byte group yields eight 12-bit samples from a fixed byte arrangement. The
            // 0xFFF mask drops the bits above 12 that some combinations carry.
            const unsigned s[8] = {unsigned(b[2] >> 4 | b[3] << 4),  unsigned(b[1] | b[2] << 8),
                                   unsigned(b[7] >> 4 | b[0] << 4),  unsigned(b[6] | b[7] << 8),
                                   unsigned(b[4] >> 4 | b[5] << 4),  unsigned(b[4] << 8 | b[11]),
                                   unsigned(b[9] >> 4 | b[10] << 4), unsigned(b[8] | b[9] << 8)};
            for (int k = 0; k < 8; k++)
                store_if_inside(state, row, static_cast<int>(g * 8 + k), s[k] & 0xFFF);
        }
    }
}

void olympus_e300_load_raw(DecodeState& state) {
    const int raw_width = state.raw_width;
    // Sixteen bytes hold ten samples: five 3-byte pairs plus one padding byte. Example: raw width
    // 2600 gives 4160 bytes.
    const size_t row_bytes = static_cast<size_t>(raw_width) * 16 / 10;
    skip_input(state, int64_t(row_bytes) * state.top_margin);
    // The 32 spare bytes let the last pairs of a row be formed without reading past the buffer.
    auto bytes = allocate_zeroed<uint8_t>(state, row_bytes + 32, "olympus_e300_load_raw()");
    auto samples = allocate_zeroed<uint16_t>(state, static_cast<size_t>(raw_width) + 2,
                                             "olympus_e300_load_raw()");
    const int used = state.image_width + state.left_margin;
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        read_row_bytes(state, bytes.get(), row_bytes);
        size_t at = 0;
        for (int formed = 0; formed < raw_width && at + 3 <= row_bytes + 32; formed += 2, at += 3) {
            // Byte 15 of each 16 is padding. It is reported when non-zero while still forming
            // samples the picture uses.
            if ((at & 15) == 15) {
                if (bytes[at] && formed < used) report_data_error(state);
                at++;
            }
            const uint8_t* d = &bytes[at];
            // The first sample's high nibble comes from d[1]'s low nibble, with the bits above 12
            // dropped when stored. The second sample is d[2] followed by d[1]'s high nibble.
            samples[formed] = static_cast<uint16_t>(d[1] << 8 | d[0]);
            samples[formed + 1] = static_cast<uint16_t>(d[2] << 4 | d[1] >> 4);
        }
        for (int col = 0; col < state.image_width && state.left_margin + col < raw_width; col++)
            store_mosaic_sample(state, row, col, samples[state.left_margin + col] & 0xFFF);
    }
    state.white_level /= 16;
    state.black_level >>= 4;
}

void packed_10bit_be_load_raw(DecodeState& state) {
    uint8_t bytes[kPacked10Row];
    uint16_t samples[kPacked10Samples];
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        read_row_bytes(state, bytes, sizeof bytes);
        for (int g = 0; g < kPacked10Data / 5; g++) {
            const uint8_t* d = &bytes[5 * g];
            // Forty bits hold four samples, most significant bits first. Example: d[0] 0xFF and
            // d[1] 0xC0 give 0x3FF for the first sample, after the 0x3FF mask at store.
            samples[4 * g] = static_cast<uint16_t>(d[0] << 2 | d[1] >> 6);
            samples[4 * g + 1] = static_cast<uint16_t>(d[1] << 4 | d[2] >> 4);
            samples[4 * g + 2] = static_cast<uint16_t>(d[2] << 6 | d[3] >> 2);
            samples[4 * g + 3] = static_cast<uint16_t>(d[3] << 8 | d[4]);
        }
        for (int col = 0; col < state.image_width && col < kPacked10Samples; col++)
            store_mosaic_sample(state, row, col, samples[col] & 0x3FF);
    }
    state.white_level = 1020;
}

void word_10bit_load_raw(DecodeState& state) {
    state.input.order = kLittleEndian;
    const int raw_width = state.raw_width;
    // Example: raw width 1600 gives 1000 words, which is 16000 bits, or 1600 samples of 10 bits.
    const size_t words = static_cast<size_t>(raw_width) * 10 / 16;
    auto row_words = allocate_zeroed<uint16_t>(state, words + 1, "word_10bit_load_raw()");
    uint32_t buffer = 0;
    int held = 0;
    uint64_t sum = 0, count = 0;
    // Rows and columns count from the picture's corner, so margin rows and columns come out
    // negative or past the picture.
    for (int row = -state.top_margin;
         row < state.raw_height - state.top_margin && !input_exhausted(state); row++) {
        read_u16_array(state, row_words.get(), words);
        size_t next = 0;
        for (int col = -state.left_margin; col < raw_width - state.left_margin; col++) {
            // At most 9 + 16 = 25 bits are ever held, which fits the 32-bit buffer. Samples are
            // taken from the top of it.
            if (held < 10) {
                // A row whose words run out (a width not a multiple of 8) continues with zeros.
                buffer = buffer << 16 | (next < words ? row_words[next] : 0);
                next++;
                held += 16;
            }
            unsigned value = buffer >> (held - 10) & 0x3FF;
            held -= 10;
            if (static_cast<unsigned>(row) < state.image_height &&
                static_cast<unsigned>(col) < state.image_width) {
                store_mosaic_sample(state, row, col, static_cast<uint16_t>(value));
            } else if (col > 1 - state.left_margin && col != state.image_width) {
                sum += value;
                count++;
            }
        }
    }
    if (count) state.black_level = static_cast<uint32_t>(sum / count);
    state.white_level = 1023;
    if (raw_width > 1600) repair_zero_sites(state);
}

void rotated_8bit_load_raw(DecodeState& state) {
    uint8_t bytes[kRotatedRow];
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        read_row_bytes(state, bytes, sizeof bytes);
        // Example: row 5 uses step 192 and start 636, so the shift is 1596, and column 0 reads
        // byte 1596 % 848 = 748.
        const int64_t shift = int64_t{row} * kRotationStep[row & 3] + kRotationStart[row & 3];
        for (int col = 0; col < state.image_width; col++)
            store_mosaic_sample(state, row, col, bytes[(col + shift) % kRotatedRow]);
    }
    state.white_level = 255;
}

void split_10bit_load_raw(DecodeState& state) {
    if (!state.raw_width) return;
    const int64_t raw_width = state.raw_width;
    // Sites are numbered in raw row-major order. The first part covers 5/8 of all sites, and the
    // second part starts right after it.
    int64_t first = 0, second = raw_width * state.raw_height * 5 / 8;
    auto store_site = [&](int64_t site, unsigned value) {
        store_if_inside(state, static_cast<int>(site / raw_width) - state.top_margin,
                        static_cast<int>(site % raw_width) - state.left_margin, value);
    };
    // Ten bytes hold eight sites: five of the first part, three of the second.
    const int64_t groups = raw_width * state.raw_height / 8;
    uint8_t b[10];
    // Decoding stops at the first short group.
    for (int64_t g = 0; g < groups && read_input(state, b, sizeof b) == sizeof b; g++) {
        uint32_t accumulator = 0;
        for (int k = 0; k < 10; k += 2) {
            // The low 10 bits of each byte pair go to a first-part site; the top 6 bits gather
            // into the accumulator. Five pairs give 30 bits, which become three second-part
            // samples, taken oldest first.
            store_site(first++, (b[k] << 8 | b[k + 1]) & 0x3FF);
            accumulator = accumulator << 6 | b[k] >> 2;
        }
        for (int shift = 20; shift >= 0; shift -= 10)
            store_site(second++, accumulator >> shift & 0x3FF);
    }
    state.white_level = 1023;
}

void block_768_load_raw(DecodeState& state) {
    uint8_t bytes[kBlockSize];
    for (int i = 0; i < kBlockCount && !input_exhausted(state); i++) {
        read_row_bytes(state, bytes, sizeof bytes);
        int box = i / 82;
        // Example: i 100 is box 1 with slot 18, giving row 217. i 1000 is box 12 with slot 16,
        // giving row 192.
        int row = (i % 82) * 12 + (box < 12 ? box | 1 : (box - 12) * 2);
        if (i == 1477 || i == 1479) continue;
        if (i == 1476) row = 984;
        if (i == 1478) row = 985, box = 1;
        if (i == 1480) row = 985;
        // These blocks fill only the sites of the row's own parity, each byte doubled.
        if (box >= 12 || !(box & 1)) {
            for (int col = row & 1; col < kBlockRowWidth; col += 2)
                store_if_inside(state, row, col, bytes[col / 2] * 2u);
            continue;
        }
        // Even columns go to row and odd columns to row ^ 1. Where (col + 1) & 2 is set, a site
        // takes the sum of the bytes on either side, and elsewhere a doubled byte. Example: column
        // 2 gets bytes[0] + bytes[2], and column 3 gets bytes[1] * 2 in the paired row. Columns 1
        // and 1533 are set after the loop.
        for (int col = 0; col < kBlockRowWidth - 1; col++) {
            if (col == 1) continue;
            int target = col & 1 ? row ^ 1 : row;
            unsigned value =
                (col + 1) & 2 ? bytes[col / 2 - 1] + bytes[col / 2 + 1] : bytes[col / 2] * 2u;
            store_if_inside(state, target, col, value);
        }
        store_if_inside(state, row ^ 1, 1, bytes[1] * 2u);
        store_if_inside(state, row ^ 1, kBlockRowWidth - 1, bytes[765] * 2u);
    }
    // Both doubled bytes and sums of two bytes reach at most 2 * 255 = 510.
    state.white_level = 510;
}

}  // namespace pelraw
