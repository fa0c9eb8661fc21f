// Camera identification: classifies the open input and fills the identification fields.
#pragma once

namespace pelraw {

void identify_camera();

}  // namespace pelraw
