// Loaders of raw data stored without entropy coding: 8- and 16-bit samples, 10- and 12-bit
// packings, DNG strips and the full-colour layouts.
#pragma once

#include <cstdint>

namespace pelraw {

struct DecodeState;

// unpacked.cpp
void unpacked_load_raw(DecodeState& state);
void eight_bit_load_raw(DecodeState& state);
void fuji_load_raw(DecodeState& state);
void adobe_dng_load_raw_nc(DecodeState& state);
void rgb_16bit_load_raw(DecodeState& state);
void interleaved_16bit_load_raw(DecodeState& state);
void leaf_hdr_load_raw(DecodeState& state);
void sinar_4shot_load_raw(DecodeState& state);
// Places one DNG pixel of sensor site (row, col) from `cursor`; returns the next pixel's.
const uint16_t* dng_store_pixel(DecodeState& state, int row, int col, const uint16_t* cursor);

// packed.cpp
void nokia_load_raw(DecodeState& state);
void packed_12bit_load_raw(DecodeState& state);
void bitstream_12bit_load_raw(DecodeState& state);
void two_field_12bit_load_raw(DecodeState& state);
void two_field_10bit_load_raw(DecodeState& state);
void grouped_12bit_load_raw(DecodeState& state);
void olympus_e300_load_raw(DecodeState& state);
void packed_10bit_be_load_raw(DecodeState& state);
void word_10bit_load_raw(DecodeState& state);
void rotated_8bit_load_raw(DecodeState& state);
void split_10bit_load_raw(DecodeState& state);
void block_768_load_raw(DecodeState& state);

}  // namespace pelraw
