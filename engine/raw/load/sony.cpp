// Sony formats: keystream-scrambled 16-bit rows, the column-wise differential stream and the
// ARW2 rows (8-bit blocks of 16 samples, or plain 12-bit pairs).
#include <algorithm>
#include <cstdint>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/buffered_reader.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/io/sony_cipher.h"
#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// The byte at kKeyPointer picks which 32-bit word after it holds the key; the kHeaderBytes bytes
// at kHeaderAt, unscrambled with that key, yield the row key.
constexpr int64_t kKeyPointer = 200896, kHeaderAt = 164600;
constexpr int kHeaderBytes = 40, kFirstBlackColumn = 9;
// A block holds kBlockSamples samples of one colour two columns apart, so it spans kBlockSpan
// columns.
constexpr int kBlockBytes = 16, kBlockSamples = 16, kBlockSpan = 32;

void store_inside(DecodeState& state, int row, int col, unsigned value) {
    if (static_cast<unsigned>(row) < state.image_height &&
        static_cast<unsigned>(col) < state.image_width)
        store_mosaic_sample(state, row, col, static_cast<uint16_t>(std::min(value, 65535u)));
}

// Sixteen 11-bit samples in 128 bits: the largest and smallest whole, the rest as 7-bit
// steps above the smallest, shifted as the range needs.
void arw2_block(DecodeState& state, const uint8_t* block, unsigned out[kBlockSamples]) {
    // Bits 0-10 give the largest value, 11-21 the smallest, 22-25 and 26-29 their positions in the
    // block; the 7-bit steps follow from bit 30.
    const unsigned w = buffer_u32(state, block);
    const unsigned max = w & 0x7FF, min = (w >> 11) & 0x7FF;
    const unsigned imax = (w >> 22) & 15, imin = (w >> 26) & 15;
    int sh = 0;
    while (sh < 4 && (0x80 << sh) <= static_cast<int>(max) - static_cast<int>(min)) sh++;
    int bit = 30;
    for (unsigned i = 0; i < kBlockSamples; i++) {
        if (i == imax) {
            out[i] = max;
        } else if (i == imin) {
            out[i] = min;
        } else {
            out[i] = std::min(
                ((buffer_u16(state, block + (bit >> 3)) >> (bit & 7) & 0x7F) << sh) + min, 0x7FFu);
            bit += 7;
        }
    }
}

}  // namespace

void sony_load_raw(DecodeState& state) {
    seek_input(state, kKeyPointer);
    const int c = read_byte(state);
    // Already one byte past kKeyPointer, skipping 4c-1 lands on kKeyPointer + 4c; a negative read
    // counts as 0 and steps back onto kKeyPointer itself.
    skip_input(state, int64_t{std::max(c, 0)} * 4 - 1);
    state.input.order = kBigEndian;
    uint32_t key = read_u32(state);
    uint8_t header[kHeaderBytes] = {};
    seek_input(state, kHeaderAt);
    if (read_input(state, header, kHeaderBytes) < kHeaderBytes) report_data_error(state);
    SonyKeystream stream(key);
    stream.apply(header, kHeaderBytes / 4);
    // Header bytes 25 down to 22 become the row key, byte 25 most significant, replacing every bit
    // of the old key.
    for (int i = 25; i >= 22; i--) key = key << 8 | header[i];
    seek_input(state, state.data_offset);
    BufferedReader reader(state);
    const int width = state.raw_width;
    auto row_bytes =
        allocate_zeroed<uint8_t>(state, static_cast<size_t>(width) * 2 + 4, "sony_load_raw()");
    uint64_t black = 0;
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        const size_t want = static_cast<size_t>(width) * 2;
        const size_t got = reader.read(row_bytes.get(), want);
        if (got < want) {
            std::fill(row_bytes.get() + got, row_bytes.get() + want, uint8_t{0});
            report_data_error(state);
        }
        // Seeded only before row 0; later rows continue from where the previous apply left the
        // stream, so they must go in file order.
        if (row == 0) stream.seed(key);  // the rows have a key of their own
        stream.apply(row_bytes.get(), static_cast<size_t>(width / 2));
        auto sample = [&](int col) {
            return static_cast<unsigned>(row_bytes[2 * col] << 8 | row_bytes[2 * col + 1]);
        };
        for (int col = kFirstBlackColumn; col < state.left_margin && col < width; col++)
            black += sample(col);
        for (int col = 0; col < state.image_width && state.left_margin + col < width; col++) {
            const unsigned value = sample(state.left_margin + col);
            if (value >= 16384) report_data_error(state);
            store_inside(state, row, col, value);
        }
    }
    // Mean of the masked columns over image_height rows: a left margin of 16 and 1000 rows divide
    // by 7000.
    if (state.left_margin > kFirstBlackColumn && state.image_height)
        state.black_level = static_cast<uint32_t>(
            black /
            (static_cast<uint64_t>(state.left_margin - kFirstBlackColumn) * state.image_height));
    state.white_level = 16368;
}

