// The EXIF block a picture made from a raw file carries: what the camera recorded, as a
// JPEG input's EXIF would say it.
#pragma once

#include <cstdint>
#include <vector>

namespace pelraw {

struct DecodeState;
namespace tiff {
class Directory;
}

// An APP1 payload ("Exif\0\0" and a little-endian TIFF structure) with make, model,
// description, artist, the capture time, exposure time, aperture, ISO speed, focal length
// and GPS position where the file has them, the EXIF orientation value given (1 for pixels
// already upright), colour space sRGB, the components of a JPEG coded as RGB or as YCbCr,
// and pixel-size tags for the writer of each output to fill in.
std::vector<uint8_t> photo_exif(const DecodeState& state, unsigned orientation, bool rgb_coded);

// The GPS tags the file has, in the type and count the EXIF standard gives them, behind the
// GPS version; nothing when the file has no position tag.
void add_gps_tags(tiff::Directory& gps, const DecodeState& state);

// The EXIF orientation value that shows a picture stored as the input's raw data upright.
unsigned exif_orientation(const DecodeState& state);

}  // namespace pelraw
