// The EXIF block of a TIFF input: its own tags that describe the photo, for a JPEG output.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace pelraw {

// An APP1 payload ("Exif\0\0" and a TIFF structure in the file's byte order) holding the
// description, camera, dates, resolution, EXIF directory and GPS directory of the current
// directory of `tiff`, with pixel-size tags of width x height (each output sets its own) and,
// where the file has an orientation, 1: the decoder turned the pixels. Strip, tile and other
// structure tags never travel. Empty when the file has none of these tags (an orientation or a
// resolution alone says nothing of the photo). Leaves libtiff on the first directory.
std::vector<uint8_t> exif_of_tiff_tags(TIFF* tiff, int width, int height);

}  // namespace pelraw
