// Kodak data: the chessboard-predicted strips, and the block-coded differences with per-sample
// lengths (or stored raw) as a mosaic, as full-colour RGB and as YCbCr.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/buffered_reader.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Samples per block per row: a mosaic block holds 256 values, an RGB block 256 pixels of 3 values,
// and a YCbCr block 128 columns over two rows (64 column pairs of 6 values, so also 3 per column).
constexpr int kMosaicBlock = 256, kRgbBlock = 256, kYccBlock = 128;
// A length nibble above 12 marks the whole block as stored raw rather than as differences.
constexpr int kMaxLength = 12;
// The largest block (256 pixels of 3 values), rounded to whole groups of 8 raw outputs.
constexpr int kBlockValues = 3 * kRgbBlock + 8;

// Returns null outside the picture or past the buffer's pixel count; the unsigned casts make
// negative coordinates fail the first test.
Pixel* colour_pixel(DecodeState& state, int row, int col) {
    if (static_cast<unsigned>(row) >= state.image_height ||
        static_cast<unsigned>(col) >= state.image_width)
        return nullptr;
    const size_t index = static_cast<size_t>(row) * state.image_width + col;
    return index < buffer_pixel_count(state) ? &state.image_buffer[index] : nullptr;
}

// Chessboard difference tables: one for each colour of the checkerboard.
constexpr uint8_t kChessTables[2][26] = {
    {0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
    {0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
};
// The chessboard loader restarts its bit reader and its prediction buffer at each 32-row strip,
// whose start comes from the offset table.
constexpr int kStripRows = 32;

// A negative or oversized running sum picks the end entry of the curve instead of reading outside
// it.
uint16_t curve_at(DecodeState& state, int index) {
    return state.tone_curve[std::clamp(index, 0, 0xFFFF)];
}

// At the end of input, this reports damage and yields 0 so that decoding can go on with zero bits.
int next_byte(DecodeState& state, BufferedReader& reader) {
    const int c = reader.byte();
    if (c == EOF) {
        report_data_error(state);
        return 0;
    }
    return c;
}

}  // namespace

// Decodes 8-bit samples, each predicted from neighbours of its own chessboard colour, then maps
// them through the tone curve. Picture columns go to the mosaic, and margin columns of picture
// rows are summed into the black level.
void kodak_262_load_raw(DecodeState& state) {
    reset_decoder_pool(state);
    const DecoderNode* tables[2];
    for (int t = 0; t < 2; t++) {
        tables[t] = next_free_node(state);
        build_decoder(state, kChessTables[t], 0);
    }
    const int width = state.raw_width;
    const int strips = (state.raw_height + 63) >> 5;
    // Holds one strip's 8-bit values; pi restarts at each strip, so no prediction reaches into the
    // previous strip.
    auto rows = allocate_zeroed<uint8_t>(state, static_cast<size_t>(width) * kStripRows + 1,
                                         "kodak_262_load_raw()");
    auto offsets =
        allocate_zeroed<uint32_t>(state, static_cast<size_t>(strips), "kodak_262_load_raw()");
    state.input.order = kBigEndian;
    BufferedReader reader(state);
    for (int i = 0; i < strips && !input_exhausted(state); i++) {
        uint8_t b[4] = {0xff, 0xff, 0xff, 0xff};
        reader.read(b, 4);
        offsets[i] = buffer_u32(state, b);
    }
    uint64_t black = state.black_level;
    int pi = 0;
    for (int row = 0; row < state.raw_height && !input_exhausted(state); row++) {
        // The parity of (row + col) uses the absolute row; strips are 32 rows, so each strip keeps
        // the chessboard phase.
        if ((row & (kStripRows - 1)) == 0) {
            reader.seek(offsets[row >> 5]);
            read_bits(state, -1);
            pi = 0;
        }
        const int image_row = row - state.top_margin;
        const bool row_inside = image_row >= 0 && image_row < state.image_height;
        for (int col = 0; col < width; col++, pi++) {
            // For chess 1 the neighbours are two columns left and two rows up; for chess 0 they
            // are the diagonal ones in the row above. Example: row 0, col 3 (chess 1, pi 3): pi1 =
            // 1, pi2 is negative, so it takes pi1 and pred is rows[1].
            const int chess = (row + col) & 1;
            int pi1 = chess ? pi - 2 : pi - width - 1;
            int pi2 = chess ? pi - 2 * width : pi - width + 1;
            if (col <= chess) pi1 = -1;
            if (pi1 < 0) pi1 = pi2;
            if (pi2 < 0) pi2 = pi1;
            if (pi1 < 0 && col > 1) pi1 = pi2 = pi - 2;
            // With no neighbour (at a strip's first column), the prediction is 0.
            const int pred = pi1 < 0 ? 0 : (rows[pi1] + rows[pi2]) >> 1;
            const int value = pred + decode_difference(state, tables[chess]);
            // A sum above 255 is flagged, and only its low 8 bits are kept.
            if (value >> 8) report_data_error(state);
            rows[pi] = static_cast<uint8_t>(value);
            if (!row_inside) continue;
            const uint16_t sample = state.tone_curve[rows[pi]];
            const int x = col - state.left_margin;
            if (x >= 0 && x < state.image_width)
                store_mosaic_sample(state, image_row, x, sample);
            else
                black += sample;
        }
    }
    // The running sum started from the previous black level. Example: 2 margin columns over 100
    // picture rows give a divisor of 200.
    if (width > state.image_width && state.image_height)
        state.black_level = static_cast<uint32_t>(
            black / (static_cast<uint64_t>(width - state.image_width) * state.image_height));
}

// Fills out with count values (rounded up to a multiple of 4) and returns 1 when the block was
// stored raw, 0 when out holds differences. First come count / 2 bytes of length nibbles, then the
// bit-packed differences.
int kodak_block_decode(DecodeState& state, BufferedReader& reader, int* out, int count) {
    const int64_t start = reader.tell();
    // Example: 85 pixels of 3 values ask for 255, which becomes 256. The cap of 768 keeps the 8
    // extra slots free for the raw path's groups of 8.
    count = std::clamp((count + 3) & ~3, 0, kBlockValues - 8);
    uint8_t lengths[kBlockValues];
    bool raw = false;
    for (int i = 0; i < count; i += 2) {
        const int c = next_byte(state, reader);
        // Each byte holds two lengths, the low nibble first.
        lengths[i] = static_cast<uint8_t>(c & 15), lengths[i + 1] = static_cast<uint8_t>(c >> 4);
        raw |= lengths[i] > kMaxLength || lengths[i + 1] > kMaxLength;
    }
    // Rewinds over the length bytes, which are then read as data. Each group of six 16-bit words
    // gives 8 outputs: the first two are built from the top nibbles of the even and odd words, and
    // the other six are each word's low 12 bits. When count is 4 mod 8, the last group writes into
    // the slack slots.
    if (raw) {
        reader.seek(start);
        for (int i = 0; i < count; i += 8) {
            unsigned s[6];
            for (unsigned& v : s) v = data_u16(state);
            out[i] = static_cast<int>((s[0] >> 12) << 8 | (s[2] >> 12) << 4 | s[4] >> 12);
            out[i + 1] = static_cast<int>((s[1] >> 12) << 8 | (s[3] >> 12) << 4 | s[5] >> 12);
            for (int j = 0; j < 6; j++) out[i + 2 + j] = static_cast<int>(s[j] & 0xFFF);
        }
        return 1;
    }
    uint64_t buffer = 0;
    int held = 0;
    // When count is 4 mod 8, two bytes are preloaded as 16 bits, the first byte high.
    if ((count & 7) == 4) {
        buffer = static_cast<uint64_t>(next_byte(state, reader)) << 8;
        buffer |= static_cast<uint64_t>(next_byte(state, reader));
        held = 16;
    }
    for (int i = 0; i < count; i++) {
        const int len = lengths[i];
        if (held < len) {
            // Appends two big-endian 16-bit words above the held bits, the first in the lower
            // half. held is at most 11 before this, so the 64-bit buffer never overflows.
            for (int shift : {8, 0, 24, 16})
                buffer |= static_cast<uint64_t>(next_byte(state, reader)) << (held + shift);
            held += 32;
        }
        // A length of 0 gives a mask of 0, so the difference is 0 and no bits are consumed.
        int diff = static_cast<int>(buffer & (0xFFFFu >> (16 - len)));
        buffer >>= len;
        held -= len;
        // A clear top bit means negative. Example: length 3 with bits 010 gives 2 - 7 = -5.
        if (len && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
        out[i] = diff;
    }
    return 0;
}

// Each row is coded in blocks of up to 256 samples. Within a block, even and odd columns keep
// separate running sums, which start at 0 in every block; raw blocks store values directly.
void kodak_block_mosaic_load_raw(DecodeState& state) {
    int values[kBlockValues] = {};
    BufferedReader reader(state);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++)
        for (int col = 0; col < state.image_width; col += kMosaicBlock) {
            const int len = std::min(kMosaicBlock, state.image_width - col);
            int pred[2] = {};
            const int raw = kodak_block_decode(state, reader, values, len);
            for (int i = 0; i < len; i++) {
                const int index = raw ? values[i] : (pred[i & 1] += values[i]);
                const uint16_t value = curve_at(state, index);
                // The value is flagged but still stored.
                if (value > 4095) report_data_error(state);
                store_mosaic_sample(state, row, col + i, value);
            }
        }
}

// Within a block, the values come interleaved three per pixel and each channel accumulates its own
// running sum from 0. Out-of-range sums are flagged and clamped only when stored.
void kodak_block_rgb_load_raw(DecodeState& state) {
    int values[kBlockValues] = {};
    BufferedReader reader(state);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++)
        for (int col = 0; col < state.image_width; col += kRgbBlock) {
            const int len = std::min(kRgbBlock, state.image_width - col);
            kodak_block_decode(state, reader, values, len * 3);
            int sum[3] = {};
            const int* next = values;
            for (int i = 0; i < len; i++) {
                Pixel* pixel = colour_pixel(state, row, col + i);
                for (int c = 0; c < 3; c++) {
                    sum[c] += *next++;
                    if (sum[c] < 0 || sum[c] > 4095) report_data_error(state);
                    if (pixel) (*pixel)[c] = static_cast<uint16_t>(std::clamp(sum[c], 0, 65535));
                }
            }
        }
}

