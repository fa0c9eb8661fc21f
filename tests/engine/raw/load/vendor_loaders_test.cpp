// Round trips through the vendor-compressed loaders: a tiny encoder per format (the inverse of
// its loader) writes chosen samples, and decoding must give back exactly what it encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/raw/registry/registry.h"
#include "engine/raw/decode.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/fixtures/keystream.h"
#include "tests/engine/fixtures/msb_bits.h"
#include "tests/engine/fixtures/sony_column_writer.h"
#include "tests/engine/raw/parse/engine_input.h"
#include "tests/engine/test_state.h"

using namespace pelmora_test;
using pelraw::Loader;

namespace {

// Every raw row holds kRawWidth sites, of which the image keeps kWidth. The four spare sites are
// margins placed by each case's left_margin: 2 leaves two on each side, and 0 leaves all four on
// the right.
constexpr int kRawWidth = 24, kWidth = 20, kHeight = 10;

// Canonical prefix codes of a table in the 16-counts-then-symbols layout.
struct Code {
    // Code value right-aligned in the low `length` bits, ready to hand to a bit writer.
    unsigned bits;
    int length;
};
// Walks lengths 1 to 16, giving each length's symbols consecutive code values and doubling the
// counter between lengths. With counts {0, 1, 5, 1, ...} the first symbol gets 00, the next five
// get 010 to 110, and the seventh starts length 4 at 1110. Symbols are taken in list order, and
// counts that run past the end of the symbol list are cut off by the size check.
std::vector<std::pair<int, Code>> canonical_codes(const std::vector<int>& counts,
                                                  const std::vector<int>& symbols) {
    std::vector<std::pair<int, Code>> codes;
    unsigned code = 0;
    size_t next = 0;
    for (int length = 1; length <= 16; length++) {
        for (int i = 0; i < counts[length - 1] && next < symbols.size(); i++)
            codes.push_back({symbols[next++], Code{code++, length}});
        // Moving to the next length appends a zero bit, so no shorter code is a prefix of a longer
        // one.
        code <<= 1;
    }
    return codes;
}

// Linear search where the first match wins, so a symbol listed twice (12 in table 1) always gets
// its shorter code.
Code code_of(const std::vector<std::pair<int, Code>>& codes, int symbol) {
    for (const auto& [s, c] : codes)
        if (s == symbol) return c;
    // A missing symbol fails the test but returns a one-bit zero code, so the encoder keeps
    // writing and later mismatches still get reported.
    ADD_FAILURE() << "no code for symbol " << symbol;
    return {0, 1};
}

// Counts the significant bits of the magnitude, which is the difference category these coders use:
// 0 gives 0, 5 and -5 give 3, and 256 gives 9.
int bit_length(int value) {
    int n = 0;
    for (unsigned v = static_cast<unsigned>(value < 0 ? -value : value); v; v >>= 1) n++;
    return n;
}

// Low byte first.
void put_le16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A Nikon table: 16 counts and the symbols (low nibble length, high nibble untransmitted bits).
struct NikonTable {
    // counts[k] is the number of codes of length k + 1, and symbols are listed in code order.
    std::vector<int> counts, symbols;
};
// Indexed by the tree number encode_nikon works out: 0 and 1 for 12-bit files without 0x46, before
// and after a split; 2 for 12-bit 0x46 files; and 3 to 5 the same way for 14 bits. Tables 1 and 4
// hold symbols with a nonzero high nibble, such as 57 (0x39), so they are the lossy ones a split
// row switches to.
const NikonTable kNikon[] = {
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
     {57, 90, 56, 39, 22, 5, 4, 3, 2, 1, 0, 11, 12, 12}},
    {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
    {{0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
     {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0},
     {8, 92, 75, 58, 41, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14}},
    {{0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
     {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
};

// Writes `wanted` as a difference with the table's symbol for its length. A symbol that drops
// low bits makes the difference lossy: returns the difference the decoder will rebuild.
int put_nikon_difference(MsbBits& bits, const NikonTable& table, int wanted) {
    // The difference's category picks the symbol: the first symbol in the table whose low nibble
    // equals it.
    const int len = bit_length(wanted);
    int symbol = -1;
    for (int s : table.symbols)
        if ((s & 15) == len) {
            symbol = s;
            break;
        }
    // With no such symbol the failure is recorded and nothing is written, and returning 0 leaves
    // the caller's predictor where it was.
    EXPECT_GE(symbol, 0) << "no symbol of length " << len;
    if (symbol < 0) return 0;
    const Code code = code_of(canonical_codes(table.counts, table.symbols), symbol);
    bits.put(code.bits, code.length);
    // Category 0 is a zero difference and carries no extra bits.
    if (len == 0) return 0;
    // The low shl bits are dropped and only the top sent bits go out. half is the pattern rebuilt
    // in the dropped bits, a one followed by zeros (100 for shl 3).
    const int shl = symbol >> 4, sent = len - shl;
    const int half = shl ? 1 << (shl - 1) : 0;
    int t;
    // Positive case: wanted 300 with symbol 0x39 gives len 9, shl 3, sent 6 and t = 37, and the
    // rebuilt value is 37 << 3 | 4 = 300.
    if (wanted > 0) {
        t = wanted >> shl;
    } else {
        // With nothing dropped, a negative difference goes out as wanted + 2^len - 1. For example
        // -5 in 3 bits is 010, which the return line turns back into 2 - 8 + 1 = -5. With dropped
        // bits the offset is 2^len before the shift.
        t = shl ? (wanted + (1 << len)) >> shl : wanted + (1 << len) - 1;
        // Example: -256 with shl 3 would give t = 32, so it is held at 31 and rebuilds as 252 -
        // 512 = -260.
        t = std::min(t, (1 << (sent - 1)) - 1);  // the top sent bit must stay clear
    }
    bits.put(static_cast<unsigned>(t), sent);
    // Returns what will be reconstructed rather than what was wanted, so the caller's predictor
    // stays in step with the decoding even after lossy symbols.
    const int rebuilt = (t << shl) | half;
    return wanted > 0 ? rebuilt : rebuilt - (1 << len) + (shl ? 0 : 1);
}

// Fields in aggregate order, which the brace lists in kCases rely on: the two leading bytes, the
// sample depth (12 or 14), then the options below.
struct NikonFile {
    int version0, version1, bits;
    int curve;      // 0: none; 1: interpolated points; 2: a plain curve of 1 << bits entries
    int split_row;  // 0: one table
    unsigned points = 257;  // of an interpolated curve; few enough to end before the split row
};

// The sample the encoder aims at for raw site (row, col), and the curve the file carries.
unsigned nikon_wanted(int row, int col) { return 600 + ((row * 37 + col * 11) % 97) * 9; }
// Odd values, so any entry taken from the file's curve differs from the identity default. Being
// linear, points interpolated between curve_point(i * step) stay on the same line.
unsigned curve_point(unsigned i) { return i * 2 + 1; }

// One encoder's output: the file bytes and the pixels decoding must produce.
struct Encoded {
    Bytes bytes;
    std::vector<unsigned> expected;  // kHeight rows of `width` pixels of `channels`
    // The Sony 8-bit blocks widen the rows, and the Kodak RGB case has three channels per site.
    int width = kWidth, channels = 1;
};

// Byte offset of the Nikon bit stream. The header is zero-padded up to it, and nikon_setup points
// data_offset here.
constexpr uint32_t kNikonData = 16384;

// Lays out the version bytes, optional filler, four 16-bit start predictors and the curve, puts
// the split row at byte 562 and pads to kNikonData. It then appends the coded differences for
// every raw site, margins included.
Encoded encode_nikon(const NikonFile& f) {
    Encoded e;
    Bytes& out = e.bytes;
    out = {static_cast<uint8_t>(f.version0), static_cast<uint8_t>(f.version1)};
    // Either byte value inserts 2110 bytes of 0xEE between the version bytes and the predictors.
    // The skipped_block case uses 0x49, so its predictors come out right only if those bytes are
    // passed over.
    if (f.version0 == 0x49 || f.version1 == 0x58) out.resize(out.size() + 2110, 0xEE);
    // Start predictors indexed by row parity, then column: even rows begin their first two columns
    // at 512 and 700, odd rows at 1000 and 90.
    const unsigned initial[2][2] = {{512, 700}, {1000, 90}};
    for (auto& r : initial)
        for (unsigned v : r) put_le16(out, v);
    const unsigned max = 1u << f.bits;
    // Expected mapping from predictor to output. By default it matches the tone_curve that
    // identify_as installs, and the branches below overwrite the part the file's curve covers.
    std::vector<unsigned> curve(0x10000);
    for (unsigned i = 0; i < curve.size(); i++) curve[i] = i & 0x3FFF;  // the engine's own
    if (f.curve == 1) {
        // 257 points at 12 bits give a step of 4096 / 256 = 16. 683 points give 4096 / 682 = 6, so
        // only entries below 682 * 6 = 4092 take the curve and the rest keep the default.
        const unsigned points = f.points, step = max / (points - 1);
        put_le16(out, points);
        for (unsigned i = 0; i < points; i++) put_le16(out, curve_point(i * step));
        // Filled entry by entry, relying on curve_point being linear so that interpolation between
        // the written points lands on curve_point(i).
        for (unsigned i = 0; i < (points - 1) * step; i++) curve[i] = curve_point(i);
    } else if (f.curve == 2) {
        // A plain curve writes its length as 1 << bits, one value per possible sample.
        put_le16(out, max);
        for (unsigned i = 0; i < max; i++) put_le16(out, curve_point(i));
        for (unsigned i = 0; i < max; i++) curve[i] = curve_point(i);
    } else {
        // A zero count means no curve follows.
        put_le16(out, 0);
    }
    if (f.split_row) {
        // Without filler the header ends before byte 562 (526 bytes with 257 points), so the gap
        // is zero-filled first.
        if (out.size() < 564) out.resize(564, 0);
        // The split row is a 16-bit little-endian row number.
        out[562] = static_cast<uint8_t>(f.split_row), out[563] = 0;
    }
    out.resize(kNikonData, 0);
    // 0x46 files start on the second 12-bit table, and 14-bit files move three tables on.
    int tree = (f.version0 == 0x46 ? 2 : 0) + (f.bits == 14 ? 3 : 0);
    MsbBits bits;
    // vertical carries the first two columns down from two rows above. horizontal is reseeded from
    // them at the start of each row and then carries each parity along the row.
    unsigned vertical[2][2] = {{initial[0][0], initial[0][1]}, {initial[1][0], initial[1][1]}};
    unsigned horizontal[2] = {};
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++) {
        if (f.split_row && row == f.split_row) tree++;
        for (int col = 0; col < kRawWidth; col++) {
            // Columns 0 and 1 predict from the same column two rows up; later columns predict from
            // the same-parity column to the left.
            unsigned& pred = col < 2 ? vertical[row & 1][col] : horizontal[col & 1];
            // The predictor advances by the rebuilt difference, not the wanted one, so it equals
            // what decoding holds even after lossy symbols.
            pred += put_nikon_difference(
                bits, kNikon[tree],
                static_cast<int>(nikon_wanted(row, col)) - static_cast<int>(pred));
            if (col < 2) horizontal[col] = pred;
            const int x = col - 2;  // left margin
            // The predictor is masked to 14 bits before the curve lookup. Margin columns 0 and 1
            // are coded but not expected.
            if (x >= 0 && x < kWidth) e.expected[row * kWidth + x] = curve[pred & 0x3FFF];
        }
    }
    append(out, bits.bytes);
    // Eight zero bytes follow the last code, as in the other encoders, so the data does not end
    // exactly at its final bit.
    out.resize(out.size() + 8, 0);
    return e;
}

// Writes the category's code, then len extra bits: the value itself if positive, or d + 2^len - 1
// if negative. So -3 goes out as 00 and 3 as 11.
void put_jpeg_difference(MsbBits& bits, const std::vector<std::pair<int, Code>>& codes, int d) {
    const int len = bit_length(d);
    const Code code = code_of(codes, len);
    bits.put(code.bits, code.length);
    if (len) bits.put(static_cast<unsigned>(d < 0 ? d + (1 << len) - 1 : d), len);
}

// Predictors start at zero and follow encode_nikon's column scheme, with nothing lossy and no
// curve. The expected image is the first kWidth columns of the 12-bit samples.
Encoded encode_fixed_table() {
    const auto codes = canonical_codes({0, 2, 3, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
                                       {3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12});
    Encoded e;
    MsbBits bits;
    int vertical[2][2] = {}, horizontal[2] = {};
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++)
        for (int col = 0; col < kRawWidth; col++) {
            // 12-bit samples keep any difference within category 12, the largest symbol the table
            // lists.
            const int wanted = static_cast<int>((row * 131u + col * 29u + 7u) & 0xFFF);
            int& pred = col < 2 ? vertical[row & 1][col] : horizontal[col & 1];
            put_jpeg_difference(bits, codes, wanted - pred);
            pred = wanted;
            if (col < 2) horizontal[col] = pred;
            if (col < kWidth) e.expected[row * kWidth + col] = static_cast<unsigned>(wanted);
        }
    e.bytes = bits.bytes;
    e.bytes.resize(e.bytes.size() + 8, 0);
    return e;
}

// Panasonic: 16-byte blocks filled from their top bit down, 14 samples per block.
class PanasonicBits {
public:
    // Values fill a 128-bit block downward from its top, so the first 12-bit value lands at bits
    // 116 to 127. Within that span the value's low bit sits lowest, and each byte holds bits from
    // low to high. A new zeroed block is appended whenever the position is back at 0.
    void put(unsigned value, int n) {
        if (position_ == 0) bytes.resize(bytes.size() + 16, 0);
        // Fourteen samples cost 2 * 12 + 4 * (2 + 3 * 8) = 128 bits, exactly one block, so no
        // value straddles two blocks.
        position_ = (position_ - n) & 127;
        const size_t block = bytes.size() - 16;
        for (int b = 0; b < n; b++)
            if (value >> b & 1) {
                const int at = position_ + b;
                bytes[block + at / 8] |= static_cast<uint8_t>(1 << (at % 8));
            }
    }
    Bytes bytes;

private:
    // Bit offset of the last value's low bit in the current block; 0 means a fresh block is
    // needed.
    int position_ = 0;
};

// What a Panasonic sample becomes after a step of j at shift sh.
int panasonic_step(int pred, bool nonzero, int sh, int j) {
    // j = 0 keeps the sample. Otherwise 0x80 << sh is taken off, only the low sh bits are kept if
    // that goes negative or at shift 4, and j is added (shifted once the sample has been nonzero).
    // For example, 2000 at sh 2 with j 10 gives 2000 - 512 = 1488, plus 40 = 1528.
    if (!j) return pred;
    pred -= 0x80 << sh;
    if (pred < 0 || sh == 4) pred &= (1 << sh) - 1;
    return pred + (nonzero ? j << sh : j);
}

// Values 2000 to 2288.
unsigned varied_sample(int row, int col) { return 2000 + ((row * 37 + col * 11) % 97) * 3; }

// Two blocks of 14 samples; the test also checks that decoding reports raw_width 28.
constexpr int kPanasonicRow = 28;  // 24 rounded up to whole blocks

Encoded encode_panasonic() {
    Encoded e;
    PanasonicBits bits;
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++) {
        // Reset per row, and reseeded by the first two samples of each 14-sample block.
        int pred[2] = {}, nonzero[2] = {};
        for (int col = 0; col < kPanasonicRow; col++) {
            const int i = col % 14;
            if (i < 2) {
                // Raw 12-bit samples. nonzero takes the sample value, so a nonzero start counts as
                // nonzero.
                pred[i] = nonzero[i] = static_cast<int>(varied_sample(row, col));
                bits.put(static_cast<unsigned>(pred[i]), 12);
            } else if (i % 3 == 2) {
                // The shift that serves the group's samples best (exactly, where one can).
                int best_code = 0, best_error = 1 << 30, best_j[3] = {};
                // Tries all four shift codes, simulating each on copies of the state and keeping
                // the one with the least total error; ties keep the lower code.
                for (int code = 0; code < 4; code++) {
                    // Codes 0 to 3 give shifts 0, 1, 2 and 4.
                    const int sh = 4 >> (3 - code);
                    int p[2] = {pred[0], pred[1]}, nz[2] = {nonzero[0], nonzero[1]}, error = 0,
                        js[3] = {};
                    // Groups start at 2, 5, 8 and 11, so this guard never cuts a group short.
                    for (int g = 0; g < 3 && i + g < 14; g++) {
                        const int c = col + g, par = c & 1;
                        const int want = static_cast<int>(varied_sample(row, c));
                        int best = 0, best_diff = std::abs(p[par] - want);
                        // Every 8-bit step is tried, with j = 0 as the starting candidate.
                        for (int j = 1; j < 256; j++) {
                            int d = std::abs(panasonic_step(p[par], nz[par], sh, j) - want);
                            if (d < best_diff) best = j, best_diff = d;
                        }
                        js[g] = best;
                        error += best_diff;
                        p[par] = panasonic_step(p[par], nz[par], sh, best);
                        if (best) nz[par] = 1;
                    }
                    if (error < best_error) {
                        best_error = error, best_code = code;
                        std::copy(js, js + 3, best_j);
                    }
                }
                // The chosen code and its three steps are then written for real, and the expected
                // values are taken from the samples they produce.
                bits.put(static_cast<unsigned>(best_code), 2);
                const int sh = 4 >> (3 - best_code);
                for (int g = 0; g < 3 && i + g < 14; g++) {
                    const int c = col + g, par = c & 1;
                    bits.put(static_cast<unsigned>(best_j[g]), 8);
                    pred[par] = panasonic_step(pred[par], nonzero[par], sh, best_j[g]);
                    if (best_j[g]) nonzero[par] = 1;
                    if (c < kWidth) e.expected[row * kWidth + c] = static_cast<unsigned>(pred[par]);
                }
                // Together with the loop's own increment, this skips past the group's other two
                // samples.
                col += 2;
                continue;
            }
            // Reached only for the two raw samples at the start of each block.
            if (col < kWidth) e.expected[row * kWidth + col] = static_cast<unsigned>(pred[col & 1]);
        }
    }
    e.bytes = bits.bytes;
    return e;
}

// Olympus adaptive 12-bit: the exact inverse, so every sample comes back as written.
Encoded encode_adaptive_12bit() {
    // Each site sends a sign bit, two low bits, a unary high part and nbits of magnitude, all
    // relative to per-parity adaptive state.
    Encoded e;
    e.bytes.assign(7, 0x5A);  // header the loader skips
    MsbBits bits;
    // Already coded samples by raw site, so each prediction uses exactly what decoding rebuilds.
    std::vector<int> stored(static_cast<size_t>(kHeight) * kRawWidth, 0);
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++) {
        // Adaptive state per column parity, reset each row: [0] is the last coded magnitude, [1] a
        // running value of differences, [2] a run count of small magnitudes.
        int carries[2][3] = {};
        for (int col = 0; col < kRawWidth; col++) {
            int* carry = carries[col & 1];
            // After three or more small magnitudes i is 0, otherwise 2. nbits starts at 2 + i and
            // grows until carry[0] shifted by nbits + i is zero, so large recent magnitudes widen
            // the field.
            const int i = carry[2] < 3 ? 2 : 0;
            int nbits = 2 + i;
            while ((static_cast<uint16_t>(carry[0]) >> (nbits + i)) != 0) nbits++;
            auto at = [&](int r, int c) { return stored[static_cast<size_t>(r) * kRawWidth + c]; };
            int pred = 0;
            // The first two rows and columns predict from the nearest same-colour site, and the
            // corner predicts from zero.
            if (row < 2 && col < 2) {
                pred = 0;
            } else if (row < 2) {
                pred = at(row, col - 2);
            } else if (col < 2) {
                pred = at(row - 2, col);
            } else {
                // Interior sites: when nw lies strictly between w and n, use their average, or the
                // gradient w + n - nw if either side differs from nw by more than 32. Otherwise
                // use whichever of w and n is farther from nw.
                const int w = at(row, col - 2), n = at(row - 2, col), nw = at(row - 2, col - 2);
                if ((w < nw && nw < n) || (n < nw && nw < w))
                    pred =
                        std::abs(w - nw) > 32 || std::abs(n - nw) > 32 ? w + n - nw : (w + n) >> 1;
                else
                    pred = std::abs(w - nw) > std::abs(n - nw) ? w : n;
            }
            const int want = static_cast<int>((row * 131u + col * 29u + 7u) & 0xFFF);
            // The difference splits into two low bits and a quarter: d = -7 gives low 1 and diff
            // -2, since -2 * 4 + 1 = -7.
            const int d = want - pred, low = d & 3, diff = (d - low) / 4;
            const int m = diff - carry[1];
            // A negative m is sent as its complement plus a sign bit: m = -3 gives c0 = 2.
            const int c0 = m < 0 ? ~m : m;
            // high goes out in unary, as high zero bits then a one. From 12 on, twelve zero bits
            // escape to high written in 15 - nbits bits followed by a zero bit.
            const int high = c0 >> nbits;
            bits.put(m < 0 ? 1 : 0, 1);
            bits.put(static_cast<unsigned>(low), 2);
            if (high < 12) {
                bits.put(1, high + 1);
            } else {
                // The escaped high part must fit in 15 - nbits bits.
                EXPECT_LT(high, 1 << (15 - nbits));
                bits.put(0, 12);
                bits.put(static_cast<unsigned>(high << 1), 16 - nbits);
            }
            // The low nbits of the magnitude come last.
            bits.put(static_cast<unsigned>(c0 & ((1 << nbits) - 1)), nbits);
            carry[0] = c0;
            // Updated from the quarter difference before the next site of this parity is coded.
            carry[1] = (diff * 3 + carry[1]) >> 5;
            // A magnitude above 16 restarts the count.
            carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
            stored[static_cast<size_t>(row) * kRawWidth + col] = want;
            const int x = col - 2;  // left margin
            if (x >= 0 && x < kWidth) e.expected[row * kWidth + x] = static_cast<unsigned>(want);
        }
    }
    append(e.bytes, bits.bytes);
    e.bytes.resize(e.bytes.size() + 8, 0);
    return e;
}

// 34 raw columns, of which the 20 from column 10 on are the image. The row data starts at 201000.
constexpr int kSonyRaw = 34, kSonyLeft = 10;
constexpr uint32_t kSonyData = 201000;

// 14-bit samples.
unsigned sony_sample(int row, int col) { return (row * 1231u + col * 977u + 5u) & 0x3FFF; }

// Keys sit at fixed offsets: a 1 at 200896, the first key big-endian four bytes later, and a
// 40-byte header at 164600 whose bytes 22 to 25 hold the row key little-endian. The header is
// enciphered with the first key. Rows of big-endian 16-bit samples follow from kSonyData on.
Encoded encode_sony() {
    Encoded e;
    Bytes& out = e.bytes;
    out.assign(kSonyData, 0);
    const uint32_t first_key = 0x12345678, row_key = 0x9ABCDEF1;
    out[200896] = 1;  // the key follows 1 * 4 - 1 bytes on
    for (int b = 0; b < 4; b++) out[200900 + b] = static_cast<uint8_t>(first_key >> (24 - 8 * b));
    uint8_t header[40];
    for (int i = 0; i < 40; i++) header[i] = static_cast<uint8_t>(i * 7);
    for (int b = 0; b < 4; b++) header[22 + b] = static_cast<uint8_t>(row_key >> (8 * b));
    // Counts are in four-byte units: 10 covers the 40-byte header, just as size / 4 covers a row.
    Keystream(first_key).apply(header, 10);
    std::copy(header, header + 40, out.begin() + 164600);
    // Built once outside the row loop, so every row goes through the same keystream object in
    // order.
    Keystream rows(row_key);
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++) {
        Bytes line;
        for (int col = 0; col < kSonyRaw; col++) {
            const unsigned v = sony_sample(row, col);
            line.push_back(static_cast<uint8_t>(v >> 8));
            line.push_back(static_cast<uint8_t>(v));
            const int x = col - kSonyLeft;
            if (x >= 0 && x < kWidth) e.expected[row * kWidth + x] = v;
        }
        rows.apply(line.data(), line.size() / 4);
        append(out, line);
    }
    return e;
}

// The stream layout comes from sony_column_stream. The expected image is the first kWidth columns
// of the 12-bit samples.
Encoded encode_sony_column() {
    Encoded e;
    e.expected.assign(kHeight * kWidth, 0);
    std::vector<int> samples(static_cast<size_t>(kHeight) * kRawWidth);
    for (int row = 0; row < kHeight; row++)
        for (int col = 0; col < kRawWidth; col++) {
            const int want = static_cast<int>((row * 131u + col * 29u + 7u) & 0xFFF);
            samples[static_cast<size_t>(row) * kRawWidth + col] = want;
            if (col < kWidth) e.expected[row * kWidth + col] = static_cast<unsigned>(want);
        }
    e.bytes = sony_column_stream(samples, kHeight, kRawWidth);
    return e;
}

// Packs two 12-bit samples into three bytes, low bits first: byte 0 is a's low 8 bits, byte 1 has
// a's top 4 below b's low 4, and byte 2 is b's top 8. The expected values are twice the stored
// ones.
Encoded encode_arw2_12bit() {
    Encoded e;
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++)
        for (int col = 0; col < kRawWidth; col += 2) {
            const unsigned a = (row * 131u + col * 29u + 7u) & 0xFFF;
            const unsigned b = (row * 71u + col * 13u + 1000u) & 0xFFF;
            e.bytes.push_back(static_cast<uint8_t>(a));
            e.bytes.push_back(static_cast<uint8_t>(a >> 8 | (b & 15) << 4));
            e.bytes.push_back(static_cast<uint8_t>(b >> 4));
            if (col < kWidth) e.expected[row * kWidth + col] = a << 1;
            if (col + 1 < kWidth) e.expected[row * kWidth + col + 1] = b << 1;
        }
    return e;
}

