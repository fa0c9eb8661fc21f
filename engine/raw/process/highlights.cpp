// Treatment of clipped highlights: blending in an opponent colour space, or rebuilding
// clipped channels from their ratio to the strongest channel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

#include "engine/raw/io/input.h"
#include "engine/base/rows.h"
#include "engine/raw/process/steps.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Three-channel opponent transform: row 0 is a brightness sum and rows 1 and 2 are chroma axes.
// The inverse times the forward matrix is 3 times the identity, which the division by n in
// blend_pixel undoes.
constexpr float kThreeForward[3][3] = {{1, 1, 1}, {1.7320508f, -1.7320508f, 0}, {-1, -1, 2}};
constexpr float kThreeInverse[3][3] = {{1, 0.8660254f, -0.5f}, {1, -0.8660254f, -0.5f}, {1, 0, 1}};
// The Hadamard matrix is its own inverse up to a factor: its square is 4 times the identity, so
// dividing by n = 4 restores the input.
constexpr float kHadamard[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};

constexpr int kReferenceFloor = 24000;  // the reference channel must be this strong
// Turns a preset multiplier into a saturation level per channel; a multiplier of 0.5 gives 16000.
constexpr float kSaturationScale = 32000;

// Any n other than 3 selects the 4x4 Hadamard matrix.
float forward(int n, int c, int j) { return n == 3 ? kThreeForward[c][j] : kHadamard[c][j]; }
float inverse(int n, int c, int j) { return n == 3 ? kThreeInverse[c][j] : kHadamard[c][j]; }

// Keeps the unclipped pixel's brightness term but shrinks its chroma to the size of a clipped
// copy's chroma. Both copies go through the forward transform, the energy of each is the sum of
// squares of components 1 to n-1, and the full copy's chroma is scaled by sqrt(clipped energy /
// full energy) before the inverse transform.
void blend_pixel(Pixel& pixel, int n, int clip) {
    float cam[2][4], lab[2][4], energy[2] = {};
    for (int c = 0; c < n; c++) {
        cam[0][c] = pixel[c];
        cam[1][c] = static_cast<float>(std::min<int>(pixel[c], clip));
    }
    for (int i = 0; i < 2; i++) {
        for (int c = 0; c < n; c++) {
            lab[i][c] = 0;
            for (int j = 0; j < n; j++) lab[i][c] += forward(n, c, j) * cam[i][j];
        }
        for (int c = 1; c < n; c++) energy[i] += lab[i][c] * lab[i][c];
    }
    // A grey pixel above the clip has no chroma to rescale; it keeps its brightness term.
    float ratio = energy[0] > 0 ? std::sqrt(energy[1] / energy[0]) : 0;
    for (int c = 1; c < n; c++) lab[0][c] *= ratio;
    for (int c = 0; c < n; c++) {
        float sum = 0;
        for (int j = 0; j < n; j++) sum += inverse(n, c, j) * lab[0][j];
        pixel[c] = clip_to_u16(sum / n);
    }
}

}  // namespace

// The clip level is the smallest preset multiplier times 65535, clamped to plus or minus 1e9
// before the int cast; multipliers 1, 0.8 and 1.2 give 52428. Only pixels with some channel above
// that level are blended, and for_each_row_range splits the rows.
void blend_clipped_highlights(DecodeState& state) {
    const int n = state.color_count;
    if (n != 3 && n != 4) return;
    if (state.report_progress) err_printf("Blending highlights...\n");
    int clip = 0x7fffffff;
    for (int c = 0; c < n; c++)
        clip = std::min(
            clip, static_cast<int>(std::clamp(state.preset_multipliers[c] * 65535.0, -1e9, 1e9)));
    const size_t width = state.image_width;
    for_each_row_range(state.image_height, [&](int first, int last) {
        for (int row = first; row < last; row++)
            for (size_t col = 0; col < width; col++) {
                Pixel& pixel = state.image_buffer[row * width + col];
                bool clipped = false;
                for (int c = 0; c < n; c++) clipped |= pixel[c] > clip;
                if (clipped) blend_pixel(pixel, n, clip);
            }
    });
}

