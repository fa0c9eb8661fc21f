// Loaders of camera makers' own compressed formats.
#pragma once

#include <cstdint>

#include "engine/raw/io/buffered_reader.h"

namespace pelraw {

struct DecodeState;

// nikon.cpp
void nikon_compressed_load_raw(DecodeState& state);
void fixed_table_load_raw(DecodeState& state);

// panasonic.cpp
// One 16-byte block and the bit position in it; each decoding job keeps its own.
struct PanasonicBlock {
    uint8_t bytes[17] = {};
    int position = 0;
};
// The next n bits of the block stream; a new block is read when the last one is used up.
unsigned panasonic_block_bits(DecodeState& state, PanasonicBlock& block, int n);
void panasonic_block_load_raw(DecodeState& state);

// olympus.cpp
void adaptive_12bit_load_raw(DecodeState& state);

// sony.cpp
void sony_load_raw(DecodeState& state);
void sony_column_load_raw(DecodeState& state);
void sony_arw2_load_raw(DecodeState& state);

// kodak.cpp
void kodak_262_load_raw(DecodeState& state);
// Decodes a block of `count` values (rounded up to a multiple of 4; out holds 8 more) from
// `reader` into `out`; 1 when the block was stored raw, so its values are samples, not
// differences.
int kodak_block_decode(DecodeState& state, BufferedReader& reader, int* out, int count);
void kodak_block_mosaic_load_raw(DecodeState& state);
void kodak_block_rgb_load_raw(DecodeState& state);
void kodak_block_ycc_load_raw(DecodeState& state);

// radc.cpp
void radc_band_load_raw(DecodeState& state);

}  // namespace pelraw