// Two 32-column stretches per row, each coded as one block of even columns and one of odd columns.
constexpr int kArwWidth = 64;

// Sixteen samples of a 32-column stretch's even or odd columns in one 16-byte block.
Encoded encode_arw2_8bit() {
    Encoded e;
    e.width = kArwWidth;
    e.expected.assign(kHeight * kArwWidth, 0);
    for (int row = 0; row < kHeight; row++)
        for (int start : {0, 1, 32, 33}) {
            // One block's samples: columns start, start + 2, up to start + 30.
            unsigned t[16];
            for (int i = 0; i < 16; i++) {
                const unsigned spread = row < 5 ? 1 : 5;  // later rows need a shift: lossy
                t[i] = 300 + ((row * 37u + (start + 2 * i) * 11u) % 97) * spread;
            }
            const int imax = static_cast<int>(std::max_element(t, t + 16) - t);
            int imin = static_cast<int>(std::min_element(t, t + 16) - t);
            const unsigned max = t[imax], min = t[imin];
            // Smallest shift that brings the range under 0x80 << sh. Ranges up to 96 keep sh 0 and
            // are exact; a range of 480 stops at sh 2 (512 > 480) and loses two low bits.
            int sh = 0;
            while (sh < 4 && (0x80u << sh) <= max - min) sh++;
            uint8_t block[16] = {};
            auto put = [&](int at, unsigned value, int n) {
                for (int b = 0; b < n; b++)
                    if (value >> b & 1)
                        block[(at + b) / 8] |= static_cast<uint8_t>(1 << ((at + b) % 8));
            };
            // Header in bits 0 to 29: maximum and minimum in 11 bits each, then their indices in 4
            // bits each. The other 14 samples take 7 bits each, filling 30 + 98 = 128 bits.
            put(0, max, 11), put(11, min, 11), put(22, imax, 4), put(26, imin, 4);
            int bit = 30;
            for (int i = 0; i < 16; i++) {
                unsigned rebuilt = t[i];
                // The maximum and minimum are stored whole, so they come back exactly.
                if (i != imax && i != imin) {
                    // Offset above the minimum, shifted and clamped to 7 bits.
                    const unsigned q = std::min((t[i] - min) >> sh, 127u);
                    put(bit, q, 7);
                    bit += 7;
                    // What the block decodes to: the shifted offset plus the minimum, capped at 11
                    // bits.
                    rebuilt = std::min((q << sh) + min, 0x7FFu);
                }
                e.expected[row * kArwWidth + start + 2 * i] = rebuilt;
            }
            e.bytes.insert(e.bytes.end(), block, block + 16);
        }
    return e;
}

