// Phase One backs: key-masked 16-bit samples and the compressed format with per-row offsets
// and blacks; both end with the corrections from the maker data.
#include <algorithm>

#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

constexpr int kPlainLength = 14;  // a sample sent whole, 16 bits, instead of a step
constexpr int kLengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
constexpr int kCurvedFormat = 5;  // dark samples are stored on a square-root scale

// Both lengths of the next group of eight: a run of up to five 0 bits picks a row of the
// table and one more bit the entry; a 1 bit at once keeps the length.
void read_group_lengths(DecodeState& state, WordBitReader& bits, int length[2]) {
    for (int i = 0; i < 2; i++) {
        int zeros = 0;
        while (zeros < 5 && !bits.read(state, 1)) zeros++;
        if (zeros) length[i] = kLengths[2 * (zeros - 1) + bits.read(state, 1)];
    }
}

// One sensor row of the compressed format into `samples`.
void decode_compressed_row(DecodeState& state, WordBitReader& bits, uint16_t* samples,
                           int length[2]) {
    const int raw_width = state.raw_width;
    const int coded = raw_width & ~7;
    int predictor[2] = {0, 0};
    for (int col = 0; col < raw_width; col++) {
        if (col >= coded)
            length[0] = length[1] = kPlainLength;
        else if ((col & 7) == 0)
            read_group_lengths(state, bits, length);
        int& p = predictor[col & 1];
        const int n = length[col & 1];
        if (n == kPlainLength)
            p = static_cast<int>(bits.read(state, 16));
        else
            p += static_cast<int>(bits.read(state, n)) + 1 - (1 << (n - 1));
        if (static_cast<unsigned>(p) >> 16) report_data_error(state);
        samples[col] = static_cast<uint16_t>(p);
        if (state.phase_one.format == kCurvedFormat && samples[col] < 256)
            samples[col] = state.tone_curve[samples[col]];
    }
}

}  // namespace

unsigned WordBitReader::read(DecodeState& state, int n) {
    if (n == -1) {
        buffer_ = 0;
        count_ = 0;
        return 0;
    }
    if (n <= 0) return 0;
    if (n > 32) {  // a length from corrupt data
        report_data_error(state);
        return 0;
    }
    if (count_ < n) {
        uint8_t word[4] = {0xff, 0xff, 0xff, 0xff};
        if (read_input(state, word, 4) < 4) report_data_error(state);
        buffer_ = buffer_ << 32 | buffer_u32(state, word);
        count_ += 32;
    }
    count_ -= n;
    return static_cast<unsigned>((buffer_ << (64 - count_ - n)) >> (64 - n));
}

void phase_one_load_raw(DecodeState& state) {
    const PhaseOneInfo& p = state.phase_one;
    seek_input(state, p.key_offset);
    const unsigned akey = read_u16(state), bkey = read_u16(state);
    const unsigned mask = p.format == 1 ? 0x5555 : 0x6198;
    seek_input(state, state.data_offset + int64_t{state.top_margin} * state.raw_width * 2);
    const int raw_width = state.raw_width;
    auto row = allocate_zeroed<uint16_t>(state, raw_width + 1, "phase_one_load_raw()");
    for (int r = 0; r < state.image_height && !input_exhausted(state); r++) {
        read_u16_array(state, row.get(), raw_width);
        for (int col = 0; col < raw_width; col += 2) {
            const unsigned a = row[col] ^ akey, b = row[col + 1] ^ bkey;
            row[col] = static_cast<uint16_t>((a & mask) | (b & ~mask));
            row[col + 1] = static_cast<uint16_t>((b & mask) | (a & ~mask));
        }
        for (int col = 0; col < state.image_width && state.left_margin + col < raw_width; col++)
            store_mosaic_sample(state, r, col, row[state.left_margin + col]);
    }
    phase_one_correct(state);
}

void phase_one_load_raw_c(DecodeState& state) {
    const PhaseOneInfo& p = state.phase_one;
    const int raw_width = state.raw_width, raw_height = state.raw_height;
    const char* where = "phase_one_load_raw_c()";
    auto samples = allocate_zeroed<uint16_t>(state, raw_width, where);
    auto offsets = allocate_zeroed<uint32_t>(state, raw_height, where);
    auto blacks = allocate_zeroed<int16_t>(state, static_cast<size_t>(raw_height) * 2, where);
    seek_input(state, state.strip_offset);
    for (int row = 0; row < raw_height && !input_exhausted(state); row++)
        offsets[row] = read_u32(state);
    if (p.black_offset) {
        seek_input(state, p.black_offset);
        read_u16_array(state, reinterpret_cast<uint16_t*>(blacks.get()),
                       static_cast<size_t>(raw_height) * 2);
    }
    for (int i = 0; i < 256; i++) state.tone_curve[i] = static_cast<uint16_t>(i * i / 3.969 + 0.5);
    int length[2] = {kPlainLength, kPlainLength};
    WordBitReader bits;
    for (int row = 0; row < raw_height && !input_exhausted(state); row++) {
        seek_input(state, int64_t{state.data_offset} + offsets[row]);
        bits.read(state, -1);
        decode_compressed_row(state, bits, samples.get(), length);
        const int image_row = row - state.top_margin;
        if (image_row < 0 || image_row >= state.image_height) continue;
        for (int col = 0; col < state.image_width && state.left_margin + col < raw_width; col++) {
            // 64 bits: the black level comes from the file and may be anything.
            const int64_t value = int64_t{samples[state.left_margin + col]} * 4 +
                                  blacks[row * 2 + (col >= p.split_column)] - p.black;
            if (value > 0)
                store_mosaic_sample(state, image_row, col,
                                    static_cast<uint16_t>(std::min<int64_t>(value, 0xFFFF)));
        }
    }
    phase_one_correct(state);
    state.white_level =
        static_cast<uint32_t>(std::clamp<int64_t>(65532 - int64_t{p.black}, 0, 65535));
}

}  // namespace pelraw
