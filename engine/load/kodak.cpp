// Kodak block-coded data: blocks of differences with per-sample lengths (or stored raw), as a
// mosaic, as full-colour RGB and as YCbCr.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/load/input.h"
#include "engine/load/mosaic.h"
#include "engine/load/vendor_loaders.h"
#include "engine/process/steps.h"
#include "engine/state.h"

namespace pelraw {

namespace {

// Mosaic and RGB blocks cover 256 pixels of a row and YCbCr blocks 128. A length nibble above
// kMaxLength marks the block as stored raw.
constexpr int kMosaicBlock = 256, kRgbBlock = 256, kYccBlock = 128;
constexpr int kMaxLength = 12;
// The largest block (256 pixels of 3 values), rounded to whole groups of 8 raw outputs.
constexpr int kBlockValues = 3 * kRgbBlock + 8;

// Returns null for any position outside the image or past the buffer, so callers skip the write.
Pixel* colour_pixel(int row, int col) {
    if (static_cast<unsigned>(row) >= state.image_height ||
        static_cast<unsigned>(col) >= state.image_width)
        return nullptr;
    const size_t index = static_cast<size_t>(row) * state.image_width + col;
    return index < buffer_pixel_count() ? &state.image_buffer[index] : nullptr;
}

// The index is clamped to 0..65535, so negative predictor sums read tone_curve[0].
uint16_t curve_at(int index) { return state.tone_curve[std::clamp(index, 0, 0xFFFF)]; }

int next_byte() {
    const int c = read_byte();
    // At end of file the error is reported and 0 is used, so decoding still fills the block.
    if (c == EOF) {
        report_data_error();
        return 0;
    }
    return c;
}

}  // namespace

int kodak_block_decode(int* out, int count) {
    const int64_t start = tell_input();
    // count is rounded up to a multiple of 4 and capped at 776: 6 becomes 8. Returns 1 when the
    // values are raw samples and 0 when they are differences.
    count = std::clamp((count + 3) & ~3, 0, kBlockValues - 8);
    uint8_t lengths[kBlockValues];
    bool raw = false;
    // Each length byte holds two 4-bit lengths, low nibble first, so count/2 bytes are read.
    for (int i = 0; i < count; i += 2) {
        const int c = next_byte();
        lengths[i] = static_cast<uint8_t>(c & 15), lengths[i + 1] = static_cast<uint8_t>(c >> 4);
        raw |= lengths[i] > kMaxLength || lengths[i + 1] > kMaxLength;
    }
    if (raw) {
        // Raw blocks are reread from the start as groups of six 16-bit words giving eight 12-bit
        // values: the low 12 bits of each word, plus two values built from the top nibbles of
        // words 0, 2, 4 and 1, 3, 5. A group may write up to 4 values past count, which the
        // 8-value slack of kBlockValues covers.
        seek_input(start);
        for (int i = 0; i < count; i += 8) {
            unsigned s[6];
            for (unsigned& v : s) v = read_u16();
            out[i] = static_cast<int>((s[0] >> 12) << 8 | (s[2] >> 12) << 4 | s[4] >> 12);
            out[i + 1] = static_cast<int>((s[1] >> 12) << 8 | (s[3] >> 12) << 4 | s[5] >> 12);
            for (int j = 0; j < 6; j++) out[i + 2 + j] = static_cast<int>(s[j] & 0xFFF);
        }
        return 1;
    }
    uint64_t buffer = 0;
    int held = 0;
    // When count leaves 4 over a multiple of 8, two bytes are preloaded, first byte high.
    if ((count & 7) == 4) {
        buffer = static_cast<uint64_t>(next_byte()) << 8;
        buffer |= static_cast<uint64_t>(next_byte());
        held = 16;
    }
    for (int i = 0; i < count; i++) {
        const int len = lengths[i];
        if (held < len) {
            // Each refill appends two 16-bit big-endian halves, the first half in the lower bits,
            // and bits are consumed from the bottom.
            for (int shift : {8, 0, 24, 16})
                buffer |= static_cast<uint64_t>(next_byte()) << (held + shift);
            held += 32;
        }
        // A zero length masks with 0xFFFF >> 16 = 0, so the difference is 0.
        int diff = static_cast<int>(buffer & (0xFFFFu >> (16 - len)));
        buffer >>= len;
        held -= len;
        // A clear top bit means negative: with len 3, bits 010 give 2 - 7 = -5, while 110 stays 6.
        if (len && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
        out[i] = diff;
    }
    return 0;
}

void kodak_block_mosaic_load_raw() {
    int values[kBlockValues] = {};
    for (int row = 0; row < state.image_height; row++)
        for (int col = 0; col < state.image_width; col += kMosaicBlock) {
            const int len = std::min(kMosaicBlock, state.image_width - col);
            // Even and odd columns keep separate running sums, reset at each block.
            int pred[2] = {};
            const int raw = kodak_block_decode(values, len);
            for (int i = 0; i < len; i++) {
                const int index = raw ? values[i] : (pred[i & 1] += values[i]);
                const uint16_t value = curve_at(index);
                // Values above 4095 after the curve are flagged but still stored.
                if (value > 4095) report_data_error();
                store_mosaic_sample(row, col + i, value);
            }
        }
}

void kodak_block_rgb_load_raw() {
    int values[kBlockValues] = {};
    for (int row = 0; row < state.image_height; row++)
        for (int col = 0; col < state.image_width; col += kRgbBlock) {
            const int len = std::min(kRgbBlock, state.image_width - col);
            // Three interleaved values per pixel; each channel sums its own differences from zero
            // at every block start.
            kodak_block_decode(values, len * 3);
            int sum[3] = {};
            const int* next = values;
            for (int i = 0; i < len; i++) {
                Pixel* pixel = colour_pixel(row, col + i);
                for (int c = 0; c < 3; c++) {
                    sum[c] += *next++;
                    if (sum[c] < 0 || sum[c] > 4095) report_data_error();
                    // Out-of-range sums are reported, then clamped so a negative sum stores 0.
                    if (pixel) (*pixel)[c] = static_cast<uint16_t>(std::clamp(sum[c], 0, 65535));
                }
            }
        }
}

void kodak_block_ycc_load_raw() {
    int values[kBlockValues] = {};
    for (int row = 0; row < state.image_height; row += 2)
        for (int col = 0; col < state.image_width; col += kYccBlock) {
            const int len = std::min(kYccBlock, state.image_width - col);
            kodak_block_decode(values, len * 3);
            int y[2][2] = {}, cb = 0, cr = 0;
            const int* next = values;
            // Each column pair uses six values: four luma differences (row j, column k at j*2+k),
            // then the Cb and Cr differences.
            for (int pair = 0; pair < len; pair += 2, next += 6) {
                cb += next[4];
                cr += next[5];
                // With cb 8 and cr 4, g = -(14 >> 2) = -3, so the offsets are R 1, G -3 and B 5.
                const int g = -((cb + cr + 2) >> 2);
                const int offset[3] = {g + cr, g, g + cb};
                for (int j = 0; j < 2; j++)
                    for (int k = 0; k < 2; k++) {
                        // k=0 predicts from y[j][1], the right sample of the previous pair (0 at a
                        // block start); k=1 predicts from the left sample just decoded.
                        y[j][k] = y[j][k ^ 1] + next[j * 2 + k];
                        if (static_cast<unsigned>(y[j][k]) > 1023) report_data_error();
                        // For an odd image height the second row falls outside the image;
                        // colour_pixel returns null and that row is skipped.
                        if (Pixel* pixel = colour_pixel(row + j, col + pair + k))
                            for (int c = 0; c < 3; c++)
                                (*pixel)[c] = curve_at(std::clamp(y[j][k] + offset[c], 0, 4095));
                    }
            }
        }
}

}  // namespace pelraw
