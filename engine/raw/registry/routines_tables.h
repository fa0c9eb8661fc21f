// The registry's tables, one per family of routines; routines.cpp looks through all of them.
#pragma once

#include <span>

#include "engine/raw/state/routines.h"

namespace pelraw {

std::span<const LoaderRow> packed_loader_rows();  // unpacked and bit-packed samples
std::span<const LoaderRow> ljpeg_loader_rows();   // lossless-JPEG based
std::span<const LoaderRow> vendor_loader_rows();  // vendor-compressed
std::span<const LoaderRow> foveon_loader_rows();  // Foveon
std::span<const LoaderRow> early_loader_rows();   // Phase One, Hasselblad, early cameras
std::span<const WriterRow> image_writer_rows();   // decoded images and thumbnails

}  // namespace pelraw
