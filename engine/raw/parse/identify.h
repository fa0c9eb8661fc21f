// Camera identification: classifies the open input and fills the identification fields.
#pragma once

namespace pelraw {

struct DecodeState;

void identify_camera(DecodeState& state);

}  // namespace pelraw
