/*
 * AHD demosaicing done in overlapping 256 x 256 tiles after fill_border fills a five-site frame.
 * Per tile, green is interpolated horizontally and vertically into two candidate RGB planes. Red
 * and blue are then filled from colour differences, and each site is converted to CIELab scaled by
 * 64. Homogeneity maps count how many neighbours stay close in each direction, and each output
 * pixel takes the candidate whose 3 x 3 homogeneity sum is larger, or the mean of both on a tie.
 * The Lab tables are shared read-only, and each thread slot reuses one tile block.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "engine/raw/io/input.h"
#include "engine/raw/colour/color_matrix.h"
#include "engine/raw/process/demosaic.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

using demosaic_detail::clip16;
using demosaic_detail::pattern_colour;
using demosaic_detail::ulim;

constexpr int kTile = 256;
// A tile at top 2 writes rows 5..254 and the next, at 252, writes rows 255..504: written areas
// meet without overlapping.
constexpr int kTileStep = kTile - 6;  // neighbouring tiles overlap by six sites
constexpr int kTilePixels = kTile * kTile;

// One tile's working set: both directions' RGB and CIELab forms and homogeneity maps,
// 26 x 256 x 256 bytes, one per worker thread whatever the picture size.
struct TileBlock {
    uint16_t rgb[2][kTilePixels][3];
    int16_t lab[2][kTilePixels][3];
    uint8_t homogeneity[2][kTilePixels];
};
static_assert(sizeof(TileBlock) == 1703936);

// cbrt is indexed by a clipped 16-bit XYZ value. xyz_cam maps camera colours to white-relative
// XYZ.
struct LabTables {
    float cbrt[0x10000];
    float xyz_cam[3][4];
};

// cbrt is CIELab's f(t), with the linear part below 0.008856. Each xyz_cam row is XYZ-from-RGB
// times camera_to_rgb, divided by that row's D65 white component, so white lands near 1.
void make_lab_tables(DecodeState& state, LabTables& t) {
    for (int i = 0; i < 0x10000; i++) {
        double r = i / 65535.0;
        t.cbrt[i] =
            static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
    }
    const double white[3] = {0.950456, 1, 1.088754};  // D65
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < state.color_count && j < 4; j++) {
            t.xyz_cam[i][j] = 0;
            for (int k = 0; k < 3; k++)
                t.xyz_cam[i][j] +=
                    static_cast<float>(xyz_from_rgb[i][k] * state.camera_to_rgb[k][j] / white[i]);
        }
}

int colour_at(DecodeState& state, int row, int col) {
    return pattern_colour(state.cfa_pattern, row, col);
}

struct Tile {
    int top, left;
};

// Green at the red and blue sites, interpolated horizontally into tile 0, vertically into 1.
void tile_greens(DecodeState& state, const Tile& t, TileBlock& b) {
    const int width = state.image_width;
    const int row_end = std::min(t.top + kTile, state.image_height - 2);
    const int col_end = std::min(t.left + kTile, width - 2);
    for (int row = t.top; row < row_end; row++)
        for (int col = t.left + (colour_at(state, row, t.left) & 1); col < col_end; col += 2) {
            const int c = colour_at(state, row, col);
            const uint16_t(*pix)[4] =
                state.image_buffer.get() + static_cast<size_t>(row) * width + col;
            const int at = (row - t.top) * kTile + (col - t.left);
            for (int d = 0; d < 2; d++) {
                const int s = d ? width : 1;
                int val =
                    ((pix[-s][1] + pix[0][c] + pix[s][1]) * 2 - pix[-2 * s][c] - pix[2 * s][c]) >>
                    2;
                b.rgb[d][at][1] = static_cast<uint16_t>(ulim(val, pix[-s][1], pix[s][1]));
            }
        }
}

// xyz starts at 0.5 so that truncation rounds. Values are clipped into the table's range, and
// lightness runs up to 6400 after the scale of 64.
void to_lab(DecodeState& state, const LabTables& lt, const uint16_t rgb[3], int16_t lab[3]) {
    float xyz[3] = {0.5f, 0.5f, 0.5f};
    for (int c = 0; c < state.color_count && c < 3; c++)
        for (int i = 0; i < 3; i++) xyz[i] += lt.xyz_cam[i][c] * rgb[c];
    for (float& v : xyz) v = lt.cbrt[clip16(static_cast<int>(v))];
    lab[0] = static_cast<int16_t>(static_cast<int>(64 * (116 * xyz[1] - 16)));
    lab[1] = static_cast<int16_t>(static_cast<int>(64 * 500 * (xyz[0] - xyz[1])));
    lab[2] = static_cast<int16_t>(static_cast<int>(64 * 200 * (xyz[1] - xyz[2])));
}

// Red and blue from the colour differences to the tile's green, then CIELab.
void tile_red_blue_lab(DecodeState& state, const Tile& t, int d, const LabTables& lt,
                       TileBlock& b) {
    const int width = state.image_width;
    const int row_end = std::min(t.top + kTile - 1, state.image_height - 3);
    const int col_end = std::min(t.left + kTile - 1, width - 3);
    for (int row = t.top + 1; row < row_end; row++)
        for (int col = t.left + 1; col < col_end; col++) {
            const uint16_t(*pix)[4] =
                state.image_buffer.get() + static_cast<size_t>(row) * width + col;
            const int at = (row - t.top) * kTile + (col - t.left);
            uint16_t(*rix)[3] = b.rgb[d] + at;
            int c = 2 - colour_at(state, row, col), val;
            if (c == 1) {
                c = colour_at(state, row + 1, col);
                val = pix[0][1] + ((pix[-1][2 - c] + pix[1][2 - c] - rix[-1][1] - rix[1][1]) >> 1);
                rix[0][2 - c] = static_cast<uint16_t>(clip16(val));
                val = pix[0][1] +
                      ((pix[-width][c] + pix[width][c] - rix[-kTile][1] - rix[kTile][1]) >> 1);
            } else {
                val = rix[0][1] + ((pix[-width - 1][c] + pix[-width + 1][c] + pix[width - 1][c] +
                                    pix[width + 1][c] - rix[-kTile - 1][1] - rix[-kTile + 1][1] -
                                    rix[kTile - 1][1] - rix[kTile + 1][1] + 1) >>
                                   2);
            }
            rix[0][c] = static_cast<uint16_t>(clip16(val));
            const int own = colour_at(state, row, col);
            // The site's own mosaic value overwrites any estimate, which also puts green into the
            // tile at green sites.
            rix[0][own] = pix[0][own];
            to_lab(state, lt, rix[0], b.lab[d][at]);
        }
}

// Counts, per direction, the neighbours whose lightness and colour stay within the
// smaller of the two directions' spreads.
void tile_homogeneity(DecodeState& state, const Tile& t, TileBlock& b) {
    const int neighbours[4] = {-1, 1, -kTile, kTile};
    std::fill(&b.homogeneity[0][0], &b.homogeneity[0][0] + 2 * kTilePixels, uint8_t{0});
    const int row_end = std::min(t.top + kTile - 2, state.image_height - 4);
    const int col_end = std::min(t.left + kTile - 2, state.image_width - 4);
    for (int row = t.top + 2; row < row_end; row++)
        for (int col = t.left + 2; col < col_end; col++) {
            const int at = (row - t.top) * kTile + (col - t.left);
            unsigned ldiff[2][4], abdiff[2][4];
            for (int d = 0; d < 2; d++) {
                const int16_t* l = b.lab[d][at];
                for (int i = 0; i < 4; i++) {
                    const int16_t* n = b.lab[d][at + neighbours[i]];
                    ldiff[d][i] = static_cast<unsigned>(std::abs(l[0] - n[0]));
                    unsigned da = static_cast<unsigned>(l[1] - n[1]);
                    unsigned db = static_cast<unsigned>(l[2] - n[2]);
                    abdiff[d][i] = da * da + db * db;
                }
            }
            unsigned leps =
                std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
            unsigned abeps = std::min(std::max(abdiff[0][0], abdiff[0][1]),
                                      std::max(abdiff[1][2], abdiff[1][3]));
            for (int d = 0; d < 2; d++) {
                int count = 0;  // no branches: which neighbours pass is unpredictable
                for (int i = 0; i < 4; i++)
                    count += (ldiff[d][i] <= leps) & (abdiff[d][i] <= abeps);
                b.homogeneity[d][at] = static_cast<uint8_t>(count);
            }
        }
}

// Each pixel takes the direction that is more homogeneous around it, or the mean of both.
void tile_output(DecodeState& state, const Tile& t, const TileBlock& b) {
    const int width = state.image_width;
    const int row_end = std::min(t.top + kTile - 3, state.image_height - 5);
    const int col_end = std::min(t.left + kTile - 3, width - 5);
    for (int row = t.top + 3; row < row_end; row++)
        for (int col = t.left + 3; col < col_end; col++) {
            const int at = (row - t.top) * kTile + (col - t.left);
            int hm[2] = {};
            for (int d = 0; d < 2; d++)
                for (int y = -1; y <= 1; y++)
                    for (int x = -1; x <= 1; x++) hm[d] += b.homogeneity[d][at + y * kTile + x];
            uint16_t* pix = state.image_buffer[static_cast<size_t>(row) * width + col];
            // Both tiles hold the site's own value; leaving it unwritten keeps it readable
            // by neighbouring tiles on other threads.
            const int own = colour_at(state, row, col);
            for (int c = 0; c < 3; c++) {
                if (c == own) continue;
                pix[c] = hm[0] != hm[1]
                             ? b.rgb[hm[1] > hm[0]][at][c]
                             : static_cast<uint16_t>((b.rgb[0][at][c] + b.rgb[1][at][c]) >> 1);
            }
        }
}

// The order is required: red and blue read the tile greens, homogeneity reads both directions'
// Lab, and the output reads homogeneity.
void process_tile(DecodeState& state, const Tile& t, const LabTables& lt, TileBlock& b) {
    tile_greens(state, t, b);
    for (int d = 0; d < 2; d++) tile_red_blue_lab(state, t, d, lt, b);
    tile_homogeneity(state, t, b);
    tile_output(state, t, b);
}

// For height 600, tops are 2, 252 and 502. The last tile stops at height - 5, giving rows up to
// 594.
std::vector<Tile> picture_tiles(DecodeState& state) {
    std::vector<Tile> tiles;
    for (int top = 2; top < state.image_height - 5; top += kTileStep)
        for (int left = 2; left < state.image_width - 5; left += kTileStep)
            tiles.push_back({top, left});
    return tiles;
}

void ahd_tiles(DecodeState& state) {
    // The tables take about 256 KB, so they are allocated rather than put on the stack.
    const auto tables = std::make_unique<LabTables>();
    make_lab_tables(state, *tables);
    const std::vector<Tile> tiles = picture_tiles(state);
    // Tiles read only the mosaic's own-colour values and write disjoint pixels when the
    // layout is Bayer; otherwise they run in order on one block, as in one thread.
    const bool split = demosaic_detail::bayer_layout(state.cfa_pattern);
    std::vector<std::unique_ptr<TileBlock>> blocks(split ? engine_thread_count() : 1);
    // Each slot gets its own lazily allocated block, so concurrent ranges never share tile working
    // memory.
    auto run = [&](int slot, int first, int last) {
        // Zeroed so that a layout reading a site no step filled still gives one answer.
        if (!blocks[slot]) blocks[slot].reset(new TileBlock());
        for (int i = first; i < last; i++) process_tile(state, tiles[i], *tables, *blocks[slot]);
    };
    if (split)
        parallel_for_slots(0, static_cast<int>(tiles.size()), 1, run);
    else
        run(0, 0, static_cast<int>(tiles.size()));
}

}  // namespace

void ahd_interpolate(DecodeState& state) {
    if (state.report_progress) err_printf("AHD interpolation...\n");
    // Tile output starts at row and column 5 and stops before size - 5, so a border of 5 covers
    // every site the tiles leave. A bad_alloc from the tables, the tile list or any block goes to
    // fail_out_of_memory.
    fill_border(state, 5);
    try {
        ahd_tiles(state);
    } catch (const std::bad_alloc&) {
        fail_out_of_memory(state, nullptr, "ahd_interpolate()");
    }
}

}  // namespace pelraw
