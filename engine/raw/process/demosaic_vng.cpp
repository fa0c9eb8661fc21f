#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

using demosaic_detail::clip16;
using OutPixel = std::array<uint16_t, 4>;

constexpr int kBandGrain = 64;  // rows; each band keeps four edge rows aside until the end
constexpr int kTermsEnd = INT_MAX;

// A gradient term: the difference of two same-coloured sites, weighted by 1 << shift, adds
// to the gradients of the directions in the mask (bit g for direction g).
struct Term {
    signed char y1, x1, y2, x2, shift;
    unsigned char directions;
};

// clang-format off
constexpr Term kTerms[64] = {
    {-2, -2,  0, -1, 0, 0x01}, {-2, -2,  0,  0, 1, 0x01}, {-2, -1, -1,  0, 0, 0x01},
    {-2, -1,  0, -1, 0, 0x02}, {-2, -1,  0,  0, 0, 0x03}, {-2, -1,  0,  1, 1, 0x01},
    {-2,  0,  0, -1, 0, 0x06}, {-2,  0,  0,  0, 1, 0x02}, {-2,  0,  0,  1, 0, 0x03},
    {-2,  1, -1,  0, 0, 0x04}, {-2,  1,  0, -1, 1, 0x04}, {-2,  1,  0,  0, 0, 0x06},
    {-2,  1,  0,  1, 0, 0x02}, {-2,  2,  0,  0, 1, 0x04}, {-2,  2,  0,  1, 0, 0x04},
    {-1, -2, -1,  0, 0, 0x80}, {-1, -2,  0, -1, 0, 0x01}, {-1, -2,  1, -1, 0, 0x01},
    {-1, -2,  1,  0, 1, 0x01}, {-1, -1, -1,  1, 0, 0x88}, {-1, -1,  1, -2, 0, 0x40},
    {-1, -1,  1, -1, 0, 0x22}, {-1, -1,  1,  0, 0, 0x33}, {-1, -1,  1,  1, 1, 0x11},
    {-1,  0, -1,  2, 0, 0x08}, {-1,  0,  0, -1, 0, 0x44}, {-1,  0,  0,  1, 0, 0x11},
    {-1,  0,  1, -2, 1, 0x40}, {-1,  0,  1, -1, 0, 0x66}, {-1,  0,  1,  0, 1, 0x22},
    {-1,  0,  1,  1, 0, 0x33}, {-1,  0,  1,  2, 1, 0x10}, {-1,  1,  1, -1, 1, 0x44},
    {-1,  1,  1,  0, 0, 0x66}, {-1,  1,  1,  1, 0, 0x22}, {-1,  1,  1,  2, 0, 0x10},
    {-1,  2,  0,  1, 0, 0x04}, {-1,  2,  1,  0, 1, 0x04}, {-1,  2,  1,  1, 0, 0x04},
    { 0, -2,  0,  0, 1, 0x80}, { 0, -1,  0,  1, 1, 0x88}, { 0, -1,  1, -2, 0, 0x40},
    { 0, -1,  1,  0, 0, 0x11}, { 0, -1,  2, -2, 0, 0x40}, { 0, -1,  2, -1, 0, 0x20},
    { 0, -1,  2,  0, 0, 0x30}, { 0, -1,  2,  1, 1, 0x10}, { 0,  0,  0,  2, 1, 0x08},
    { 0,  0,  2, -2, 1, 0x40}, { 0,  0,  2, -1, 0, 0x60}, { 0,  0,  2,  0, 1, 0x20},
    { 0,  0,  2,  1, 0, 0x30}, { 0,  0,  2,  2, 1, 0x10}, { 0,  1,  1,  0, 0, 0x44},
    { 0,  1,  1,  2, 0, 0x10}, { 0,  1,  2, -1, 1, 0x40}, { 0,  1,  2,  0, 0, 0x60},
    { 0,  1,  2,  1, 0, 0x20}, { 0,  1,  2,  2, 0, 0x10}, { 1, -2,  1,  0, 0, 0x80},
    { 1, -1,  1,  1, 0, 0x88}, { 1,  0,  1,  2, 0, 0x08}, { 1,  0,  2, -1, 0, 0x40},
    { 1,  0,  2,  1, 0, 0x10},
};
// clang-format on

// The eight neighbour directions (y, x), clockwise from the upper left.
constexpr int kDirections[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                   {1, 1},   {1, 0},  {1, -1}, {0, -1}};

// +16 keeps coordinates positive; every layout repeats within 16 sites.
int colour_at(DecodeState& state, int row, int col) {
    return sensor_colour(state, row + 16, col + 16);
}

