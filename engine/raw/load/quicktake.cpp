// Apple QuickTake 100: 4-bit steps on a diagonal grid, refined twice with 2-bit steps whose
// size follows the local detail, then sharpened and mapped through the camera's 10-bit curve.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/raw/io/bits.h"
#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

// A two-site border around the 480 x 640 interior, so predictions near the edges read grid cells
// instead of falling outside the array.
constexpr int kGridRows = 484, kGridColumns = 644, kBorder = 2;
constexpr int kMaxRows = kGridRows - 2 * kBorder, kMaxColumns = kGridColumns - 2 * kBorder;

// Differences for the 4-bit first-pass codes, symmetric about zero.
constexpr int kStep[16] = {-89, -60, -44, -32, -22, -15, -8, -2, 2, 8, 15, 22, 32, 44, 60, 89};
// Each row is a set of 2-bit refinement steps, chosen by detail_class; rows with more local detail
// take larger steps.
constexpr int kRefine[6][4] = {{-3, -1, 1, 3},   {-5, -1, 1, 5},   {-8, -2, 2, 8},
                               {-13, -3, 3, 13}, {-19, -4, 4, 19}, {-28, -6, 6, 28}};

// clang-format off
constexpr uint16_t kCurve[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 28, 29, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
    53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 74, 75, 76, 77,
    78, 79, 80, 81, 82, 83, 84, 86, 88, 90, 92, 94, 97, 99, 101, 103, 105, 107, 110, 112, 114, 116,
    118, 120, 123, 125, 127, 129, 131, 134, 136, 138, 140, 142, 144, 147, 149, 151, 153, 155, 158,
    160, 162, 164, 166, 168, 171, 173, 175, 177, 179, 181, 184, 186, 188, 190, 192, 195, 197, 199,
    201, 203, 205, 208, 210, 212, 214, 216, 218, 221, 223, 226, 230, 235, 239, 244, 248, 252, 257,
    261, 265, 270, 274, 278, 283, 287, 291, 296, 300, 305, 309, 313, 318, 322, 326, 331, 335, 339,
    344, 348, 352, 357, 361, 365, 370, 374, 379, 383, 387, 392, 396, 400, 405, 409, 413, 418, 422,
    426, 431, 435, 440, 444, 448, 453, 457, 461, 466, 470, 474, 479, 483, 487, 492, 496, 500, 508,
    519, 531, 542, 553, 564, 575, 587, 598, 609, 620, 631, 643, 654, 665, 676, 687, 698, 710, 721,
    732, 743, 754, 766, 777, 788, 799, 810, 822, 833, 844, 855, 866, 878, 889, 900, 911, 922, 933,
    945, 956, 967, 978, 989, 1001, 1012, 1023};
// clang-format on

using Grid = uint8_t[kGridRows][kGridColumns];

uint8_t clip_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Sums three absolute differences between the sites two up, two left and diagonally two up-left.
// Sites in the first four rows or columns get class 2. For example, d = 10 gives class 2, with
// steps {-8, -2, 2, 8}.
int detail_class(const Grid& g, int r, int c) {
    if (r < 4 || c < 4) return 2;
    const int d = std::abs(g[r - 2][c] - g[r][c - 2]) + std::abs(g[r - 2][c] - g[r - 2][c - 2]) +
                  std::abs(g[r][c - 2] - g[r - 2][c - 2]);
    return d < 4 ? 0 : d < 8 ? 1 : d < 16 ? 2 : d < 32 ? 3 : d < 48 ? 4 : 5;
}

// Every other site of each row from its upper neighbours and the site two to the left.
void first_pass(DecodeState& state, Grid& g, int height, int width) {
    // Even rows start at column 2 and odd rows at column 3, so the first pass covers a diagonal
    // half of the sites. Each prediction is (upper-left + 2 * upper-right + two-left) / 4 plus a
    // step.
    for (int r = kBorder; r < height + kBorder && !input_exhausted(state); r++) {
        int c = kBorder + (r & 1), v = 0;
        for (; c < width + kBorder; c += 2) {
            v = clip_byte(((g[r - 1][c - 1] + 2 * g[r - 1][c + 1] + g[r][c - 2]) >> 2) +
                          kStep[read_bits(state, 4)]);
            g[r][c] = static_cast<uint8_t>(v);
            // Near the left edge the value is also copied into the border and into the start of
            // the next row, so later predictions there read decoded values instead of 0x80.
            if (c < 4) g[r][c - 2] = g[r + 1][(r & 1) ^ 1] = static_cast<uint8_t>(v);
            // On the first row the value is copied into the border row above for the next sites'
            // upper-right neighbours.
            if (r == kBorder) g[r - 1][c + 1] = g[r - 1][c + 3] = static_cast<uint8_t>(v);
        }
        // After the loop, c is the first column past the row; the last value is repeated there so
        // that the next row's upper-right reads are filled. The column stays below 644 because
        // width is at most 640.
        g[r][c] = static_cast<uint8_t>(v);
    }
}

// The sites the first pass left, from the site above and the one to the left.
void refine_pass(DecodeState& state, Grid& g, int first_row, int height, int width) {
    // Starting columns are the complement of the first pass: row 2 and later even rows fill from
    // column 3, row 3 and later odd rows from column 2. Each value is the mean of the sites two up
    // and two left plus a step sized by detail_class.
    for (int r = first_row; r < height + kBorder && !input_exhausted(state); r += 2)
        for (int c = 3 - (r & 1); c < width + kBorder; c += 2) {
            const uint8_t v = clip_byte(((g[r - 2][c] + g[r][c - 2]) >> 1) +
                                        kRefine[detail_class(g, r, c)][read_bits(state, 2)]);
            g[r][c] = v;
            // Edge copies play the same role as in first_pass, seeding border cells that later
            // predictions read.
            if (r < 4) g[r - 2][c + 2] = v;
            if (c < 4) g[r + 2][c - 2] = v;
        }
}

// Only the sites the refine passes decoded are changed: (left + 4 * centre + right) / 2 - 256. A
// flat 128 stays 128, since (128 + 512 + 128) / 2 - 256 = 128.
void sharpen_pass(Grid& g, int height, int width) {
    for (int r = kBorder; r < height + kBorder; r++)
        for (int c = 3 - (r & 1); c < width + kBorder; c += 2)
            g[r][c] = clip_byte(((g[r][c - 1] + 4 * g[r][c] + g[r][c + 1]) >> 1) - 256);
}

}  // namespace

void quicktake_load_raw(DecodeState& state) {
    // The grid has room for the camera's 480 x 640; a larger stated size is not decoded past it.
    const int height = std::min<int>(state.image_height, kMaxRows);
    const int width = std::min<int>(state.image_width, kMaxColumns);
    struct Holder {
        Grid g;
    };
    // The grid is 484 * 644 = 311696 bytes and is placed on the heap.
    auto holder = std::make_unique<Holder>();
    Grid& g = holder->g;
    // 0x80 is the starting value the border and unread sites give to the predictions.
    for (auto& row : g) std::fill(std::begin(row), std::end(row), 0x80);
    read_bits(state, -1);
    first_pass(state, g, height, width);
    refine_pass(state, g, 2, height, width);
    refine_pass(state, g, 3, height, width);
    sharpen_pass(g, height, width);
    // kCurve maps each 8-bit grid value to 10 bits, and kCurve[255] = 1023 matches the white level
    // set below.
    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++)
            store_mosaic_sample(state, row, col, kCurve[g[row + kBorder][col + kBorder]]);
    state.white_level = 1023;
}

}  // namespace pelraw