// A Kodak block: 4-bit lengths, then the differences as an LSB-first stream handed out in
// 32-bit words whose bytes come in the order 8..15, 0..7, 24..31, 16..23 (after 16 bits
// first when the count leaves 4 over 8).
Bytes kodak_block(std::vector<int> values) {
    // Pads with zeros to a multiple of four values. The lengths then pack two per byte, low nibble
    // first.
    values.resize((values.size() + 3) & ~size_t{3}, 0);
    Bytes out;
    std::vector<int> lengths;
    for (int v : values) lengths.push_back(bit_length(v));
    for (size_t i = 0; i < lengths.size(); i += 2)
        out.push_back(static_cast<uint8_t>(lengths[i] | lengths[i + 1] << 4));
    std::vector<int> stream;  // bits, first first
    for (size_t i = 0; i < values.size(); i++) {
        const int len = lengths[i], v = values[i];
        // Same signed form as put_jpeg_difference, written low bit first.
        const unsigned code = static_cast<unsigned>(v < 0 ? v + (1 << len) - 1 : v);
        for (int b = 0; b < len; b++) stream.push_back(code >> b & 1);
    }
    // Replays the refills the expected layout assumes: a 16-bit preamble when the count is 4 more
    // than a multiple of 8, then a 32-bit word whenever fewer bits are held than the next length
    // needs. The stream is padded to exactly that many bits.
    int held = values.size() % 8 == 4 ? 16 : 0, words = 0;
    for (int len : lengths) {
        if (held < len) held += 32, words++;
        held -= len;
    }
    // 20 values (a mosaic row) or 60 (an RGB row) take the preamble; 8 (the YCC block) does not.
    const bool preamble = values.size() % 8 == 4;
    stream.resize((preamble ? 16 : 0) + 32 * static_cast<size_t>(words), 0);
    auto chunk = [&](size_t at, int n) {
        unsigned w = 0;
        for (int b = 0; b < n; b++) w |= static_cast<unsigned>(stream[at + b]) << b;
        return w;
    };
    size_t at = 0;
    if (preamble) {
        // Preamble bytes high first.
        const unsigned w = chunk(0, 16);
        out.push_back(static_cast<uint8_t>(w >> 8));
        out.push_back(static_cast<uint8_t>(w));
        at = 16;
    }
    for (; at < stream.size(); at += 32) {
        const unsigned w = chunk(at, 32);
        for (int shift : {8, 0, 24, 16}) out.push_back(static_cast<uint8_t>(w >> shift));
    }
    return out;
}

