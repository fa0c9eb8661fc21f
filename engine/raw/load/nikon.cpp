// Nikon compressed data (with its tone curve and split tables) and the fixed-table
// differential format: both predict from the same-colour neighbour of the row.
#include <algorithm>
#include <cstdint>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/buffered_reader.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Low nibble of a symbol: difference length; high nibble: low bits not transmitted. Each table
// is padded to the symbol count its lengths claim, so a build never reads past it.
constexpr uint8_t kNikonTables[6][32] = {
    {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12},
    {0, 1,    5,    1,    1,    1,    1, 1, 1, 2, 0, 0, 0,  0,  0,
     0, 0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12},
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12},
    {0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0,  0,  0,  0,  0, 0,
     5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14},
    {0, 1,    5,    1,    1,    1, 1, 1, 1, 1, 2, 0, 0, 0,  0, 0,
     8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14},
    {0, 1, 4, 2, 2, 3, 1,  2, 0,  0,  0, 0, 0, 0,  0, 0,
     7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14},
};

// Laid out like the tables above for build_decoder, but its symbols are difference lengths only;
// fixed_table_load_raw reads them through decode_difference rather than nikon_difference.
constexpr uint8_t kFixedTable[32] = {0, 2, 3, 1, 1, 1, 1, 1, 1, 2, 0, 0,  0,  0, 0,
                                     0, 3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12};

// When the first version byte is 0x49 or the second is 0x58, 2110 bytes are skipped before the
// four starting predictors are read.
constexpr int kNikonSkipVersionA = 0x49, kNikonSkipVersionB = 0x58, kNikonSkip = 2110;
// 0x46 selects the lossy trees (2, or 5 at 14 bits) and keeps the plain curve from being read;
// 0x44 followed by 0x20 marks an interpolated curve with a split row.
constexpr int kNikonLossyVersion = 0x46, kCurveVersionA = 0x44, kCurveVersionB = 0x20;
// The split row is a 16-bit value at this distance from meta_offset.
constexpr int kSplitRowOffset = 562;
constexpr unsigned kMaxPlainCurve = 16385;

// Resets the decoder pool, so each rebuild replaces the previous tree. The root is taken from the
// pool before build_decoder fills it.
const DecoderNode* build_table(DecodeState& state, const uint8_t* table) {
    reset_decoder_pool(state);
    const DecoderNode* root = next_free_node(state);
    build_decoder(state, table, 0);
    return root;
}

// Reads the curve points every `step` entries and fills the entries between them linearly;
// entries past the last point keep its value.
void read_interpolated_curve(DecodeState& state, unsigned points, unsigned step, unsigned max) {
    // The caller passes points of at least 2 (step > 0 needs curve_size > 1), so last below does
    // not wrap.
    uint16_t* curve = state.tone_curve;
    for (unsigned i = 0; i < points; i++) curve[i * step] = static_cast<uint16_t>(read_u16(state));
    const unsigned last = (points - 1) * step;
    // Writing curve[i] in ascending order is consistent even though curve[next] lies ahead: at
    // each point index part is 0, so a point is rewritten with its own value. Example: step 4,
    // points 3 gives last 8; i 5 takes base 4, next 8, part 1 and stores (c4*3 + c8)/4, while i 9
    // stores c8. The 64-bit products cannot overflow.
    for (unsigned i = 0; i < max; i++) {
        const unsigned base = std::min(i - i % step, last), next = std::min(base + step, last);
        const unsigned part = i >= last ? 0 : i % step;
        curve[i] = static_cast<uint16_t>(
            (uint64_t{curve[base]} * (step - part) + uint64_t{curve[next]} * part) / step);
    }
}

// A difference of `len` bits of which the low `shl` are not transmitted (fixed as 100..).
int nikon_difference(DecodeState& state, int leaf) {
    // Example: leaf 0x39 gives len 9 and shl 3. Six bits v are read and become v*8 + 4, so the
    // untransmitted low bits read as 100. If bit 8 is clear, 512 is subtracted. With shl 0 and len
    // 5, v 3 has bit 4 clear and becomes 3 - 31 = -28. The shl > len test keeps len - shl from
    // going negative.
    const int len = leaf & 15, shl = leaf >> 4;
    if (len == 0 || shl > len) return 0;
    int diff = static_cast<int>((((read_bits(state, len - shl) << 1) + 1) << shl) >> 1);
    if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - (shl == 0 ? 1 : 0);
    return diff;
}

