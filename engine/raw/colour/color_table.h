// The colour-matrix table: camera-from-XYZ matrices and black levels by camera name.
#pragma once

#include <cstdint>

namespace pelraw {

struct DecodeState;

struct ColorTableRow {
    const char* prefix;        // compared with the start of "<make> <model>"
    int16_t black;             // 0 = leave black_level alone
    bool has_matrix;           // false: only the black level is known
    int16_t coefficients[12];  // camera-from-XYZ x 10000, one row of 3 per camera colour
};

// The first row whose prefix starts "<make> <model>", or null.
const ColorTableRow* find_color_row(const char* make, const char* model);

// The black level and matrix of the camera's row, when the table has one.
void apply_color_table(DecodeState& state, const char* make, const char* model);

}  // namespace pelraw