// One pattern cell's code: the terms as (offset, offset, shift, directions..., -1), the end
// marker, then per direction the offset of the neighbour and of the same-coloured site
// two steps out (0 when the step lands on another colour).
std::vector<int> cell_code(DecodeState& state, int row, int col, int width) {
    std::vector<int> code;
    for (const Term& t : kTerms) {
        int colour = colour_at(state, row + t.y1, col + t.x1);
        if (colour_at(state, row + t.y2, col + t.x2) != colour) continue;
        int diag =
            colour_at(state, row, col + 1) == colour && colour_at(state, row + 1, col) == colour
                ? 2
                : 1;
        if (std::abs(t.y1 - t.y2) == diag && std::abs(t.x1 - t.x2) == diag) continue;
        code.push_back((t.y1 * width + t.x1) * 4 + colour);
        code.push_back((t.y2 * width + t.x2) * 4 + colour);
        code.push_back(t.shift);
        for (int g = 0; g < 8; g++)
            if (t.directions >> g & 1) code.push_back(g);
        code.push_back(-1);
    }
    code.push_back(kTermsEnd);
    int own = colour_at(state, row, col);
    for (const auto& d : kDirections) {
        int y = d[0], x = d[1];
        code.push_back((y * width + x) * 4);
        bool two_steps = colour_at(state, row + y, col + x) != own &&
                         colour_at(state, row + 2 * y, col + 2 * x) == own;
        code.push_back(two_steps ? (y * width + x) * 8 + own : 0);
    }
    return code;
}

struct VngTable {
    int row_mask, col_mask;
    std::vector<std::vector<int>> cells;
    const int* cell(int row, int col) const {
        return cells[(row & row_mask) * (col_mask + 1) + (col & col_mask)].data();
    }
};

void vng_pixel(DecodeState& state, const VngTable& table, int row, int col, OutPixel& out) {
    const uint16_t* pix = state.image_buffer[static_cast<size_t>(row) * state.image_width + col];
    const int* ip = table.cell(row, col);
    std::copy(pix, pix + 4, out.begin());
    int gradient[8] = {};
    while (ip[0] != kTermsEnd) {
        int diff = std::abs(pix[ip[0]] - pix[ip[1]]) << ip[2];
        for (ip += 3; *ip != -1; ip++) gradient[*ip] += diff;
        ip++;
    }
    ip++;
    int gmin = *std::min_element(gradient, gradient + 8);
    int gmax = *std::max_element(gradient, gradient + 8);
    if (gmax == 0) return;
    int threshold = gmin + (gmax >> 1);
    int sum[4] = {}, num = 0;
    const int colours = state.color_count, colour = sensor_colour(state, row, col);
    for (int g = 0; g < 8; g++, ip += 2) {
        if (gradient[g] > threshold) continue;
        for (int c = 0; c < colours; c++)
            sum[c] += c == colour && ip[1] ? (pix[c] + pix[ip[1]]) >> 1 : pix[ip[0] + c];
        num++;
    }
    for (int c = 0; c < colours; c++)
        if (c != colour)
            out[c] = static_cast<uint16_t>(clip16(pix[colour] + (sum[c] - sum[colour]) / num));
}

// Output rows a band may not write while other bands still read them.
struct HeldRow {
    int row;
    std::vector<OutPixel> pixels;
};

void write_row(DecodeState& state, int row, const std::vector<OutPixel>& pixels) {
    const int width = state.image_width;
    Pixel* image = state.image_buffer.get() + static_cast<size_t>(row) * width;
    for (int col = 2; col < width - 2; col++) std::memcpy(image[col], pixels[col].data(), 8);
}

// Computes rows [first, last). Every computation reads the bilinear picture only: a row is
// written back two rows late, and the first and last two rows of the band, which the
// neighbouring bands read, are handed back to be written once all bands are done.
void vng_band(DecodeState& state, const VngTable& table, int first, int last,
              std::vector<HeldRow>& held) {
    const int width = state.image_width;
    std::vector<OutPixel> ring[3];
    for (auto& r : ring) r.resize(width);
    for (int row = first; row < last; row++) {
        bool edge = row < first + 2 || row >= last - 2;
        if (edge) held.push_back({row, std::vector<OutPixel>(width)});
        std::vector<OutPixel>& out = edge ? held.back().pixels : ring[row % 3];
        for (int col = 2; col < width - 2; col++) vng_pixel(state, table, row, col, out[col]);
        int done = row - 2;
        if (done >= first + 2 && done < last - 2) write_row(state, done, ring[done % 3]);
    }
}

VngTable build_table(DecodeState& state) {
    VngTable table;
    table.row_mask = state.cfa_pattern == 1 ? 15 : 7;
    table.col_mask = state.cfa_pattern == 1 ? 15 : 1;
    for (int row = 0; row <= table.row_mask; row++)
        for (int col = 0; col <= table.col_mask; col++)
            table.cells.push_back(cell_code(state, row, col, state.image_width));
    return table;
}

void vng_pass(DecodeState& state) {
    const VngTable table = build_table(state);
    std::mutex held_mutex;
    std::vector<HeldRow> all_held;
    parallel_for(2, state.image_height - 2, kBandGrain, [&](int first, int last) {
        std::vector<HeldRow> held;
        vng_band(state, table, first, last, held);
        std::lock_guard<std::mutex> lock(held_mutex);
        for (HeldRow& h : held) all_held.push_back(std::move(h));
    });
    for (const HeldRow& h : all_held) write_row(state, h.row, h.pixels);
}

}  // namespace

void vng_interpolate(DecodeState& state) {
    bilinear_demosaic(state);
    if (state.report_progress) err_printf("VNG interpolation...\n");
    if (state.image_height < 5 || state.image_width < 5) return;
    try {
        vng_pass(state);
    } catch (const std::bad_alloc&) {
        fail_out_of_memory(state, nullptr, "vng_interpolate()");
    }
}

}  // namespace pelraw
