// RADC bands: four rows at a time, each colour predicted from the rows above it and scaled by
// a per-band gain, with the red and blue sites sharpened against their green neighbours.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/buffered_reader.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Half-width planes must fit with room for the seed column at index w, which is why w has to stay
// below this.
constexpr int kBufferWidth = 386;
constexpr int kBandRows = 4;
constexpr int kTrees = 18;
// Every plane starts at this value before the first band's gain rescaling.
constexpr int kStartValue = 2048;

struct CodeEntry {
    int8_t length;
    int8_t value;
};

// Each tree's (code length, value) pairs in code order; the codes are assigned depth-first,
// 0-branch first, so a pair's length alone places it.
constexpr CodeEntry kTree0[] = {{1, 1}, {2, 3}, {3, 4}, {4, 2}, {5, 7}, {6, 5}, {7, 6}, {7, 8}};
constexpr CodeEntry kTree1[] = {{1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 2},
                                {6, 7}, {7, 6}, {8, 5}, {8, 8}};
constexpr CodeEntry kTree2[] = {{2, 1}, {2, 3}, {3, 0}, {3, 2}, {3, 4},
                                {4, 6}, {5, 5}, {6, 7}, {6, 8}};
constexpr CodeEntry kTree3[] = {{2, 0}, {2, 1}, {2, 3}, {3, 2}, {4, 4},
                                {5, 6}, {6, 7}, {7, 5}, {7, 8}};
constexpr CodeEntry kTree4[] = {{2, 1}, {2, 4}, {3, 0}, {3, 2}, {3, 3},
                                {4, 7}, {5, 5}, {6, 6}, {6, 8}};
constexpr CodeEntry kTree5[] = {{2, 3}, {3, 1}, {3, 2}, {3, 4}, {3, 5},
                                {3, 6}, {4, 7}, {5, 0}, {5, 8}};
constexpr CodeEntry kTree6[] = {{2, 3}, {2, 6}, {3, 0}, {3, 1}, {4, 4},
                                {4, 5}, {4, 7}, {5, 2}, {5, 8}};
constexpr CodeEntry kTree7[] = {{2, 4}, {2, 7}, {3, 3}, {3, 6}, {4, 1},
                                {4, 2}, {4, 5}, {5, 0}, {5, 8}};
constexpr CodeEntry kTree8[] = {{2, 6}, {3, 1}, {3, 3}, {3, 5}, {3, 7},
                                {3, 8}, {4, 0}, {5, 2}, {5, 4}};
constexpr CodeEntry kTree9[] = {{2, 0}, {2, 1}, {3, 2}, {3, 3}, {4, 4},
                                {4, 5}, {5, 6}, {5, 7}, {4, 8}};
constexpr CodeEntry kTree10[] = {{1, 0}, {2, 2}, {2, -2}};
constexpr CodeEntry kTree11[] = {{1, -3}, {1, 3}};
constexpr CodeEntry kTree12[] = {{2, -17}, {2, -5}, {2, 5}, {2, 17}};
constexpr CodeEntry kTree13[] = {{2, -7}, {2, 2}, {2, 9}, {2, 18}};
constexpr CodeEntry kTree14[] = {{2, -18}, {2, -9}, {2, -2}, {2, 7}};
constexpr CodeEntry kTree15[] = {{2, -28}, {2, 28}, {3, -49}, {3, -9},
                                 {3, 9},   {4, 49}, {5, -79}, {5, 79}};
constexpr CodeEntry kTree16[] = {{2, -1},  {2, 13}, {2, 26},  {3, 39},
                                 {4, -16}, {5, 55}, {6, -37}, {6, 76}};
constexpr CodeEntry kTree17[] = {{2, -26}, {2, -13}, {2, 1},   {3, -39},
                                 {4, 16},  {5, -55}, {6, -76}, {6, 37}};

