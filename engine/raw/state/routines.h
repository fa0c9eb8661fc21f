// Named routines that identification chooses and the entry runs. Identification
// records a choice by name; the registry (engine/raw/registry) maps it to code.
#pragma once

#include <cstdio>

namespace pelraw {

// clang-format off
#define PELRAW_LOADERS(X)                                                                      \
    X(adaptive_12bit_load_raw) X(adobe_dng_load_raw_nc) X(bitstream_12bit_load_raw)            \
    X(block_768_load_raw) X(canon_compressed_load_raw) X(dng_tiled_ljpeg_load_raw)             \
    X(eight_bit_load_raw) X(fixed_table_load_raw) X(foveon_sample_load_raw) X(fuji_load_raw)   \
    X(grouped_12bit_load_raw) X(hasselblad_ljpeg_load_raw) X(interleaved_16bit_load_raw)       \
    X(kodak_262_load_raw) X(kodak_block_mosaic_load_raw) X(kodak_block_rgb_load_raw)           \
    X(kodak_block_ycc_load_raw) X(leaf_hdr_load_raw) X(ljpeg_load_raw) X(lossy_jpeg_load_raw)  \
    X(nikon_compressed_load_raw) X(nokia_load_raw) X(olympus_e300_load_raw)                    \
    X(packed_10bit_be_load_raw) X(packed_12bit_load_raw) X(panasonic_block_load_raw)           \
    X(phase_one_load_raw_c) X(phase_one_load_raw) X(powershot600_load_raw)                     \
    X(quicktake_load_raw) X(radc_band_load_raw) X(rgb_16bit_load_raw) X(rotated_8bit_load_raw) \
    X(sinar_4shot_load_raw) X(smal_segment_load_raw) X(small_raw_ycc_load_raw)                 \
    X(sony_arw2_load_raw) X(sony_column_load_raw) X(sony_load_raw) X(split_10bit_load_raw)     \
    X(two_field_10bit_load_raw) X(two_field_12bit_load_raw) X(unpacked_load_raw)               \
    X(word_10bit_load_raw)

#define PELRAW_WRITERS(X) \
    X(write_ppm_tiff) X(jpeg_thumb) X(ppm_thumb) X(layer_thumb) X(rollei_thumb) X(foveon_thumb)
// clang-format on

#define PELRAW_ENUM_ENTRY(name) name,
enum class Loader { none, PELRAW_LOADERS(PELRAW_ENUM_ENTRY) };
enum class Writer { none, PELRAW_WRITERS(PELRAW_ENUM_ENTRY) };
#undef PELRAW_ENUM_ENTRY

struct DecodeState;

using LoadFunction = void (*)(DecodeState& state);
using WriteFunction = void (*)(DecodeState& state, std::FILE* out);

// What the entry does differently for a routine, kept in the routine's registry row.
enum LoaderTrait : unsigned {
    kEvenImageSize = 1u << 0,  // image width and height rounded up to even before decoding
};

// One row of a registry table: a new routine is one row in its family's table
// (engine/routines_*.cpp). A row with a null function only states traits.
struct LoaderRow {
    Loader loader;
    LoadFunction function;
    unsigned traits = 0;
};
struct WriterRow {
    Writer writer;
    WriteFunction function;
    const char* extension = nullptr;  // output name extension; null: the image writer's choice
};

}  // namespace pelraw
