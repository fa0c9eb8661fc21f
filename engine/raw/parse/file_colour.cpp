// Colour data kept for the rendering: the DNG colour tags whole (both calibrations, their
// illuminants, the forward matrices and the shot's white) and the makers' matrices. The
// default decode's own reading (tiff.cpp, makernotes.cpp) stays as it is.
#include <cmath>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/tiff_internal.h"

namespace pelraw {

namespace {

// Larger magnitudes are no colour data (a crafted or corrupt entry); the part is dropped.
constexpr double kLargestValue = 1e6;

enum class Part { matrix, forward, calibration, balance, neutral, white_xy, illuminant };

struct DngColourTag {
    unsigned tag;
    Part part;
    int index;  // which calibration illuminant: 0 or 1
};

constexpr DngColourTag kDngColourTags[] = {
    {50721, Part::matrix, 0},      {50722, Part::matrix, 1},     {50723, Part::calibration, 0},
    {50724, Part::calibration, 1}, {50727, Part::balance, 0},    {50728, Part::neutral, 0},
    {50729, Part::white_xy, 0},    {50778, Part::illuminant, 0}, {50779, Part::illuminant, 1},
    {50964, Part::forward, 0},     {50965, Part::forward, 1},
};

// Reads exactly `count` finite values of reasonable size into `out`; false (out untouched in
// part) when the entry holds another count or a value that cannot be colour data.
bool read_values(DecodeState& state, const EntryHeader& e, unsigned count, double* out) {
    if (e.count != count) return false;
    for (unsigned i = 0; i < count; i++) {
        out[i] = read_tiff_real(state, e.type);
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > kLargestValue) return false;
    }
    return true;
}

// The first colour matrix fixes how many camera colours the rest must have.
int colours_for(DecodeState& state, Part part) {
    DngColour& dng = state.dng_colour;
    if (part == Part::matrix && dng.colours == 0 && state.color_count >= 3 &&
        state.color_count <= 4)
        return state.color_count;
    return dng.colours;
}

void keep_part(DecodeState& state, const DngColourTag& row, const EntryHeader& e) {
    DngColour& dng = state.dng_colour;
    const int n = colours_for(state, row.part);
    const unsigned un = static_cast<unsigned>(n);
    double values[16];
    switch (row.part) {
        case Part::matrix:
            if (!n || !read_values(state, e, un * 3, values)) return;
            for (int i = 0; i < n * 3; i++) dng.color_matrix[row.index][i / 3][i % 3] = values[i];
            dng.colours = n;
            dng.has_matrix[row.index] = true;
            return;
        case Part::forward:
            if (!n || !read_values(state, e, 3 * un, values)) return;
            for (int i = 0; i < 3 * n; i++) dng.forward_matrix[row.index][i / n][i % n] = values[i];
            dng.has_forward[row.index] = true;
            return;
        case Part::calibration:
            if (!n || !read_values(state, e, un * un, values)) return;
            for (int i = 0; i < n * n; i++) dng.calibration[row.index][i / n][i % n] = values[i];
            dng.has_calibration[row.index] = true;
            return;
        case Part::balance:
            if (!n || !read_values(state, e, un, dng.analog_balance)) return;
            dng.has_balance = true;
            return;
        case Part::neutral:
            if (!n || !read_values(state, e, un, dng.neutral)) return;
            dng.has_neutral = true;
            return;
        case Part::white_xy:
            if (!read_values(state, e, 2, dng.white_xy)) return;
            dng.has_white_xy = true;
            return;
        case Part::illuminant:
            if (e.count == 1 && e.type == 3) dng.illuminant[row.index] = read_u16(state);
            return;
    }
}

// A whole number of a maker's matrix: 16-bit ones are signed whatever type they are stored as.
bool read_whole(DecodeState& state, unsigned type, double& value) {
    switch (type) {
        case 3:
        case 8: value = static_cast<int16_t>(read_u16(state)); return true;
        case 4:
        case 9: value = static_cast<int32_t>(read_u32(state)); return true;
        default: return false;
    }
}

}  // namespace

void keep_note_colour_matrix(DecodeState& state, const EntryHeader& e) {
    if (e.count != 9) return;
    const int64_t at = tell_input(state);
    double values[9];
    bool whole = true;
    for (double& v : values) whole = whole && read_whole(state, e.type, v);
    seek_input(state, at);
    if (!whole) return;
    for (int i = 0; i < 9; i++) state.note_colour_matrix[i / 3][i % 3] = values[i];
    state.has_note_colour_matrix = true;
}

void keep_dng_colour_tag(DecodeState& state, const EntryHeader& e) {
    for (const DngColourTag& row : kDngColourTags) {
        if (row.tag != e.tag) continue;
        const int64_t at = tell_input(state);
        keep_part(state, row, e);
        seek_input(state, at);
        return;
    }
}

}  // namespace pelraw
