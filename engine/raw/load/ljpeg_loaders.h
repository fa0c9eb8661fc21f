// Loaders of raw data in lossless-JPEG streams and the Canon compressed blocks.
#pragma once

namespace pelraw {

struct DecodeState;

void ljpeg_load_raw(DecodeState& state);
void canon_compressed_load_raw(DecodeState& state);
void dng_tiled_ljpeg_load_raw(DecodeState& state);
// Four-component streams: two luma samples and one chroma pair per two sites, to RGB.
void small_raw_ycc_load_raw(DecodeState& state);
// Raw data stored as an ordinary JPEG whose bytes are swapped in pairs (lossy_jpeg.cpp).
void lossy_jpeg_load_raw(DecodeState& state);
// 1 when the file carries the two low bits of every sample ahead of the compressed data.
int canon_low_bits_present(DecodeState& state);

}  // namespace pelraw