// Decodes two rows per pass. Each column pair yields 6 values: four luma differences (row j,
// column k at index j * 2 + k), then the Cb and Cr differences, which accumulate across the block.
void kodak_block_ycc_load_raw(DecodeState& state) {
    int values[kBlockValues] = {};
    BufferedReader reader(state);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row += 2)
        for (int col = 0; col < state.image_width; col += kYccBlock) {
            const int len = std::min(kYccBlock, state.image_width - col);
            kodak_block_decode(state, reader, values, len * 3);
            int y[2][2] = {}, cb = 0, cr = 0;
            const int* next = values;
            for (int pair = 0; pair < len; pair += 2, next += 6) {
                cb += next[4];
                cr += next[5];
                // Example: cb 8 and cr 4 give g = -(14 >> 2) = -3, so the offsets to luma are 1
                // for red, -3 for green and 5 for blue.
                const int g = -((cb + cr + 2) >> 2);
                const int offset[3] = {g + cr, g, g + cb};
                for (int j = 0; j < 2; j++)
                    for (int k = 0; k < 2; k++) {
                        // k 0 builds on y[j][1], which is the pixel to its left from the previous
                        // pair; k 1 builds on the y[j][0] just set. Luma resets to 0 in each
                        // block.
                        y[j][k] = y[j][k ^ 1] + next[j * 2 + k];
                        // The unsigned cast flags negative luma as well as values above 1023.
                        if (static_cast<unsigned>(y[j][k]) > 1023) report_data_error(state);
                        if (Pixel* pixel = colour_pixel(state, row + j, col + pair + k))
                            for (int c = 0; c < 3; c++)
                                (*pixel)[c] =
                                    curve_at(state, std::clamp(y[j][k] + offset[c], 0, 4095));
                    }
            }
        }
}

}  // namespace pelraw
