// Loaders of camera makers' own compressed formats.
#pragma once

#include <cstdint>

#include "engine/raw/io/buffered_reader.h"

namespace pelraw {

// nikon.cpp
void nikon_compressed_load_raw();
void fixed_table_load_raw();

// panasonic.cpp
// One 16-byte block and the bit position in it; each decoding job keeps its own.
struct PanasonicBlock {
    uint8_t bytes[17] = {};
    int position = 0;
};
// The next n bits of the block stream; a new block is read when the last one is used up.
unsigned panasonic_block_bits(PanasonicBlock& block, int n);
void panasonic_block_load_raw();

// olympus.cpp
void adaptive_12bit_load_raw();

// sony.cpp
void sony_load_raw();
void sony_column_load_raw();
void sony_arw2_load_raw();

// kodak.cpp
void kodak_262_load_raw();
// Decodes a block of `count` values (rounded up to a multiple of 4; out holds 8 more) from
// `reader` into `out`; 1 when the block was stored raw, so its values are samples, not
// differences.
int kodak_block_decode(BufferedReader& reader, int* out, int count);
void kodak_block_mosaic_load_raw();
void kodak_block_rgb_load_raw();
void kodak_block_ycc_load_raw();

// radc.cpp
void radc_band_load_raw();

}  // namespace pelraw