// A block stored raw: groups of 8 outputs as six 16-bit samples, the top nibbles of the
// first two outputs spread over the samples' top nibbles.
Bytes kodak_raw_block(const std::vector<unsigned>& outputs) {
    // outputs must be a multiple of 8 long. From a first output of 0xABC, nibbles A, B and C land
    // on samples 0, 2 and 4, and the second output fills 1, 3 and 5. Outputs 2 to 7 take the low
    // 12 bits.
    Bytes out;
    for (size_t g = 0; g < outputs.size(); g += 8)
        for (int j = 0; j < 6; j++) {
            const unsigned top = outputs[g + (j & 1)] >> (8 - 4 * (j / 2)) & 15;
            put_le16(out, top << 12 | outputs[g + 2 + j]);
        }
    return out;
}

// 12-bit values; c offsets the channel for the RGB blocks.
unsigned kodak_sample(int row, int col, int c = 0) {
    if (row == 1 && col == 0) return 3900;  // makes row 1's raw block recognisable as raw
    return (row * 131u + col * 29u + c * 1000u + 7u) & 0xFFF;
}

Encoded encode_kodak_mosaic() {
    Encoded e;
    e.expected.assign(kHeight * kWidth, 0);
    for (int row = 0; row < kHeight; row++) {
        std::vector<int> diffs;
        std::vector<unsigned> samples;
        // One predictor per column parity, starting at zero on every row.
        int pred[2] = {};
        for (int col = 0; col < kWidth; col++) {
            const unsigned s = kodak_sample(row, col);
            samples.push_back(s);
            diffs.push_back(static_cast<int>(s) - pred[col & 1]);
            pred[col & 1] = static_cast<int>(s);
            e.expected[row * kWidth + col] = s;
        }
        if (row == 1) {
            // Row 1 is stored raw, padded to 24 outputs to make three whole groups of 8.
            samples.resize(24, 0);
            append(e.bytes, kodak_raw_block(samples));
        } else {
            append(e.bytes, kodak_block(diffs));
        }
    }
    e.bytes.resize(e.bytes.size() + 8, 0);
    return e;
}

