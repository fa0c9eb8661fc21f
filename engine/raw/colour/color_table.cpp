#include "engine/raw/colour/color_table.h"

#include <cstdio>
#include <cstring>

#include "engine/raw/colour/color_matrix.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Longer prefixes stand before shorter ones that would also match. Only matrices known
// for certain are listed: a camera without one keeps its camera colours, which is better
// than a guessed conversion. Rows with only a black level keep that level.
constexpr ColorTableRow kColorTable[] = {
    {"Apple QuickTake", 0, true, {17576, -3191, -3318, 5210, 6733, -1942, 9031, 1280, -124}},
    {"Canon EOS D2000", 0, true, {24542, -10860, -3401, -1490, 11370, -297, 2858, -605, 3225}},
    {"Canon PowerShot Pro70", 34, false, {}},
    {"FUJIFILM FinePix S2Pro", 128, false, {}},
    {"Kodak DCS315C", 8, false, {}},
    {"Kodak DCS330C", 8, false, {}},
    {"Kodak DCS520C", 180, false, {}},
    {"Kodak DCS560C", 188, false, {}},
    {"Kodak DCS620C", 180, false, {}},
    {"Kodak DCS620X", 185, false, {}},
    {"Kodak DCS660C", 214, false, {}},
    {"Micron 2010", 110, false, {}},
    {"SONY DSC-F828", 491, false, {}},
    {"SONY DSC-R1", 512, false, {}},
    {"SONY DSLR-A700", 254, true, {5775, -805, -359, -8574, 16295, 2391, -1943, 2341, 7249}},
};

}  // namespace

const ColorTableRow* find_color_row(const char* make, const char* model) {
    char name[2 * 64 + 2];
    std::snprintf(name, sizeof name, "%s %s", make, model);
    for (const ColorTableRow& row : kColorTable)
        if (!std::strncmp(name, row.prefix, std::strlen(row.prefix))) return &row;
    return nullptr;
}

void apply_color_table(DecodeState& state, const char* make, const char* model) {
    const ColorTableRow* row = find_color_row(make, model);
    if (!row) return;
    if (row->black) state.black_level = static_cast<uint32_t>(row->black);
    if (!row->has_matrix) return;
    double cam_xyz[4][3];
    for (int i = 0; i < 12; i++) cam_xyz[i / 3][i % 3] = row->coefficients[i] / 10000.0;
    derive_from_camera_xyz(state, cam_xyz);
}

}  // namespace pelraw