namespace {

// Grid of size x size blocks holding one ratio each, the clipped channel over the reference
// channel. Zero marks a block not yet measured, and a negative value marks a block filled during
// the current sweep.
struct RatioMap {
    int high, wide;
    std::unique_ptr<float[]> storage;
    float& at(int r, int c) { return storage[static_cast<size_t>(r) * wide + c]; }
    std::span<float> cells() { return {storage.get(), static_cast<size_t>(high) * wide}; }
};

// A block gets a ratio only when every site in it has channel c in its saturation band, meaning
// hsat <= value < 2 * hsat by integer division, and a reference value above kReferenceFloor. The
// ratio is the sum of c over the sum of kc.
void measure_ratios(DecodeState& state, RatioMap& map, int c, int kc, const int hsat[4], int size) {
    std::fill(map.cells().begin(), map.cells().end(), 0.0f);
    for (int mr = 0; mr < map.high; mr++)
        for (int mc = 0; mc < map.wide; mc++) {
            float sum = 0, weight = 0;
            int count = 0;
            for (int r = mr * size; r < (mr + 1) * size; r++)
                for (int col = mc * size; col < (mc + 1) * size; col++) {
                    const Pixel& pixel =
                        state.image_buffer[static_cast<size_t>(r) * state.image_width + col];
                    if (pixel[c] / hsat[c] == 1 && pixel[kc] > kReferenceFloor) {
                        sum += pixel[c];
                        weight += pixel[kc];
                        count++;
                    }
                }
            if (count == size * size) map.at(mr, mc) = sum / weight;
        }
}

// Fills unmeasured cells from neighbours that hold a positive value, weighting edge neighbours 2
// and corner neighbours 1; a cell needs a total weight above 3. Adding grow to both the sum and
// the weight pulls the result toward 1: two edge neighbours of 0.5 with grow 4 give (2 + 4) / (4 +
// 4) = 0.75. New values are stored negative so they do not feed other cells in the same sweep.
void spread_ratios(RatioMap& map, float grow) {
    static constexpr int kDirections[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                              {1, 1},   {1, 0},  {1, -1}, {0, -1}};
    // Up to 32 / grow sweeps, with an early stop once a sweep fills nothing.
    const int sweeps = static_cast<int>(32 / grow);
    for (int sweep = 0; sweep < sweeps; sweep++) {
        bool filled = false;
        for (int r = 0; r < map.high; r++)
            for (int c = 0; c < map.wide; c++) {
                if (map.at(r, c) != 0) continue;
                float sum = 0;
                int count = 0;
                for (const auto& d : kDirections) {
                    int y = r + d[0], x = c + d[1];
                    if (y < 0 || x < 0 || y >= map.high || x >= map.wide || map.at(y, x) <= 0)
                        continue;
                    int w = d[0] && d[1] ? 1 : 2;
                    sum += map.at(y, x) * w;
                    count += w;
                }
                if (count > 3) {
                    map.at(r, c) = -(sum + grow) / (count + grow);
                    filled = true;
                }
            }
        for (float& cell : map.cells()) cell = std::fabs(cell);
        if (!filled) break;
    }
}

// Only sites where channel c is at least twice hsat are rebuilt. Channel c is raised to kc times
// the block ratio when that is larger, so kc 30000 with ratio 1.5 gives 45000, and it is never
// lowered.
void rebuild_channel(DecodeState& state, RatioMap& map, int c, int kc, const int hsat[4],
                     int size) {
    for (int mr = 0; mr < map.high; mr++)
        for (int mc = 0; mc < map.wide; mc++) {
            const float ratio = map.at(mr, mc);
            for (int r = mr * size; r < (mr + 1) * size; r++)
                for (int col = mc * size; col < (mc + 1) * size; col++) {
                    Pixel& pixel =
                        state.image_buffer[static_cast<size_t>(r) * state.image_width + col];
                    if (pixel[c] / hsat[c] <= 1) continue;
                    double value = pixel[kc] * static_cast<double>(ratio);
                    if (pixel[c] < static_cast<int64_t>(std::min(value, 1e9)))
                        pixel[c] = clip_to_u16(value);
                }
        }
}

}  // namespace

// The reference channel kc is the one with the largest preset multiplier. Each other channel in
// turn reuses the single map: it is measured, spread, its unfilled cells are set to 1, and the
// channel is rebuilt.
void recover_highlights(DecodeState& state) {
    if (state.report_progress) err_printf("Rebuilding highlights...\n");
    // Higher highlight modes spread more gently and for longer: mode 2 gives grow 4 and 8 sweeps,
    // and mode 3 gives grow 2 and 16 sweeps.
    const float grow = std::pow(2.0f, static_cast<float>(4 - state.highlight_mode));
    const int n = std::min(state.color_count, 4);
    int hsat[4] = {1, 1, 1, 1}, kc = 0;
    for (int c = 0; c < n; c++) {
        // A multiplier too small for a saturation level of its own gets the smallest usable one.
        hsat[c] = std::max(1, static_cast<int>(std::clamp(
                                  kSaturationScale * state.preset_multipliers[c], 0.0f, 1e9f)));
        if (state.preset_multipliers[kc] < state.preset_multipliers[c]) kc = c;
    }
    // Blocks are 4 sites on a side, or 2 when shrunk once. The map sizes truncate, so trailing
    // rows and columns that do not fill a whole block are never touched.
    const int size = 4 >> state.shrink;
    RatioMap map{state.image_height / size, state.image_width / size, nullptr};
    map.storage = allocate_zeroed<float>(state, static_cast<size_t>(map.high) * map.wide,
                                         "recover_highlights()");
    for (int c = 0; c < n; c++) {
        if (c == kc) continue;
        measure_ratios(state, map, c, kc, hsat, size);
        spread_ratios(map, grow);
        for (float& cell : map.cells())
            if (cell == 0) cell = 1;
        rebuild_channel(state, map, c, kc, hsat, size);
    }
}

}  // namespace pelraw