Encoded encode_kodak_rgb() {
    Encoded e;
    e.channels = 3;
    e.expected.assign(kHeight * kWidth * 3, 0);
    for (int row = 0; row < kHeight; row++) {
        std::vector<int> diffs;
        // One running value per channel. The differences interleave the three channels site by
        // site, 60 per row.
        int sum[3] = {};
        for (int col = 0; col < kWidth; col++)
            for (int c = 0; c < 3; c++) {
                const unsigned s = kodak_sample(row, col, c);
                diffs.push_back(static_cast<int>(s) - sum[c]);
                sum[c] = static_cast<int>(s);
                e.expected[(row * kWidth + col) * 3 + c] = s;
            }
        append(e.bytes, kodak_block(diffs));
    }
    e.bytes.resize(e.bytes.size() + 8, 0);
    return e;
}

// Kodak chessboard strips: each site predicted from the mean of two earlier same-colour sites
// (the rows restart every 32), the difference coded with the site's checkerboard table.
constexpr int kChessHeight = 70, kChessLeft = 2;
// The two checkerboard colours' tables, over the shared symbols 0 to 9.
const std::vector<int> kChessCounts[2] = {{0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                          {0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}};
// The tone curve the setup loads, so expected values are byte * 3 + 1.
unsigned chess_curve(unsigned byte) { return byte * 3 + 1; }
// Byte values; the (row >> 5) term changes the pattern from strip to strip.
unsigned chess_byte(int row, int col) { return (row * 37u + col * 53u + (row >> 5) * 90u) & 0xFF; }

Encoded encode_kodak_262() {
    const std::vector<int> symbols = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<std::pair<int, Code>> codes[2] = {canonical_codes(kChessCounts[0], symbols),
                                                        canonical_codes(kChessCounts[1], symbols)};
    // 70 rows give 4 offset slots but only 3 strips written, so the last slot stays zero.
    constexpr int strips = (kChessHeight + 63) >> 5, used = (kChessHeight + 31) >> 5;
    Encoded e;
    e.expected.assign(kChessHeight * kWidth, 0);
    std::vector<Bytes> strip_bytes(used);
    std::vector<int> buf(32 * kRawWidth);
    MsbBits bits;
    int pi = 0;
    for (int row = 0; row < kChessHeight; row++) {
        // Each 32-row strip is its own stream, and site indices restart so predictions never reach
        // into the previous strip.
        if (row % 32 == 0) bits = MsbBits(), pi = 0;
        for (int col = 0; col < kRawWidth; col++, pi++) {
            const int chess = (row + col) & 1;
            // Odd sites average the site two to the left with the one two rows up; even sites
            // average the two diagonal neighbours in the row above.
            int pi1 = chess ? pi - 2 : pi - kRawWidth - 1;
            int pi2 = chess ? pi - 2 * kRawWidth : pi - kRawWidth + 1;
            // Near the left edge the left or up-left neighbour is dropped, and a missing neighbour
            // borrows the other. With both missing, the site two to the left is used if there is
            // one, else the prediction is 0. At row 0, column 3, the upper index is negative, so
            // both point at index 1.
            if (col <= chess) pi1 = -1;
            if (pi1 < 0) pi1 = pi2;
            if (pi2 < 0) pi2 = pi1;
            if (pi1 < 0 && col > 1) pi1 = pi2 = pi - 2;
            const int pred = pi1 < 0 ? 0 : (buf[pi1] + buf[pi2]) >> 1;
            const int want = static_cast<int>(chess_byte(row, col));
            // A byte differs from a mean of bytes by at most 255, category 8, which is inside both
            // tables.
            put_jpeg_difference(bits, codes[chess], want - pred);
            buf[pi] = want;
            const int x = col - kChessLeft;
            if (x >= 0 && x < kWidth) e.expected[row * kWidth + x] = chess_curve(want);
        }
        // A strip ends after every 32nd row and at the last row, and each gets four zero bytes of
        // padding.
        if (row % 32 == 31 || row == kChessHeight - 1) {
            strip_bytes[row / 32] = bits.bytes;
            strip_bytes[row / 32].resize(bits.bytes.size() + 4, 0);
        }
    }
    // Strips laid out last first, so that only the offsets lead the decoder to them.
    std::vector<uint32_t> offsets(strips, 0);
    // Data begins after the four-byte-per-slot offset table, here at 16. Offsets are written
    // big-endian.
    size_t at = 4 * strips;
    for (int i = used - 1; i >= 0; i--) {
        offsets[i] = static_cast<uint32_t>(at);
        at += strip_bytes[i].size();
    }
    for (uint32_t o : offsets)
        for (int b = 3; b >= 0; b--) e.bytes.push_back(static_cast<uint8_t>(o >> (8 * b)));
    for (int i = used - 1; i >= 0; i--) append(e.bytes, strip_bytes[i]);
    return e;
}

// Mean, after the curve, of the two columns on each side of the image (0, 1, 22 and 23), which the
// test expects as the black level.
unsigned kodak_262_black() {
    unsigned sum = 0;
    for (int row = 0; row < kChessHeight; row++)
        for (int col : {0, 1, kRawWidth - 2, kRawWidth - 1})
            sum += chess_curve(chess_byte(row, col));
    return sum / (4 * kChessHeight);
}

// One table row: the loader, where the image starts in a raw row, the encoder, and extra state
// applied after the defaults.
struct VendorCase {
    const char* name;
    Loader loader;
    int left_margin;
    std::function<Encoded()> encode;
    // Runs last in identify_as, so it can override any default set there.
    std::function<void()> setup = [] {};
    // Geometry defaults, which the Sony and Kodak strip cases widen or lengthen.
    int width = kWidth, raw_width = kRawWidth, height = kHeight;
};

// The Nikon header is read from offset 0 and the codes from kNikonData.
std::function<void()> nikon_setup(int bits) {
    return [bits] {
        state.meta_offset = 0;
        state.data_offset = kNikonData;
        state.tiff_bits = bits;
    };
}

// Names must stay unique and use only letters, digits and underscores, since they become the
// instantiated test names.
const VendorCase kCases[] = {
    {"nikon_lossless_12bit", Loader::nikon_compressed_load_raw, 2,
     [] {
         return encode_nikon({0x46, 0x30, 12, 0, 0});
     },
     nikon_setup(12)},
    {"nikon_lossless_14bit", Loader::nikon_compressed_load_raw, 2,
     [] {
         return encode_nikon({0x46, 0x30, 14, 0, 0});
     },
     nikon_setup(14)},
    {"nikon_683_curve_points_12bit", Loader::nikon_compressed_load_raw, 2,
     [] {
         // 683 points: the step drops to 6 and the curve stops at 4092.
         return encode_nikon({0x44, 0x20, 12, 1, 0, 683});
     },
     nikon_setup(12)},
    {"nikon_curve_and_split_12bit", Loader::nikon_compressed_load_raw, 2,
     [] {
         // Splits at row 5 here and row 3 below, moving from table 0 to 1 and from table 3 to 4.
         return encode_nikon({0x44, 0x20, 12, 1, 5});
     },
     nikon_setup(12)},
    {"nikon_curve_and_split_14bit", Loader::nikon_compressed_load_raw, 2,
     [] {
         return encode_nikon({0x44, 0x20, 14, 1, 3});
     },
     nikon_setup(14)},
    {"nikon_skipped_block_plain_curve", Loader::nikon_compressed_load_raw, 2,
     [] {
         // 0x49 inserts the filler, and curve 2 writes all 4096 entries.
         return encode_nikon({0x49, 0x10, 12, 2, 0});
     },
     nikon_setup(12)},
    {"fixed_table", Loader::fixed_table_load_raw, 0, encode_fixed_table,
     [] { state.tiff_compression = 65535; }},
    {"panasonic_blocks_row_rounded_up", Loader::panasonic_block_load_raw, 0, encode_panasonic},
    {"olympus_adaptive_12bit", Loader::adaptive_12bit_load_raw, 2, encode_adaptive_12bit},
    {"sony_keystream_rows", Loader::sony_load_raw, kSonyLeft, encode_sony,
     [] { state.data_offset = kSonyData; }, kWidth, kSonyRaw},
    {"sony_columns", Loader::sony_column_load_raw, 0, encode_sony_column},
    {"sony_arw2_12bit", Loader::sony_arw2_load_raw, 0, encode_arw2_12bit,
     [] { state.tiff_bits = 12; }},
    {"sony_arw2_8bit_blocks", Loader::sony_arw2_load_raw, 0, encode_arw2_8bit,
     [] { state.tiff_bits = 8; }, kArwWidth, kArwWidth},
    {"kodak_blocks_mosaic_with_a_raw_block", Loader::kodak_block_mosaic_load_raw, 0,
     encode_kodak_mosaic},
    {"kodak_blocks_rgb", Loader::kodak_block_rgb_load_raw, 0, encode_kodak_rgb,
     [] { state.cfa_pattern = 0; }},
    {"kodak_chessboard_strips", Loader::kodak_262_load_raw, kChessLeft, encode_kodak_262,
     [] {
         for (unsigned i = 0; i < 256; i++)
             state.tone_curve[i] = static_cast<uint16_t>(chess_curve(i));
     },
     kWidth, kRawWidth, kChessHeight},
};

// Each parameterised case starts from a reset engine.
class VendorLoaders : public testing::TestWithParam<VendorCase> {
protected:
    void SetUp() override { reset_engine(); }
};

// Sets geometry, loader, a single raw image, a default curve and the samples-as-stored mode, then
// applies the case's own setup.
void identify_as(const VendorCase& k) {
    state.raw_width = static_cast<uint16_t>(k.raw_width), state.raw_height = k.height;
    state.image_width = static_cast<uint16_t>(k.width), state.image_height = k.height;
    state.left_margin = static_cast<uint16_t>(k.left_margin);
    state.buffer_width = state.image_width, state.buffer_height = state.image_height;
    state.load_routine = k.loader;
    state.raw_image_count = 1;
    state.input.order = 0x4949;
    state.cfa_pattern = 0xb4b4b4b4;
    state.white_level = 0xFFFF;
    // Identity curve masked to 14 bits, matching encode_nikon's default expectation.
    for (int i = 0; i < 0x10000; i++) state.tone_curve[i] = static_cast<uint16_t>(i & 0x3FFF);
    std::strcpy(state.camera_make, "Maker");
    state.raw_document_mode = 2;  // -D: samples as stored
    state.rotate_diagonal_sensor = 0;
    k.setup();
}

// Decodes each encoder's file and compares every site and channel; stderr must stay empty.
TEST_P(VendorLoaders, GiveBackTheEncodedSamples) {
    const VendorCase& k = GetParam();
    identify_as(k);
    const Encoded e = k.encode();
    EngineInput input(e.bytes);
    testing::internal::CaptureStderr();
    bool decoded = pelraw::decode_image(state);
    std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(decoded) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_EQ(state.data_error, 0);
    int wrong = 0;
    for (int r = 0; r < k.height; r++)
        for (int c = 0; c < e.width; c++)
            for (int ch = 0; ch < e.channels; ch++) {
                unsigned got = state.image_buffer[static_cast<size_t>(r) * e.width + c][ch];
                unsigned want = e.expected[(r * e.width + c) * e.channels + ch];
                // Every mismatch is counted, but only the first five are described.
                if (got != want && wrong++ < 5)
                    ADD_FAILURE() << "site " << r << "," << c << " channel " << ch << ": " << got
                                  << " instead of " << want;
            }
    EXPECT_EQ(wrong, 0);
    // Loader-specific values the decode must also set: Panasonic's row rounded up to whole blocks,
    // Sony's black level as the mean of column 9 (just left of the image), and Kodak's as
    // kodak_262_black.
    if (k.loader == Loader::panasonic_block_load_raw) {
        EXPECT_EQ(state.raw_width, kPanasonicRow);
        EXPECT_EQ(state.white_level, 3990u);
        EXPECT_EQ(state.black_level, 15u);
    }
    if (k.loader == Loader::sony_load_raw) {
        unsigned black = 0;
        for (int r = 0; r < kHeight; r++) black += sony_sample(r, 9);
        EXPECT_EQ(state.black_level, black / kHeight);
        EXPECT_EQ(state.white_level, 16368u);
        EXPECT_EQ(state.input.order, 0x4D4D);
    }
    if (k.loader == Loader::kodak_262_load_raw) {
        EXPECT_EQ(state.black_level, kodak_262_black());
        EXPECT_EQ(state.input.order, 0x4D4D);
    }
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Table, VendorLoaders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VendorCase>& info) {
                             return std::string(info.param.name);
                         });

