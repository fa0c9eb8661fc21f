// Hasselblad's lossless JPEG: the stream's first code table, but lengths and differences
// read 32 bits at a time and two predictors per row that start at mid-grey.
#include "engine/raw/io/bits.h"
#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr int kMaxLength = 16;

int decode_length(DecodeState& state, WordBitReader& bits, const DecoderNode* tree) {
    while (tree->child[0]) {
        tree = tree->child[bits.read(state, 1)];
        if (!tree) return 0;
    }
    if (tree->leaf > kMaxLength) {  // no 16-bit sample needs a longer difference
        report_data_error(state);
        return 0;
    }
    return tree->leaf;
}

int read_difference(DecodeState& state, WordBitReader& bits, int length) {
    if (!length) return 0;
    int diff = static_cast<int>(bits.read(state, length));
    if (!(diff & (1 << (length - 1)))) diff -= (1 << length) - 1;
    return diff;
}

}  // namespace

void hasselblad_ljpeg_load_raw(DecodeState& state) {
    LosslessJpegHeader header;
    if (!ljpeg_start(state, header, 0)) {
        report_data_error(state);  // an empty picture is no success
        return;
    }
    header.row_buffer.reset();
    const DecoderNode* tree = header.tables[0];
    WordBitReader bits;
    const int top = state.top_margin, left = state.left_margin;
    for (int row = -top; row < state.image_height && !input_exhausted(state); row++) {
        int predictor[2] = {0x8000, 0x8000};
        for (int col = -left; col < state.raw_width - left; col += 2) {
            int length[2];
            for (int& n : length) n = decode_length(state, bits, tree);
            for (int c = 0; c < 2; c++) {
                // Kept to 16 bits: the stored samples are, and corrupt data cannot overflow it.
                predictor[c] = (predictor[c] + read_difference(state, bits, length[c])) & 0xFFFF;
                if (row >= 0 && col + c >= 0 && col + c < state.image_width)
                    store_mosaic_sample(state, row, col + c, static_cast<uint16_t>(predictor[c]));
            }
        }
    }
    state.white_level = 0xFFFF;
}

}  // namespace pelraw
