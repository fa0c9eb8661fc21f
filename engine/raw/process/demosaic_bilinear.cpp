#include <cstdio>
#include <vector>

#include "engine/raw/state/mosaic.h"
#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

constexpr int kRowGrain = 32;

// Per pattern position: the eight neighbours (offset of their own-colour value, shift,
// colour), then the missing colours with their 256ths of the neighbour weight.
struct BilinearCell {
    int offset[8], shift[8], colour[8];
    int missing_count;
    int missing[3], factor[3];
};

BilinearCell make_cell(DecodeState& state, int row, int col, int width) {
    BilinearCell cell{};
    int weight[4] = {};
    int n = 0;
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++) {
            if (!y && !x) continue;
            int shift = (y == 0) + (x == 0);
            // +16 keeps the coordinates positive; every layout repeats within 16 sites.
            int colour = sensor_colour(state, row + y + 16, col + x + 16);
            cell.offset[n] = (y * width + x) * 4 + colour;
            cell.shift[n] = shift;
            cell.colour[n++] = colour;
            weight[colour] += 1 << shift;
        }
    int own = sensor_colour(state, row + 16, col + 16);
    for (int c = 0; c < state.color_count; c++)
        // A colour absent from the window is left alone instead of dividing by zero.
        if (c != own && weight[c] && cell.missing_count < 3) {
            cell.missing[cell.missing_count] = c;
            cell.factor[cell.missing_count++] = 256 / weight[c];
        }
    return cell;
}

void bilinear_rows(DecodeState& state, const std::vector<BilinearCell>& cells, int first,
                   int last) {
    const int width = state.image_width;
    for (int row = first; row < last; row++) {
        uint16_t* pix = state.image_buffer[static_cast<size_t>(row) * width + 1];
        for (int col = 1; col < width - 1; col++, pix += 4) {
            const BilinearCell& cell = cells[(row & 15) * 16 + (col & 15)];
            int sum[4] = {};
            for (int i = 0; i < 8; i++) sum[cell.colour[i]] += pix[cell.offset[i]] << cell.shift[i];
            for (int i = 0; i < cell.missing_count; i++) {
                int c = cell.missing[i];
                pix[c] = static_cast<uint16_t>(sum[c] * cell.factor[i] >> 8);
            }
        }
    }
}

}  // namespace

void bilinear_demosaic(DecodeState& state) {
    if (state.report_progress) err_printf("Bilinear interpolation...\n");
    fill_border(state, 1);
    if (state.image_height < 3 || state.image_width < 3) return;
    std::vector<BilinearCell> cells;
    cells.reserve(256);
    for (int row = 0; row < 16; row++)
        for (int col = 0; col < 16; col++)
            cells.push_back(make_cell(state, row, col, state.image_width));
    // Reads only own-colour values and writes only missing ones: rows are independent.
    parallel_for(1, state.image_height - 1, kRowGrain, [&state, &cells](int first, int last) {
        bilinear_rows(state, cells, first, last);
    });
}

}  // namespace pelraw