// After the split row the lossy table applies: symbol 0x39 sends 6 bits of a 9-bit
// difference and the low 3 come back as the fixed pattern 100.
TEST_F(VendorLoaders, NikonSplitTableRebuildsTheDroppedLowBits) {
    // Starts from the first Nikon case, then writes the header by hand, with data at 1024 and no
    // margin.
    identify_as(kCases[0]);
    state.left_margin = 0;
    state.tiff_bits = 12;
    state.meta_offset = 0;
    state.data_offset = 1024;
    // Two version bytes and four zero start predictors.
    Bytes bytes = {0x44, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le16(bytes, 2);  // two curve points, 4096 apart: the identity
    put_le16(bytes, 0);
    put_le16(bytes, 4096);
    bytes.resize(562, 0);
    // Row 1, stored at byte 562.
    put_le16(bytes, 1);  // split row
    bytes.resize(1024, 0);
    const auto before = canonical_codes(kNikon[0].counts, kNikon[0].symbols);
    const auto after = canonical_codes(kNikon[1].counts, kNikon[1].symbols);
    MsbBits bits;
    // Row 0 is a zero difference from table 0 at every site.
    for (int col = 0; col < kRawWidth; col++) {
        const Code zero = code_of(before, 0);
        bits.put(zero.bits, zero.length);
    }
    const Code lossy = code_of(after, 0x39), zero = code_of(after, 0);
    // Row 1, column 0: 100101 plus the rebuilt 100 gives 0b100101100 = 300. The rest of the
    // picture is zero differences from table 1.
    bits.put(lossy.bits, lossy.length);
    bits.put(0b100101, 6);
    // Covers rows 1 to 9, minus the site already written.
    for (int col = 1; col < kRawWidth * (kHeight - 1); col++) bits.put(zero.bits, zero.length);
    append(bytes, bits.bytes);
    bytes.resize(bytes.size() + 8, 0);
    EngineInput input(bytes);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pelraw::decode_image(state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(state.image_buffer[kWidth][0], 0b100101100);  // row 1, column 0
    // Column 2 inherits 300 from column 0 through the row predictor, while column 1 and row 0 stay
    // 0.
    EXPECT_EQ(state.image_buffer[kWidth + 2][0], 0b100101100);
    EXPECT_EQ(state.image_buffer[kWidth + 1][0], 0);
    EXPECT_EQ(state.image_buffer[0][0], 0);
}

// YCbCr is one-way: a 2x2 block worked by hand. Luma steps 100, 5 / 200, -3 and chroma 8, 4
// give offsets red +1, green -3, blue +5.
TEST_F(VendorLoaders, KodakYccBlockGivesTheHandWorkedPixels) {
    // Reuses the first case's defaults on a 2 by 2 image.
    identify_as(kCases[0]);
    state.raw_width = state.image_width = state.buffer_width = 2;
    state.image_height = state.buffer_height = state.raw_height = 2;
    state.left_margin = 0;
    state.load_routine = Loader::kodak_block_ycc_load_raw;
    state.cfa_pattern = 0;
    state.data_offset = 0;
    // Six values pad to eight, so there is no preamble. Luma runs 100 then 105 on the first row
    // and 200 then 197 on the second, and each pixel then adds +1, -3, +5.
    Bytes bytes = kodak_block({100, 5, 200, -3, 8, 4});
    bytes.resize(bytes.size() + 8, 0);
    EngineInput input(bytes);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pelraw::decode_image(state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const unsigned want[4][3] = {{101, 97, 105}, {106, 102, 110}, {201, 197, 205}, {198, 194, 202}};
    for (int p = 0; p < 4; p++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(state.image_buffer[p][c], want[p][c]) << p << c;
}

// RADC is one-way: one 4x4 band worked by hand. Gains of 16 keep the start values (2048).
// Green (colour 0) takes tree 1's "1" (steps of tree 11) for its first half and a predicted
// run for its second; red plain samples (tree 1's "8") of 5 bits, or 6 at a coding depth of
// 243; blue steps of tree 13.
Bytes radc_band_stream(unsigned gain = 16, bool six_bit_samples = false) {
    MsbBits bits;
    // Three 6-bit gains, one per colour.
    for (int c = 0; c < 3; c++) bits.put(gain, 6);
    bits.put(0b10, 2);                                     // green rows 0-1: tree 11 next
    for (unsigned step : {1, 0, 1, 1}) bits.put(step, 1);  // +3, -3, +3, +3 (x 16)
    bits.put(0, 1);     // green rows 2-3: a run of one predicted block
    bits.put(0xFF, 8);  // colour 1: plain samples
    if (six_bit_samples)
        for (unsigned v : {30, 32, 35, 20}) bits.put(v, 6);  // (v * 4 + 2) x gain
    else
        for (unsigned v : {15, 16, 17, 10}) bits.put(v, 5);  // (v * 8 + 4) x gain
    bits.put(0b110, 3);                                      // colour 2: tree 13 next
    for (unsigned code : {2, 0, 1, 3}) bits.put(code, 2);    // +9, -7, +2, +18 (x 16)
    // Zero padding after the band.
    Bytes bytes = bits.bytes;
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
}

// The first case's defaults, resized to one band and pointed at the RADC loader with data at 0.
void identify_radc(int width, int height) {
    identify_as(kCases[0]);
    state.raw_width = state.image_width = state.buffer_width = static_cast<uint16_t>(width);
    state.raw_height = state.image_height = state.buffer_height = static_cast<uint16_t>(height);
    state.left_margin = 0;
    state.data_offset = 0;
    state.load_routine = Loader::radc_band_load_raw;
}

TEST_F(VendorLoaders, RadcBandGivesTheHandWorkedSites) {
    // Green sites as decoded; red and blue ones are 2v + (left + right) / 2 - 4096 with the
    // green neighbours of their row (the inner one twice at either edge).
    struct Case {
        // Passed in as state.compressed_bits; the stream switches red to 6-bit samples when it is
        // 243.
        unsigned compressed_bits;
        unsigned want[4][4];
    };
    // The two depths differ only at the red sites of rows 0 and 2, columns 1 and 3; green, blue
    // and all of rows 1 and 3 match.
    const Case cases[] = {{0,
                           {{2012, 2182, 2096, 1968},
                            {2028, 2108, 2402, 2120},
                            {2075, 677, 2096, 2480},
                            {2719, 2079, 2283, 2072}}},
                          {243,
                           {{2012, 2118, 2096, 1904},
                            {2028, 2108, 2402, 2120},
                            {2075, 613, 2096, 2544},
                            {2719, 2079, 2283, 2072}}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.compressed_bits);
        reset_engine();
        identify_radc(4, 4);
        state.compressed_bits = k.compressed_bits;
        EngineInput input(radc_band_stream(16, k.compressed_bits == 243));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(pelraw::decode_image(state));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(state.image_buffer[r * 4 + c][0], k.want[r][c]) << r << "," << c;
        // Also checked: white level 4095 and gamma left off.
        EXPECT_EQ(state.white_level, 4095u);
        EXPECT_EQ(state.apply_gamma, 0);
    }
}

// A new band's gain rescales the rows kept from the band before: with every block predicted,
// doubling the gain leaves every site at the start value only when the kept rows doubled too.
TEST_F(VendorLoaders, RadcGainChangeRescalesTheKeptRows) {
    // Two 4-row bands in a 4 by 8 image.
    identify_radc(4, 8);
    MsbBits bits;
    for (unsigned gain : {16, 32}) {
        for (int c = 0; c < 3; c++) bits.put(gain, 6);
        // Four zero bits after the gains.
        bits.put(0, 4);  // each of the four passes: one predicted block
    }
    Bytes bytes = bits.bytes;
    bytes.resize(bytes.size() + 8, 0);
    EngineInput input(bytes);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pelraw::decode_image(state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // All 32 sites of both bands.
    for (int i = 0; i < 32; i++) EXPECT_EQ(state.image_buffer[i][0], 2048) << i;
}

// A zero gain (nothing to divide by), a width past the band buffer, and the stream cut short:
// one message each, the picture left as read.
TEST_F(VendorLoaders, RadcBadInputIsReportedOnce) {
    struct Bad {
        const char* name;
        unsigned gain;
        int width;
        size_t keep;
        const char* message;
    };
    // keep is a byte count: 100 leaves the short stream whole, while 3 keeps only the gains and a
    // few bits after them.
    const Bad cases[] = {
        {"zero gain", 0, 4, 100, "fixture.raw: Corrupt data near 0x"},
        {"too wide", 16, 1000, 100, "fixture.raw: Corrupt data near 0x"},
        {"cut short", 16, 4, 3, "fixture.raw: Unexpected end of file\n"},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        reset_engine();
        identify_radc(bad.width, 8);
        Bytes bytes = radc_band_stream(bad.gain);
        bytes.resize(std::min(bytes.size(), bad.keep));
        EngineInput input(bytes);
        testing::internal::CaptureStderr();
        // Decoding still returns true; the damage is reported, not fatal.
        EXPECT_TRUE(pelraw::decode_image(state));
        const std::string messages = testing::internal::GetCapturedStderr();
        // rfind at 0 tests for a prefix, since the corrupt-data message goes on to an offset that
        // is not pinned here.
        EXPECT_EQ(messages.rfind(bad.message, 0), 0u) << messages;
        // Exactly one line, whatever the message.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
}

// Ends early, or carries a data offset past the end: one message, no crash.
TEST_F(VendorLoaders, TruncatedDataIsReportedOnce) {
    // Every table case, either cut to half its data or with data_offset 100 bytes past the end;
    // both must give exactly the one end-of-file line.
    for (const VendorCase& k : kCases) {
        for (bool offset_past_end : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (offset_past_end ? " offset past end" : ""));
            reset_engine();
            identify_as(k);
            Bytes bytes = k.encode().bytes;
            // The cut keeps everything before data_offset and half of what follows, so the header
            // and keys stay whole.
            if (offset_past_end)
                state.data_offset = static_cast<uint32_t>(bytes.size() + 100);
            else
                bytes.resize(state.data_offset + (bytes.size() - state.data_offset) / 2);
            EngineInput input(bytes);
            testing::internal::CaptureStderr();
            bool decoded = pelraw::decode_image(state);
            std::string messages = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(decoded);
            EXPECT_EQ(messages, "fixture.raw: Unexpected end of file\n");
        }
    }
}

// Curve counts past the end of a short file and garbage predictors: the loader reads what
// there is, reports once and stays inside the picture and the curve.
TEST_F(VendorLoaders, HostileNikonHeaderIsSurvived) {
    const Bytes garbage_headers[] = {
        {0x44, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00},  // step 4096
        {0x44, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},                          // 65535 points
        {0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x40},                          // 16385 points
        {0x44, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00},                          // no curve
    };
    for (const Bytes& header : garbage_headers) {
        reset_engine();
        identify_as(kCases[0]);
        state.tiff_bits = 12;
        state.meta_offset = 0;
        // Codes start at 64, and the 128-byte file is 0xA5 past the header.
        state.data_offset = 64;
        Bytes bytes = header;
        bytes.resize(128, 0xA5);
        EngineInput input(bytes);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(pelraw::decode_image(state));
        std::string messages = testing::internal::GetCapturedStderr();
        // A message of any kind is accepted, but only one.
        EXPECT_EQ(messages.rfind("fixture.raw: ", 0), 0u) << messages;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
}

// Garbage data through every loader here, with geometry that disagrees with itself: never a
// crash nor a write outside the picture, and at most one message.
TEST(VendorLoadersHostile, GarbageGeometryAndDataAreSurvived) {
    // All twelve loaders exercised in this file, each run against four shapes.
    const Loader loaders[] = {Loader::nikon_compressed_load_raw,
                              Loader::fixed_table_load_raw,
                              Loader::adaptive_12bit_load_raw,
                              Loader::panasonic_block_load_raw,
                              Loader::sony_column_load_raw,
                              Loader::sony_arw2_load_raw,
                              Loader::sony_load_raw,
                              Loader::kodak_block_mosaic_load_raw,
                              Loader::kodak_block_rgb_load_raw,
                              Loader::kodak_block_ycc_load_raw,
                              Loader::kodak_262_load_raw,
                              Loader::radc_band_load_raw};
    struct Shape {
        int raw_width, raw_height, width, height, left, bits;
    };
    // Shapes include a raw row narrower than the image (7 against 40), a one-row image and a
    // 65530-site row.
    const Shape shapes[] = {{64, 48, 60, 44, 2, 12},
                            {7, 30, 40, 25, 5, 8},
                            {1700, 2, 1690, 1, 3, 14},
                            {65530, 1, 3, 1, 0, 16}};
    Bytes garbage(3001);
    uint32_t seed = 4321;
    // A fixed seed gives the same 3001 bytes on every run; each byte is bits 16 to 23 of the
    // generator state.
    for (uint8_t& b : garbage) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    for (Loader loader : loaders)
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(pelraw::routine_name(loader)) + " " +
                         std::to_string(shape.raw_width));
            reset_engine();
            state.raw_width = static_cast<uint16_t>(shape.raw_width);
            state.raw_height = static_cast<uint16_t>(shape.raw_height);
            state.image_width = state.buffer_width = static_cast<uint16_t>(shape.width);
            state.image_height = state.buffer_height = static_cast<uint16_t>(shape.height);
            state.left_margin = static_cast<uint16_t>(shape.left);
            state.tiff_bits = shape.bits;
            // Unlike the cases above, metadata sits at 100, and data_offset is left as
            // reset_engine sets it.
            state.meta_offset = 100;
            state.load_routine = loader;
            state.raw_image_count = 1;
            state.cfa_pattern = 0xb4b4b4b4;
            state.raw_document_mode = 2;
            state.rotate_diagonal_sensor = 0;
            EngineInput input(garbage);
            testing::internal::CaptureStderr();
            EXPECT_TRUE(pelraw::decode_image(state));
            const std::string messages = testing::internal::GetCapturedStderr();
            // Zero or one message is accepted; returning true without crashing is the rest of the
            // check.
            EXPECT_LE(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
        }
}

}  // namespace
