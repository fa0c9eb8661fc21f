// The corrections a Phase One file carries in its maker data: defective sites and columns,
// flat-field gain grids, the gain grids by level and row, and two response curves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/raw/load/early_loaders.h"
#include "engine/raw/io/input.h"
#include "engine/report/messages.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"

namespace pelraw {

namespace {

// Applies the corrections held in a Phase One maker-data directory to the mosaic already loaded.
// phase_one_correct walks the directory's 12-byte entries (tag, length, offset), seeks to each
// entry's data, dispatches by tag and returns to the next entry afterwards. Defect repair,
// flat-field grids and response curves take effect in the order their entries appear. Of the
// level-gain tables, only the one whose stored level is nearest tag_21a is remembered, and it is
// applied last. Every step reads and writes sites through mosaic_sample.
enum Tag : uint32_t {
    kDefects = 0x400,
    kFlatFieldFloat = 0x401,
    kFlatFieldFour = 0x40B,
    kFlatFieldTwo = 0x410,
    kFlatFieldTwoMore = 0x416,
    kLevelGains = 0x412,
    kSplitCurve = 0x419,
    kCurve = 0x41A,
};
// Defect record types: one bad site, or a whole bad column.
constexpr int kDefectSite = 129, kDefectColumn = 131;
// A directory entry is three 32-bit words; a defect record is four 16-bit words.
constexpr int64_t kEntryBytes = 12, kDefectBytes = 8;
constexpr int kLevelGainKeyAt = 36;  // where a level-gain table keeps the level it was made for

// (row, col) offsets: diagonal, then two away along the axes, then two away diagonally.
constexpr int kNeighbour[12][2] = {{-1, -1}, {-1, 1}, {1, -1},  {1, 1},  {-2, 0}, {0, -2},
                                   {0, 2},   {2, 0},  {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};

// The unsigned casts make negative rows and columns fail the bound test as well.
bool in_image(DecodeState& state, int row, int col) {
    return static_cast<unsigned>(row) < state.image_height &&
           static_cast<unsigned>(col) < state.image_width;
}

// Caps counts and sizes read from the file by what the file can still supply; never negative.
int64_t bytes_left(DecodeState& state) {
    return std::max<int64_t>(state.input.size - tell_input(state), 0);
}

// Neighbours outside the image read as 0 rather than being skipped.
int neighbour(DecodeState& state, int row, int col, int n) {
    const int r = row + kNeighbour[n][0], c = col + kNeighbour[n][1];
    return in_image(state, r, c) ? mosaic_sample(state, r, c) : 0;
}

void fix_defect_site(DecodeState& state, int row, int col) {
    // Colour 1 sites use entries 0-7 (diagonals and the axis sites two away); the others use
    // entries 4-11, the sites two away.
    const int first = pattern_colour_at(state, row, col) == 1 ? 0 : 4;
    int sum = 0;
    for (int n = first; n < first + 8; n++) sum += neighbour(state, row, col, n);
    // The eight are always divided by 8 with rounding, even when some lay outside the image and
    // counted as 0.
    mosaic_sample(state, row, col) = static_cast<uint16_t>((sum + 4) >> 3);
}

// Green sites drop the diagonal neighbour that stands out most; the others weigh the sites
// two columns away most.
void fix_defect_column(DecodeState& state, int col) {
    // Every neighbour lies in another column, so repairing one row never feeds into the repair of
    // the next.
    for (int row = 0; row < state.image_height; row++) {
        double value;
        if (pattern_colour_at(state, row, col) != 1) {
            int far = 0;
            for (int n = 8; n < 12; n++) far += neighbour(state, row, col, n);
            // The weights 4 × 0.0732233 + 2 × 0.3535534 sum to 1, so a flat area keeps its level.
            value = 0.0732233 * far + 0.5 +
                    0.3535534 * (neighbour(state, row, col, 5) + neighbour(state, row, col, 6));
        } else {
            int near[4], sum = 0;
            for (int n = 0; n < 4; n++) sum += near[n] = neighbour(state, row, col, n);
            int drop = 0;
            // |4·near − sum| is four times a site's distance from the mean of the four; ties keep
            // the earlier index, e.g. 100, 100, 100, 180 drops 180 and averages to 300/3.
            for (int n = 1; n < 4; n++)
                if (std::abs(4 * near[n] - sum) > std::abs(4 * near[drop] - sum)) drop = n;
            value = (sum - near[drop]) / 3.0 + 0.5;
        }
        mosaic_sample(state, row, col) = clip_to_u16(value);
    }
}

void correct_defects(DecodeState& state, uint32_t length) {
    // Record count is capped by the bytes left in the file; each record's fourth word is skipped.
    const int64_t records = std::min<int64_t>(length, bytes_left(state)) / kDefectBytes;
    for (int64_t i = 0; i < records; i++) {
        const int col = static_cast<int>(read_u16(state)) - state.left_margin;
        const int row = static_cast<int>(read_u16(state)) - state.top_margin;
        const unsigned type = read_u16(state);
        read_u16(state);
        // The column test rejects both types outside the image; a site must also have its row
        // inside.
        if (static_cast<unsigned>(col) >= state.image_width) continue;
        if (type == kDefectSite && in_image(state, row, col)) fix_defect_site(state, row, col);
        if (type == kDefectColumn) fix_defect_column(state, col);
    }
}

template <class Map>
void apply_curve(DecodeState& state, int first_column, Map map) {
    auto table = allocate_zeroed<uint16_t>(state, 0x10000, "phase_one_correct()");
    // Evaluating the map once per possible 16-bit value turns the per-site work into a single
    // lookup.
    for (int v = 0; v < 0x10000; v++) table[v] = clip_to_u16(map(static_cast<double>(v)));
    for (int row = 0; row < state.image_height; row++)
        for (int col = std::max(first_column, 0); col < state.image_width; col++) {
            uint16_t& site = mosaic_sample(state, row, col);
            site = table[site];
        }
}

void apply_split_curve(DecodeState& state) {
    read_u32(state);
    double p[8];
    for (double& value : p) value = read_tiff_real(state, 11);
    // The linear coefficient is shifted by tag_210's distance from p[7], scaled by p[6], and gains
    // 1 so the curve keeps the identity as its base.
    p[3] += (state.phase_one.tag_210 - p[7]) * p[6] + 1;
    apply_curve(state, state.phase_one.split_column,
                [&](double v) { return p[1] + p[3] * v + p[5] * v * v; });
}

void apply_whole_curve(DecodeState& state) {
    double p[4];
    for (double& value : p) value = read_tiff_real(state, 11);
    // The cubic is added to v itself rather than replacing it.
    apply_curve(state, 0,
                [&](double v) { return v + p[0] + p[1] * v + p[2] * v * v + p[3] * v * v * v; });
}

// The gain for `half` in one grid row: interpolated between the breakpoints around it.
double level_gain(const float* gain, const uint16_t* point, int count, int half) {
    // j stops at the first breakpoint above half, or at count.
    int j = 0;
    while (j < count && point[j] <= half) j++;
    double t = 0;
    if (j > 0 && j < count && point[j] != point[j - 1])
        t = static_cast<double>(point[j] - half) / (point[j] - point[j - 1]);
    if (j == count) j = count - 1;
    // With breakpoints 100 and 200 holding gains 1.0 and 2.0, half 150 gives j 1, t 0.5 and gain
    // 1.5; values below the first breakpoint take gain[0], values past the last take the last
    // gain.
    return t ? (1 - t) * gain[j] + t * gain[j - 1] : gain[j];
}

void apply_level_gains(DecodeState& state, int64_t at) {
    seek_input(state, at);
    unsigned h[9];
    // Each header word is kept to 15 bits, so the cell products below stay in range.
    for (unsigned& value : h) value = read_u32(state) & 0x7FFF;
    // Two grids are stored back to back, h[1]×h[3] cells then h[2]×h[4]; all are read, but only
    // the first is walked below.
    const size_t first = static_cast<size_t>(h[1]) * h[3], cells = first + size_t{h[2]} * h[4];
    // Grids longer than the rest of the file are a crafted size: nothing to apply.
    if (static_cast<int64_t>(cells * 6 + 2) > bytes_left(state)) {
        report_data_error(state);
        return;
    }
    auto gain = allocate_zeroed<float>(state, cells, "phase_one_correct()");
    auto point = allocate_zeroed<uint16_t>(state, cells, "phase_one_correct()");
    read_u16(state);
    for (size_t i = 0; i < cells; i++) gain[i] = static_cast<float>(read_tiff_real(state, 11));
    for (size_t i = 0; i < cells; i++) point[i] = static_cast<uint16_t>(read_u16(state));
    const int count = static_cast<int>(h[1]), rows = static_cast<int>(h[3]);
    if (!count || !rows || !state.raw_width) return;
    for (int row = 0; row < state.image_height; row++)
        for (int col = 0; col < state.image_width; col++) {
            // The column scaled by h[4]/raw_width picks two adjacent grid rows and a blend
            // fraction; e.g. raw_width 8000, h[4] 8, col 1500 gives x 1.5, so rows 1 and 2 weigh
            // equally.
            double x = static_cast<double>(col) * h[4] / state.raw_width;
            const int i = static_cast<int>(x);
            x -= i;
            uint16_t& site = mosaic_sample(state, row, col);
            const int half = site / 2;
            double m[2];
            for (int k = 0; k < 2; k++) {
                // The upper grid row is clamped to the last one.
                const size_t grid_row = static_cast<size_t>(std::min(i + k, rows - 1)) * count;
                m[k] = level_gain(&gain[grid_row], &point[grid_row], count, half);
            }
            // The blended gain is multiplied by the sensor row (top_margin + row) and added to
            // half the value, and the sum is doubled back to full scale.
            site = clip_to_u16(2 * (((1 - x) * m[0] + x * m[1]) * (state.top_margin + row) + half));
        }
}

}  // namespace

// Multiplies sites by a bilinearly interpolated gain grid: head[0] and head[1] place it in sensor
// coordinates, head[2] and head[3] give its extent, and head[4] and head[5] give the cell width
// and height. Values are 4-byte floats or 16-bit fixed point with 32768 as 1.0, with nc/2 per grid
// point.
void phase_one_flat_field(DecodeState& state, int is_float, int nc) {
    uint16_t head[8];
    read_u16_array(state, head, 8);
    const char* where = "phase_one_flat_field()";
    if (!head[2] || !head[3] || !head[4] || !head[5]) return;  // no grid to walk
    // e.g. an extent of 8000 in cells of 250 gives 32 grid columns.
    const int wide = head[2] / head[4], grid_rows = head[3] / head[5];
    const int64_t value_bytes = is_float ? 4 : 2;
    // Grids larger than the rest of the file are rejected before anything is allocated.
    if (int64_t{grid_rows} * wide * (nc / 2) * value_bytes > bytes_left(state)) {
        report_data_error(state);
        return;
    }
    auto plane = allocate_zeroed<float>(state, static_cast<size_t>(nc) * wide, where);
    float mult[4];
    // Plane row c holds the current gain of each grid column; row c+1 holds its per-image-row step
    // toward the next grid row.
    auto row_of = [&](int c) { return &plane[static_cast<size_t>(c) * wide]; };
    for (int y = 0; y < grid_rows; y++) {
        for (int x = 0; x < wide; x++)
            for (int c = 0; c < nc; c += 2) {
                const float value = is_float ? static_cast<float>(read_tiff_real(state, 11))
                                             : read_u16(state) / 32768.0f;
                // The first grid row only seeds the gains; each later one becomes a step spread
                // over head[5] image rows.
                if (y == 0)
                    row_of(c)[x] = value;
                else
                    row_of(c + 1)[x] = (value - row_of(c)[x]) / head[5];
            }
        if (y == 0) continue;
        // Grid row y covers the head[5] image rows ending at band_end; e.g. head[1] 0, no top
        // margin and head[5] 16 make y 1 cover rows 0-15.
        const unsigned band_end = head[1] - state.top_margin + y * head[5];
        for (unsigned row = band_end - head[5]; row < state.image_height && row < band_end; row++) {
            for (int x = 1; x < wide; x++) {
                for (int c = 0; c < nc; c += 2) {
                    // Within a cell, each gain starts at the left grid column and moves linearly
                    // to the right one over head[4] columns.
                    mult[c] = row_of(c)[x - 1];
                    mult[c + 1] = (row_of(c)[x] - mult[c]) / head[4];
                }
                const unsigned col_end = head[0] - state.left_margin + x * head[4];
                for (unsigned col = col_end - head[4]; col < state.image_width && col < col_end;
                     col++) {
                    // With four values per point, colours 0 and 2 each use their own gain and odd
                    // colours stay as they are; with two, every site uses mult[0].
                    const int c = nc > 2 ? pattern_colour_at(state, row, col) : 0;
                    if (!(c & 1)) {
                        uint16_t& site = mosaic_sample(state, row, col);
                        site = clip_to_u16(site * static_cast<double>(mult[c]) + 0.5);
                    }
                    for (int k = 0; k < nc; k += 2) mult[k] += mult[k + 1];
                }
            }
            // After each image row, the gains advance one step toward the next grid row.
            for (int x = 0; x < wide; x++)
                for (int c = 0; c < nc; c += 2) row_of(c)[x] += row_of(c + 1)[x];
        }
    }
}

void phase_one_correct(DecodeState& state) {
    // Nothing is done for half-size output or when the file has no maker data.
    if (state.half_size_output || !state.meta_length) return;
    if (state.report_progress) err_printf("Phase One correction...\n");
    const int64_t base = state.meta_offset;
    seek_input(state, base);
    // The first word of the maker data sets the byte order for all later reads.
    state.input.order = static_cast<uint16_t>(read_u16(state));
    seek_input(state, base + 6);
    seek_input(state, base + read_u32(state));
    // The entry count is capped by how many 12-byte entries the rest of the file can hold.
    const int64_t entries = std::min<int64_t>(read_u32(state), bytes_left(state) / kEntryBytes);
    read_u32(state);
    int64_t level_gains = -1;
    int64_t closest = INT64_MAX;
    for (int64_t e = 0; e < entries; e++) {
        const uint32_t tag = read_u32(state), length = read_u32(state), data = read_u32(state);
        // Handlers move the read position, so the next entry's position is saved here and restored
        // after the switch.
        const int64_t next = tell_input(state);
        seek_input(state, base + data);
        switch (tag) {
            case kDefects: correct_defects(state, length); break;
            case kFlatFieldFloat: phase_one_flat_field(state, 1, 2); break;
            case kFlatFieldFour: phase_one_flat_field(state, 0, 4); break;
            case kFlatFieldTwo:
            case kFlatFieldTwoMore: phase_one_flat_field(state, 0, 2); break;
            case kLevelGains: {
                skip_input(state, kLevelGainKeyAt);
                const int64_t distance =
                    std::abs(int64_t{read_u16(state)} - int64_t{state.phase_one.tag_21a});
                // Strict less-than keeps the first of equally close tables.
                if (distance < closest) closest = distance, level_gains = base + data;
                break;
            }
            case kSplitCurve: apply_split_curve(state); break;
            case kCurve: apply_whole_curve(state); break;
            default: break;
        }
        seek_input(state, next);
    }
    // Level gains come after every other correction, whatever their place in the directory.
    if (level_gains >= 0) apply_level_gains(state, level_gains);
}

}  // namespace pelraw