// A tree's entry list and its length, so that build_tree can tell when the entries run out.
struct TreeTable {
    const CodeEntry* entries;
    int count;
};
template <size_t N>
constexpr TreeTable table(const CodeEntry (&entries)[N]) {
    return {entries, static_cast<int>(N)};
}
constexpr TreeTable kTreeTables[kTrees] = {
    table(kTree0),  table(kTree1),  table(kTree2),  table(kTree3),  table(kTree4),  table(kTree5),
    table(kTree6),  table(kTree7),  table(kTree8),  table(kTree9),  table(kTree10), table(kTree11),
    table(kTree12), table(kTree13), table(kTree14), table(kTree15), table(kTree16), table(kTree17),
};

// Depth-first, 0-branch first: a node at the next entry's length becomes its leaf.
DecoderNode* build_tree(DecodeState& state, const TreeTable& t, int& next, int level) {
    DecoderNode* node = take_decoder_node(state);
    if (next >= t.count) return node;  // the codes are complete: never reached
    if (level < t.entries[next].length) {
        node->child[0] = build_tree(state, t, next, level + 1);
        node->child[1] = build_tree(state, t, next, level + 1);
    } else {
        node->leaf = t.entries[next++].value;
    }
    return node;
}

class Tokens {
public:
    // All 18 trees are built once, from nodes taken from the state's pool right after it is reset;
    // the roots point into that pool.
    explicit Tokens(DecodeState& state) {
        reset_decoder_pool(state);
        for (int t = 0; t < kTrees; t++) {
            int next = 0;
            roots_[t] = build_tree(state, kTreeTables[t], next, 0);
        }
    }
    // Tree 18 is no tree: a plain sample of 6 or 5 bits, by the file's coding depth.
    int operator()(DecodeState& state, int tree) const {
        if (tree == kTrees) {
            // The 6-bit or 5-bit value is scaled up and set to the middle of its step. For
            // example, 6-bit value 10 gives 10 * 4 + 2 = 42.
            if (state.compressed_bits == 243) return static_cast<int>(read_bits(state, 6)) * 4 + 2;
            return static_cast<int>(read_bits(state, 5)) * 8 + 4;
        }
        return decode_symbol(state, roots_[tree]);
    }

private:
    const DecoderNode* roots_[kTrees];
};

using Plane = int16_t[3][kBufferWidth];

// Plane 0 weighs above, above-right and right as 1:2:1; the other planes take the mean of above
// and right. The right neighbour is already decoded because blocks are filled right to left.
int predict(const Plane& buf, int c, int y, int x) {
    if (c == 0) return (buf[y - 1][x + 1] + 2 * buf[y - 1][x] + buf[y][x + 1]) / 4;
    return (buf[y - 1][x] + buf[y][x + 1]) / 2;
}

// One 2x2 block at columns x0, x0 + 1 of rows 1 and 2, right to left, each value from `value`.
template <typename F>
void fill_block(Plane& buf, int x0, F value) {
    for (int y = 1; y <= 2; y++)
        for (int x = x0 + 1; x >= x0; x--) buf[y][x] = static_cast<int16_t>(value(y, x));
}

}  // namespace

