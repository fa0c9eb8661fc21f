#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

using demosaic_detail::clip16;
using demosaic_detail::pattern_colour;
using demosaic_detail::ulim;

constexpr int kRowGrain = 32;

int colour_at(DecodeState& state, int row, int col) {
    return pattern_colour(state.cfa_pattern, row, col);
}

uint16_t* pixel_at(DecodeState& state, int row, int col) {
    return state.image_buffer[static_cast<size_t>(row) * state.image_width + col];
}

// Green at a red or blue site, from the gradient in the flatter direction, or from the middle
// two neighbour greens when the site sits beside a thin bright line.
void green_at_site(DecodeState& state, uint16_t* pix, int c) {
    const int width = state.image_width;
    const int dir[5] = {4, width * 4, -4, -width * 4, 4};  // in uint16 steps
    auto G = [pix](int k) { return static_cast<int>(pix[k + 1]); };
    auto C = [pix, c](int k) { return static_cast<int>(pix[k + c]); };
    int gr[4], sum = 0;
    for (int i = 0; i < 4; i++) sum += gr[i] = G(dir[i]) * 4;
    int avg = sum >> 2;
    for (auto [a, b] : {std::pair{0, 2}, {1, 3}, {0, 1}, {2, 3}})
        if (gr[a] > gr[b]) std::swap(gr[a], gr[b]);
    for (int d = 0; d < 4; d++) {
        int i = -2;
        // avg is four times the mean neighbour green, so the line's greens are scaled alike.
        while (i < 2 && G(i * dir[d] + (i + 1) * dir[d + 1]) * 4 > avg) i++;
        if (i == 2) {
            pix[1] = static_cast<uint16_t>((gr[1] + gr[2]) >> 3);
            return;
        }
    }
    int guess[2], diff[2];
    for (int i = 0; i < 2; i++) {
        int d = dir[i];
        guess[i] = (G(-d) + C(0) + G(d)) * 2 - C(-2 * d) - C(2 * d);
        diff[i] =
            (std::abs(C(-2 * d) - C(0)) + std::abs(C(2 * d) - C(0)) + std::abs(G(-d) - G(d))) * 3 +
            (std::abs(G(3 * d) - G(d)) + std::abs(G(-3 * d) - G(-d))) * 2;
    }
    int i = diff[0] > diff[1];
    int d = dir[i];
    pix[1] = static_cast<uint16_t>(ulim(guess[i] >> 2, G(d), G(-d)));
}

void greens(DecodeState& state, int first, int last) {
    for (int row = first; row < last; row++)
        for (int col = 3 + (colour_at(state, row, 3) & 1); col < state.image_width - 3; col += 2)
            green_at_site(state, pixel_at(state, row, col), colour_at(state, row, col));
}

// Red and blue at green sites, from the colour differences across each direction.
void red_blue_at_greens(DecodeState& state, int first, int last) {
    const int width = state.image_width;
    for (int row = first; row < last; row++)
        for (int col = 1 + (colour_at(state, row, 2) & 1); col < width - 1; col += 2) {
            uint16_t* pix = pixel_at(state, row, col);
            int c = colour_at(state, row, col + 1);
            for (int d : {4, width * 4}) {
                int v = pix[-d + c] + pix[d + c] + 2 * pix[1] - pix[-d + 1] - pix[d + 1];
                pix[c] = static_cast<uint16_t>(clip16(v >> 1));
                c = 2 - c;
            }
        }
}

// Blue at red sites and red at blue sites, along the flatter diagonal.
void opposite_colour(DecodeState& state, int first, int last) {
    const int width = state.image_width;
    const int diagonals[2] = {(width + 1) * 4, (width - 1) * 4};
    for (int row = first; row < last; row++)
        for (int col = 1 + (colour_at(state, row, 1) & 1); col < width - 1; col += 2) {
            uint16_t* pix = pixel_at(state, row, col);
            int c = 2 - colour_at(state, row, col);
            int diff[2], guess[2];
            for (int i = 0; i < 2; i++) {
                int d = diagonals[i];
                diff[i] = std::abs(pix[-d + c] - pix[d + c]) + std::abs(pix[-d + 1] - pix[1]) +
                          std::abs(pix[d + 1] - pix[1]);
                guess[i] = pix[-d + c] + pix[d + c] + 2 * pix[1] - pix[-d + 1] - pix[d + 1];
            }
            int v = diff[0] != diff[1] ? guess[diff[0] > diff[1]] >> 1 : (guess[0] + guess[1]) >> 2;
            pix[c] = static_cast<uint16_t>(clip16(v));
        }
}

// A Bayer layout makes every pass read only values the pass does not write, so its rows
// can be split; any other layout keeps the one-thread scan order.
void run_pass(DecodeState& state, int first, int last,
              const std::function<void(DecodeState&, int, int)>& pass) {
    if (demosaic_detail::bayer_layout(state.cfa_pattern))
        parallel_for(first, last, kRowGrain,
                     [&state, &pass](int from, int to) { pass(state, from, to); });
    else if (first < last)
        pass(state, first, last);
}

}  // namespace

void ppg_demosaic(DecodeState& state) {
    fill_border(state, 3);
    if (state.report_progress) err_printf("PPG interpolation...\n");
    const int height = state.image_height;
    if (height < 3 || state.image_width < 3) return;
    run_pass(state, 3, height - 3, greens);
    run_pass(state, 1, height - 1, red_blue_at_greens);
    run_pass(state, 1, height - 1, opposite_colour);
}

}  // namespace pelraw
