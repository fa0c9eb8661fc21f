// Olympus adaptive 12-bit data: each difference's length adapts to the recent ones of its
// colour, and the prediction follows the smoother of the two same-colour neighbours.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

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

// Bytes ahead of the bit stream, skipped before the first row.
constexpr int kHeaderBytes = 7;
// Twelve zero bits in a row mean the high part follows as a plain field instead.
constexpr int kEscapeLength = 12;
constexpr int kSmoothStep = 32;

// Rows 0 and 1 predict from the left only, and columns 0 and 1 from above only. When nw lies
// between w and n, the result is their mean, or the gradient w + n - nw if either differs from nw
// by more than 32. Examples: w 100, n 120, nw 110 gives 110; w 100, n 200, nw 150 gives 150.
// Otherwise the neighbour farther from nw wins: w 100, n 120, nw 90 gives 120.
int predict(int row, int col, int w, int n, int nw) {
    if (row < 2 && col < 2) return 0;
    if (row < 2) return w;
    if (col < 2) return n;
    if ((w < nw && nw < n) || (n < nw && nw < w)) {
        if (std::abs(w - nw) > kSmoothStep || std::abs(n - nw) > kSmoothStep) return w + n - nw;
        return (w + n) >> 1;
    }
    return std::abs(w - nw) > std::abs(n - nw) ? w : n;
}

}  // namespace

void adaptive_12bit_load_raw(DecodeState& state) {
    const int width = state.raw_width;
    // Rows row - 2 .. row, by row % 3: prediction needs the row two above.
    auto rows = allocate_zeroed<uint16_t>(state, static_cast<size_t>(width) * 3 + 1,
                                          "adaptive_12bit_load_raw()");
    BufferedReader reader(state);
    reader.skip(kHeaderBytes);
    read_bits(state, -1);
    for (int row = 0; row < state.image_height && !input_exhausted(state); row++) {
        // Per column parity: [0] is the last magnitude, [1] a running average added to the next
        // difference, and [2] a count of consecutive magnitudes of 16 or less. All restart at each
        // row.
        int carries[2][3] = {};
        uint16_t* here = &rows[static_cast<size_t>(row % 3) * width];
        const uint16_t* above = &rows[static_cast<size_t>((row + 1) % 3) * width];  // row - 2
        for (int col = 0; col < width; col++) {
            int* carry = carries[col & 1];
            // i is 2 until three small magnitudes come in a row. Example: carry[0] 100 with i 2
            // starts nbits at 4 and stops at 5, since 100 >> 7 is 0.
            const int i = carry[2] < 3 ? 2 : 0;
            int nbits = 2 + i;
            while ((static_cast<uint16_t>(carry[0]) >> (nbits + i)) != 0) nbits++;
            // sign is 0 or -1; XOR with -1 turns a magnitude m into -m - 1.
            const int sign = -static_cast<int>(read_bits(state, 1));
            const int low = static_cast<int>(read_bits(state, 2));
            int high = 0;
            while (high < kEscapeLength && read_bits(state, 1) == 0) high++;
            // The escaped field is 16 - nbits bits wide, with its lowest bit dropped.
            if (high == kEscapeLength) high = static_cast<int>(read_bits(state, 16 - nbits) >> 1);
            carry[0] = (high << nbits) | static_cast<int>(read_bits(state, nbits));
            const int diff = (carry[0] ^ sign) + carry[1];
            carry[1] = (diff * 3 + carry[1]) >> 5;
            carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
            const int w = col >= 2 ? here[col - 2] : 0, n = above[col],
                      nw = col >= 2 ? above[col - 2] : 0;
            // diff supplies the bits above the two low bits read earlier. Example: diff -3 with
            // low 1 gives -12 | 1 = -11.
            const int value = predict(row, col, w, n, nw) + (diff * 4 | low);
            if (value < 0 || value > 4095) report_data_error(state);
            // The clamped value is kept, so later predictions use it.
            here[col] = static_cast<uint16_t>(std::clamp(value, 0, 65535));
            // Margin columns stay in the row buffer for prediction but are not stored.
            const int x = col - state.left_margin;
            if (x >= 0 && x < state.image_width) store_mosaic_sample(state, row, x, here[col]);
        }
    }
}

}  // namespace pelraw
