// SMaL: 8-bit samples as differences from an adaptive range decoder, in one segment (version 6)
// or several listed in a table (version 9), with rows the sensor skipped filled in after.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/raw/io/bits.h"
#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

// The version-6 segment has no end offset; this value keeps the end-margin test from ever zeroing
// its differences.
constexpr int64_t kNoEnd = INT_MAX;
constexpr int kSegmentTableAt = 67, kHolesAt = 78, kLastEndAt = 88, kVersion6OffsetAt = 16;
constexpr int kEndMargin = 12;  // the last bytes of a segment carry no differences

// One adaptive frequency table: [0] index mask, [1] current index, [2] counter, [3] limit,
// then the thresholds from 63 down to 0.
using FrequencyTable = uint8_t[13];
// Tables 0 and 1 have mask 7 (eight bins) and table 2 has mask 3 (four bins); their symbols make
// up one difference in decode_segment.
constexpr FrequencyTable kInitialTables[3] = {
    {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
    {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
    {3, 3, 0, 0, 63, 47, 31, 15, 0, 0, 0, 0, 0},
};

// A segment's first site index and the byte offset its data starts at; the next segment's entry
// marks where it ends.
struct Segment {
    int64_t site, offset;
};

class RangeDecoder {
public:
    // Each decoder starts from fresh tables, so every segment adapts from the same state.
    RangeDecoder() { std::memcpy(tables_, kInitialTables, sizeof tables_); }
    // False when the stream cannot go on (corrupt data shrank the interval to nothing).
    bool decode(DecodeState& state, int t, int& symbol);

private:
    void adapt(uint8_t* table, int bin);

    FrequencyTable tables_[3];
    uint16_t data_ = 0, range_ = 0;
    // high_ is the interval width and range_ its lower end; nbits_ is how many bits the next
    // refill reads, and carry_ shortens it after a removed bit.
    int high_ = 255, nbits_ = 8, carry_ = 0;
};

bool RangeDecoder::decode(DecodeState& state, int t, int& symbol) {
    uint8_t* table = tables_[t];
    const uint8_t* threshold = table + 4;
    // Refills data_ with the nbits_ bits the last renormalisation consumed.
    data_ = static_cast<uint16_t>(data_ << nbits_ | read_bits(state, nbits_));
    if (carry_ < 0) {
        nbits_ += carry_ + 1;
        carry_ = nbits_ < 1 ? nbits_ - 1 : 0;
    }
    // Looks for a byte of all ones in the window. Where one is found above bit 0, bit nbits_ - 1
    // is taken out: it is added into the bits above, the lower bits move up one place, and one
    // fresh bit fills the bottom.
    while (--nbits_ >= 0)
        if ((data_ >> nbits_ & 0xFF) == 0xFF) break;
    if (nbits_ > 0) {
        const int low_bits = data_ & ((1 << (nbits_ - 1)) - 1);
        const int top = data_ & (1 << (nbits_ - 1));
        data_ =
            static_cast<uint16_t>(low_bits << 1 | ((data_ + (top << 1)) & ~((1 << nbits_) - 1)));
    }
    if (nbits_ >= 0) {
        data_ = static_cast<uint16_t>(data_ + read_bits(state, 1));
        carry_ = nbits_ - 8;
    }
    // high_ is at least 128 after each renormalisation, so scale is at least 8; count places data_
    // inside the interval in threshold units.
    const int scale = high_ >> 4;
    const int count = ((((data_ - range_ + 1) & 0xFFFF) << 2) - 1) / scale;
    int bin = 0;
    while (bin < table[0] && threshold[bin + 1] > count) bin++;
    // Bin 0 keeps the current top of the interval; other bins take their upper threshold as the
    // new top before high_ becomes the width.
    const int low = threshold[bin + 1] * scale >> 2;
    if (bin) high_ = threshold[bin] * scale >> 2;
    high_ -= low;
    if (high_ <= 0) {
        report_data_error(state);
        return false;
    }
    // Shifts the interval until its width is at least 128 again; nbits_ records the shift for the
    // next refill.
    for (nbits_ = 0; (high_ << nbits_) < 128; nbits_++) {
    }
    range_ = static_cast<uint16_t>((range_ + low) << nbits_);
    high_ <<= nbits_;
    adapt(table, bin);
    symbol = bin;
    return true;
}

// Moves the thresholds towards the symbols met, and the current index round the table.
void RangeDecoder::adapt(uint8_t* table, int bin) {
    uint8_t* threshold = table + 4;
    int next = table[1];
    // table[2] counts the symbols coded at the current index. Past the limit, the index moves on
    // (wrapping by the mask) and the new limit is a quarter of that bin's width.
    if (++table[2] > table[3]) {
        next = (next + 1) & table[0];
        table[3] = static_cast<uint8_t>((threshold[next] - threshold[next + 1]) >> 2);
        table[2] = 1;
    }
    const int current = table[1];
    if (threshold[current] - threshold[current + 1] > 1) {
        // Indexes stay within the mask (at most 7), so i + 1 < 9 thresholds: said again here
        // so that the compiler sees the bound too.
        if (bin < current)
            for (int i = bin; i < current && i < 8; i++) threshold[i + 1]--;
        else if (next <= bin)
            for (int i = current; i < bin && i < 8; i++) threshold[i + 1]++;
    }
    table[1] = static_cast<uint8_t>(next);
}

// holes is an 8-bit mask indexed by row position modulo 8, counted from raw_height. For example,
// 0x44 marks rows at offsets 2 and 6.
bool hole_row(DecodeState& state, int holes, int row) {
    return holes >> ((row - state.raw_height) & 7) & 1;
}

void decode_segment(DecodeState& state, const Segment& start, const Segment& end, int holes) {
    seek_input(state, start.offset + 1);
    read_bits(state, -1);
    RangeDecoder decoder;
    // Even and odd sites keep separate 8-bit predictors.
    uint8_t predictor[2] = {0, 0};
    const int64_t raw_width = std::max<int>(state.raw_width, 1);
    for (int64_t site = start.site; site < end.site && !input_exhausted(state); site++) {
        int symbol[3];
        for (int s = 0; s < 3; s++)
            if (!decoder.decode(state, s, symbol[s])) return;
        // Bits 0 and 1 of symbol 0, symbol 1 and symbol 2 form the magnitude, and bit 2 of symbol
        // 0 is the sign. Symbols {5, 3, 1} give 32 + 12 + 1 = 45, negated to -45; a negative zero
        // means 128.
        int diff = symbol[2] << 5 | symbol[1] << 2 | (symbol[0] & 3);
        if (symbol[0] & 4) diff = diff ? -diff : 0x80;
        // Within the last kEndMargin bytes of a segment the predictors simply repeat.
        if (tell_input(state) + kEndMargin >= end.offset) diff = 0;
        // Wraps modulo 256.
        predictor[site & 1] = static_cast<uint8_t>(predictor[site & 1] + diff);
        const int row = static_cast<int>(site / raw_width),
                  col = static_cast<int>(site % raw_width);
        const int image_row = row - state.top_margin, image_col = col - state.left_margin;
        // The unsigned casts also reject sites in the top and left margins, where the differences
        // are negative.
        if (static_cast<unsigned>(image_row) < state.image_height &&
            static_cast<unsigned>(image_col) < state.image_width)
            store_mosaic_sample(state, image_row, image_col, predictor[site & 1]);
        // On a hole row, each even site skips the next two, so only columns 0 and 3 of every four
        // are decoded.
        if (!(site & 1) && hole_row(state, holes, row)) site += 2;
    }
    state.white_level = 255;
}

// The mean of the middle two values. For example, {10, 20, 30, 100} gives (160 - 10 - 100) / 2 =
// 25.
int median4(const int v[4]) {
    const auto [low, high] = std::minmax({v[0], v[1], v[2], v[3]});
    return (v[0] + v[1] + v[2] + v[3] - low - high) >> 1;
}

// Rows the sensor skipped, from their diagonal neighbours or the sites two away.
void fill_holes(DecodeState& state, int holes) {
    // Rows within two of the top or bottom are left as decoded.
    const int height = state.image_height, width = state.image_width;
    auto at = [&state](int r, int c) -> uint16_t& { return mosaic_sample(state, r, c); };
    for (int row = 2; row < height - 2; row++) {
        if (!hole_row(state, holes, row)) continue;
        // Columns 1, 5, 9 and so on are filled from the four diagonal neighbours in the rows above
        // and below.
        for (int col = 1; col < width - 1; col += 4) {
            const int v[4] = {at(row - 1, col - 1), at(row - 1, col + 1), at(row + 1, col - 1),
                              at(row + 1, col + 1)};
            at(row, col) = static_cast<uint16_t>(median4(v));
        }
        for (int col = 2; col < width - 2; col += 4) {
            // Columns 2, 6 and so on use the sites two away; only the horizontal pair is used when
            // the row two above or below is itself a hole.
            if (hole_row(state, holes, row - 2) || hole_row(state, holes, row + 2)) {
                at(row, col) = static_cast<uint16_t>((at(row, col - 2) + at(row, col + 2)) >> 1);
            } else {
                const int v[4] = {at(row, col - 2), at(row, col + 2), at(row - 2, col),
                                  at(row + 2, col)};
                at(row, col) = static_cast<uint16_t>(median4(v));
            }
        }
    }
}

void load_version_6(DecodeState& state) {
    seek_input(state, kVersion6OffsetAt);
    // The single segment covers every site from the offset read at the fixed position.
    const Segment start = {0, read_u16(state)};
    const Segment end = {int64_t{state.raw_width} * state.raw_height, kNoEnd};
    decode_segment(state, start, end, 0);
    state.apply_gamma = 0;
}

void load_version_9(DecodeState& state) {
    seek_input(state, kSegmentTableAt);
    const int64_t table = read_u32(state);
    // count is at most 255, and segments holds count + 1 entries, the last being the final end.
    const int count = read_byte(state) & 0xFF;
    seek_input(state, kHolesAt);
    const int holes = read_byte(state) & 0xFF;
    seek_input(state, kLastEndAt);
    const int64_t sites = int64_t{state.raw_width} * state.raw_height;
    Segment segments[257];
    // Offsets in the file are relative to data_offset.
    segments[count] = {sites, int64_t{read_u32(state)} + state.data_offset};
    seek_input(state, table);
    for (int i = 0; i < count; i++) {
        const int64_t site = read_u32(state);
        // Site indexes past the sensor are clamped to the total site count.
        segments[i] = {std::min(site, sites), int64_t{read_u32(state)} + state.data_offset};
    }
    // Each segment ends where the next begins; with count 0 nothing is decoded.
    for (int i = 0; i < count; i++) decode_segment(state, segments[i], segments[i + 1], holes);
    if (holes) fill_holes(state, holes);
}

}  // namespace

// Versions other than 6 and 9 decode nothing.
void smal_segment_load_raw(DecodeState& state) {
    if (state.smal_version == 6)
        load_version_6(state);
    else if (state.smal_version == 9)
        load_version_9(state);
}

}  // namespace pelraw