// The unsigned cast also rejects the negative columns left after subtracting left_margin. Only the
// column is checked.
void store_in_row(DecodeState& state, int row, int col, uint16_t value) {
    if (static_cast<unsigned>(col) < state.image_width) store_mosaic_sample(state, row, col, value);
}

}  // namespace

void nikon_compressed_load_raw(DecodeState& state) {
    seek_input(state, state.meta_offset);
    const int version0 = read_byte(state), version1 = read_byte(state);
    if (version0 == kNikonSkipVersionA || version1 == kNikonSkipVersionB)
        skip_input(state, kNikonSkip);
    // Trees 0 and 2 are for 12-bit data; 14-bit data adds 3, giving 3 or 5.
    int tree = version0 == kNikonLossyVersion ? 2 : 0;
    if (state.tiff_bits == 14) tree += 3;
    // vertical holds the first two samples of the last row of each parity; horizontal holds the
    // last sample of each column parity within the current row.
    uint16_t vertical[2][2], horizontal[2] = {};
    read_u16_array(state, &vertical[0][0], 4);
    // Example: tiff_bits 12 gives max 4096. Samples at or above max are flagged later.
    unsigned max = (1u << std::clamp(state.tiff_bits, 0, 15)) & 0x7FFF;
    const unsigned curve_size = read_u16(state);
    // Example: max 4096 with 257 curve points gives a step of 16.
    const unsigned step = curve_size > 1 ? max / (curve_size - 1) : 0;
    int split_row = 0;
    if (version0 == kCurveVersionA && version1 == kCurveVersionB && step > 0) {
        read_interpolated_curve(state, curve_size, step, max);
        seek_input(state, int64_t{state.meta_offset} + kSplitRowOffset);
        split_row = static_cast<int>(read_u16(state));
    } else if (version0 != kNikonLossyVersion && curve_size <= kMaxPlainCurve) {
        // With a plain curve, max becomes the curve length, so values past the curve's end are
        // flagged.
        max = curve_size;
        read_u16_array(state, state.tone_curve, curve_size);
    }
    const DecoderNode* root = build_table(state, kNikonTables[tree]);
    seek_input(state, state.data_offset);
    BufferedReader reader(state);
    // Called with -1 before the first bits; every loader here does the same after a seek.
    read_bits(state, -1);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        // Only curve files set a split row, and their trees (0 or 3) have a successor.
        if (split_row && row == split_row) root = build_table(state, kNikonTables[tree + 1]);
        for (int col = 0; col < state.raw_width; col++) {
            const int diff = nikon_difference(state, decode_symbol(state, root));
            uint16_t value;
            // The first two columns predict from the same-parity row two above and reseed the
            // row's horizontal predictors. Later columns add to the sample two to the left, which
            // has the same colour.
            if (col < 2) {
                vertical[row & 1][col] = static_cast<uint16_t>(vertical[row & 1][col] + diff);
                value = horizontal[col] = vertical[row & 1][col];
            } else {
                value = horizontal[col & 1] = static_cast<uint16_t>(horizontal[col & 1] + diff);
            }
            if (value >= max) report_data_error(state);
            // Out-of-range values are still stored; masking with 0x3FFF keeps the curve index
            // below 16384. Columns inside left_margin are decoded, because the stream needs them,
            // but are dropped.
            store_in_row(state, row, col - state.left_margin, state.tone_curve[value & 0x3FFF]);
        }
    }
}

// No seek is made, so input must already be at the data. Both predictors start at zero.
void fixed_table_load_raw(DecodeState& state) {
    const DecoderNode* root = build_table(state, kFixedTable);
    BufferedReader reader(state);
    read_bits(state, -1);
    int vertical[2][2] = {}, horizontal[2] = {};
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        for (int col = 0; col < state.raw_width; col++) {
            const int diff = decode_difference(state, root);
            if (col < 2) {
                vertical[row & 1][col] += diff;
                horizontal[col] = vertical[row & 1][col];
            } else {
                horizontal[col & 1] += diff;
            }
            const int value = horizontal[col & 1];
            // Columns past the picture are still decoded above to keep the stream and predictors
            // aligned.
            if (col >= state.image_width) continue;
            if (value < 0 || value > 4095) report_data_error(state);
            store_in_row(state, row, col, static_cast<uint16_t>(std::clamp(value, 0, 65535)));
        }
    }
}

}  // namespace pelraw
