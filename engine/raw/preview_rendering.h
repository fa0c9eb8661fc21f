// The camera's own colour rendering of a raw file, fitted from the JPEG preview it stored.
#pragma once

namespace pelraw {

struct DecodeState;

// After demosaicing, for a decode whose colours are rendered (-G, -X decode) into sRGB: fits
// the camera's matrix and tone curve from the preview and sets them (camera_to_rgb, the
// fitted tone curve), and the white too when the decode had to guess it. False, with nothing
// changed, when the file has no preview that decodes or the fit does not explain it; with -v the
// reason is said.
bool render_from_preview(DecodeState& state);

}  // namespace pelraw
