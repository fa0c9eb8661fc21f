// Loaders of raw data in lossless-JPEG streams and the Canon compressed blocks.
#pragma once

namespace pelraw {

void ljpeg_load_raw();
void canon_compressed_load_raw();
void dng_tiled_ljpeg_load_raw();
// 1 when the file carries the two low bits of every sample ahead of the compressed data.
int canon_low_bits_present();

}  // namespace pelraw