void sony_column_load_raw(DecodeState& state) {
    BufferedReader reader(state);
    read_bits(state, -1);
    // One running value: each difference adds to the last site decoded, across columns too.
    int sum = 0;
    const int height = state.raw_height;
    for (int col = state.raw_width - 1; col >= 0 && !input_exhausted(state); col--) {
        for (int row = 0; row < height + 1 && !input_exhausted(state); row += 2) {
            // Even rows first, then odd: with height 4 the order is 0, 2, then 4 equals height and
            // becomes 1, then 3; 5 ends the loop.
            if (row == height) row = 1;
            // Two bits v give length 4 - v; length 3 followed by a 1 bit means no change, and
            // length 4 grows by one per 0 bit, up to 17.
            int len = 4 - static_cast<int>(read_bits(state, 2));
            if (len == 3 && read_bits(state, 1)) len = 0;
            if (len == 4)
                while (len < 17 && !read_bits(state, 1)) len++;
            int diff = 0;
            if (len) {
                diff = static_cast<int>(read_bits(state, len));
                // A clear top bit marks a negative difference: length 3 with bits 010 gives 2 - 7
                // = -5, while 110 gives +6.
                if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
            }
            sum += diff;
            if (sum < 0 || sum > 4095) report_data_error(state);
            store_inside(state, row, col, static_cast<unsigned>(std::clamp(sum, 0, 65535)));
        }
    }
}

void sony_arw2_load_raw(DecodeState& state) {
    const int bits = state.tiff_bits;
    if (bits != 8 && bits != 12) {  // no such layout: nothing to read
        report_data_error(state);
        return;
    }
    const size_t row_size = static_cast<size_t>(state.raw_width) * bits / 8;
    // One spare byte: the last step of a block reads a 16-bit window ending past it.
    auto data = allocate_zeroed<uint8_t>(state, row_size + 2, "sony_arw2_load_raw()");
    BufferedReader reader(state);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        const size_t got = reader.read(data.get(), row_size);
        if (got < row_size) {
            std::fill(data.get() + got, data.get() + row_size, uint8_t{0});
            report_data_error(state);
        }
        if (bits == 8) {
            const uint8_t* block = data.get();
            for (int col = 0; col < state.image_width - (kBlockSpan - 2) &&
                              block + kBlockBytes <= data.get() + row_size;
                 block += kBlockBytes) {
                unsigned values[kBlockSamples];
                arw2_block(state, block, values);
                for (int i = 0; i < kBlockSamples; i++, col += 2)
                    store_inside(state, row, col, state.tone_curve[values[i] * 2] >> 1);
                // A block fills even columns col..col+30 and leaves col 32 higher; an even col
                // drops 31 to the odd columns of the same span, an odd one drops 1 to the next
                // span: starts run 0, 1, 32, 33.
                col -= col & 1 ? 1 : kBlockSpan - 1;
            }
        } else if (bits == 12) {
            for (size_t at = 0, col = 0; at + 3 <= row_size; at += 3, col += 2) {
                const uint8_t* d = &data[at];
                // Three bytes hold two doubled samples: hex 34 12 AB give 0x234 and 0xAB1, stored
                // as 0x468 and 0x1562.
                store_inside(state, row, static_cast<int>(col), ((d[0] | d[1] << 8) & 0xFFF) << 1);
                store_inside(state, row, static_cast<int>(col + 1), (d[2] << 4 | d[1] >> 4) << 1);
            }
        }
    }
    state.white_level = 8191;
}

}  // namespace pelraw