void radc_band_load_raw(DecodeState& state) {
    const int width = state.image_width, height = state.image_height;
    const int w = width / 2;
    // An even w below kBufferWidth keeps the seed column b[.][w] and every x + 1 read inside the
    // buffer.
    if (w < 1 || w >= kBufferWidth || (w & 1)) {  // no camera of this format is so shaped
        report_data_error(state);
        return;
    }
    Tokens token(state);
    Plane buf[3];
    for (auto& plane : buf)
        for (auto& line : plane) std::fill(std::begin(line), std::end(line), kStartValue);
    auto band =
        allocate_zeroed<int>(state, static_cast<size_t>(width) * kBandRows, "radc_band_load_raw()");
    int last[3] = {16, 16, 16};
    BufferedReader reader(state);
    read_bits(state, -1);
    for (int row = 0; row < height && !input_exhausted(state); row += kBandRows) {
        int mul[3];
        // A new 6-bit gain for each plane in every band of four rows.
        for (int& m : mul) m = static_cast<int>(read_bits(state, 6));
        for (int c = 0; c < 3; c++) {
            if (mul[c] == 0) report_data_error(state);  // a zero gain: nothing scales by it
            const int gain = std::max(mul[c], 1);
            // Rescales the whole plane from the last gain to the new one. With last = 16 and mul =
            // 32: (1048576 + 2047) >> 12 = 256 and val = 8192, so s = 12 and each value is
            // doubled.
            const int64_t val =
                ((0x1000000 / std::max(last[c], 1) + 0x7FF) >> 12) * int64_t{mul[c]};
            const int s = val < 65565 ? 12 : 10;
            for (auto& line : buf[c])
                for (int16_t& v : line)
                    v = static_cast<int16_t>((v * (val << (12 - s)) + ((1 << (s - 1)) - 1)) >> s);
            last[c] = mul[c];
            // Plane 0 takes two passes per band and covers all four rows; planes 1 and 2 take one
            // pass, covering two rows each.
            for (int r = 0; r <= (c == 0); r++) {
                Plane& b = buf[c];
                // The column right of the row is seeded from the gain, so predictions at the right
                // edge have a neighbour.
                b[1][w] = b[2][w] = static_cast<int16_t>(mul[c] << 7);
                int tree = 1, col = w;
                while (col > 0) {
                    tree = token(state, tree);
                    // A nonzero token codes one 2x2 block and also names the tree for the next
                    // token. Token 8 means plain samples times the gain; tokens 1 to 7 mean
                    // residuals from trees 11 to 17, times 16, added to the prediction.
                    if (tree) {
                        col -= 2;
                        const int t = tree;
                        fill_block(b, col, [&](int y, int x) {
                            return t == 8 ? token(state, kTrees) * mul[c]
                                          : token(state, t + 10) * 16 + predict(b, c, y, x);
                        });
                        continue;
                    }
                    // A zero token starts a run of predicted blocks whose length comes from tree 9
                    // plus one. A 9 covers only eight blocks and then asks for another count;
                    // every second block in the run is shifted by a tree-10 value times 16 (0 or
                    // ±32).
                    int n;
                    do {
                        // With two columns or fewer left only one block remains, so no count is
                        // read.
                        n = col > 2 ? token(state, 9) + 1 : 1;
                        for (int rep = 0; rep < 8 && rep < n && col > 0; rep++) {
                            col -= 2;
                            fill_block(b, col, [&](int y, int x) { return predict(b, c, y, x); });
                            if (rep & 1) {
                                const int step = token(state, 10) << 4;
                                fill_block(b, col, [&](int y, int x) { return b[y][x] + step; });
                            }
                        }
                    } while (n == 9);
                }
                for (int y = 0; y < 2; y++)
                    for (int x = 0; x < w; x++) {
                        // Undoes the gain and clips negatives to zero; gain is at least 1 even
                        // when a zero was reported.
                        const int v = std::max(b[y + 1][x] * 16 / gain, 0);
                        // Plane 0 fills the sites where row + column is even (rows 0 to 3); plane
                        // 1 fills the odd columns of rows 0 and 2, and plane 2 the even columns of
                        // rows 1 and 3.
                        const int band_row = c == 0 ? 2 * r + y : 2 * y + c - 1;
                        const int band_col = c == 0 ? 2 * x + y : 2 * x + 2 - c;
                        band[static_cast<size_t>(band_row) * width + band_col] = v;
                    }
                std::memcpy(&b[0][c == 0], &b[2][0], (kBufferWidth - (c == 0)) * sizeof(int16_t));
            }
        }
        // Red and blue sites against the mean of their green neighbours in the row.
        for (int y = 0; y < kBandRows && row + y < height; y++) {
            const int* line = &band[static_cast<size_t>(y) * width];
            for (int x = 0; x < width; x++) {
                int value = line[x];
                if ((row + y + x) & 1) {
                    // At the row ends the missing neighbour mirrors the other one. For example,
                    // 2000 between 1800 and 2200 gives 4000 + 2000 - 4096 = 1904.
                    const int left = line[x > 0 ? x - 1 : x + 1];
                    const int right = line[x + 1 < width ? x + 1 : x - 1];
                    value = std::max(2 * value + (left + right) / 2 - 4096, 0);
                }
                store_mosaic_sample(state, row + y, x,
                                    static_cast<uint16_t>(std::min(value, 65535)));
            }
        }
    }
    state.white_level = 4095;
    state.apply_gamma = 0;
}

}  // namespace pelraw
