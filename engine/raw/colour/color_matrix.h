// Camera-from-XYZ matrices turned into camera_to_rgb and daylight multipliers.
#pragma once

namespace pelraw {

struct DecodeState;

// Linear sRGB to CIE XYZ under D65.
extern const double xyz_from_rgb[3][3];

// out (size x 3) = in (size x 3, 1 <= size <= 4) times the inverse of its 3x3 normal matrix.
// Returns false, with out zeroed, when the normal matrix has a zero pivot (rank below 3,
// allowing for round-off).
bool pseudo_inverse(const double (*in)[3], double (*out)[3], int size);

// Sets camera_to_rgb and preset_multipliers from a color_count x 3 camera-from-XYZ matrix and
// clears keep_camera_colours. A matrix that cannot be inverted (a zero row or rank below 3)
// leaves all three as they were.
void derive_from_camera_xyz(DecodeState& state, const double cam_xyz[4][3]);

}  // namespace pelraw
