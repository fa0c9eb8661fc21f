// Panasonic blocks: 14 samples in 128 bits, read from the top of each 16-byte block down.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/raw/io/buffered_reader.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Unpacks Panasonic raw data in which each 16-byte block holds 14 columns: two 12-bit starting
// values, then twelve 8-bit steps with a 2-bit shift code before every third step (2×12 + 4×2 +
// 12×8 = 128 bits). panasonic_block_bits serves fields from the current block and refills it
// whenever its bit position has wrapped back to zero. panasonic_block_load_raw turns those fields
// into mosaic samples, keeping even and odd columns on separate predictors.
constexpr int kBlockColumns = 14;
constexpr int kWidestRoundedRow = 65534;  // the widest multiple of 14 a row count can hold

}  // namespace

// Moves the position down by n, modulo 128, and returns the n bits starting there, low byte first;
// the first call with n of 12 sets position 116 and returns bits 116-127.
unsigned panasonic_block_bits(DecodeState& state, PanasonicBlock& block, int n) {
    if (block.position == 0) {
        const size_t got = read_data(state, block.bytes, 16);
        if (got < 16) {
            std::memset(block.bytes + got, 0, 16 - got);
            report_data_error(state);
        }
    }
    block.position = (block.position - n) & 127;
    const int at = block.position >> 3;
    // bytes[16] stays 0: a read never reaches past the block's top bit.
    return ((block.bytes[at + 1] << 8 | block.bytes[at]) >> (block.position & 7)) & ((1u << n) - 1);
}

void panasonic_block_load_raw(DecodeState& state) {
    // Rounding to whole blocks makes every row end on a block boundary, e.g. 4000 columns become
    // 4004, 286 blocks.
    const int rounded = (state.raw_width + kBlockColumns - 1) / kBlockColumns * kBlockColumns;
    state.raw_width = static_cast<uint16_t>(std::min(rounded, kWidestRoundedRow));
    BufferedReader reader(state);
    PanasonicBlock block;
    int pred[2] = {}, nonzero[2] = {}, sh = 0;
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        for (int col = 0; col < state.raw_width; col++) {
            const int i = col % kBlockColumns;
            if (i < 2) {
                pred[i] = nonzero[i] = static_cast<int>(panasonic_block_bits(state, block, 12));
            } else {
                // Codes 0, 1, 2 and 3 give shifts 0, 1, 2 and 4; a code is read at block columns
                // 2, 5, 8 and 11.
                if (i % 3 == 2) sh = 4 >> (3 - panasonic_block_bits(state, block, 2));
                const int j = static_cast<int>(panasonic_block_bits(state, block, 8));
                if (j) {
                    int& p = pred[i & 1];
                    // A nonzero step removes 0x80 scaled by the shift, then adds the step, scaled
                    // only once the start value was nonzero; a zero step repeats the previous
                    // value.
                    p -= 0x80 << sh;
                    if (p < 0 || sh == 4) p &= (1 << sh) - 1;
                    p += nonzero[i & 1] ? j << sh : j;
                    nonzero[i & 1] = 1;
                }
            }
            // Padding columns are decoded to keep the stream aligned but never stored.
            if (col < state.image_width) {
                const int value = pred[col & 1];
                if (value > 4095) report_data_error(state);
                store_mosaic_sample(state, row, col, static_cast<uint16_t>(std::min(value, 65535)));
            }
        }
    }
    state.white_level = 3990;
    state.black_level = 15;
}

}  // namespace pelraw
