// Camera-from-XYZ matrices turned into camera_to_rgb and daylight multipliers.
#pragma once

namespace pelraw {

extern const double xyz_from_rgb[3][3];

void pseudo_inverse(const double (*in)[3], double (*out)[3], int size);
void derive_from_camera_xyz(const double cam_xyz[4][3]);

}  // namespace pelraw
