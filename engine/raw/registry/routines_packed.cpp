// Unpacked and bit-packed sample loaders. A loader built is one row here:
// {Loader::name, name}, with its traits as a third value when it has any.
#include "engine/raw/load/plain_loaders.h"
#include "engine/raw/registry/routines_tables.h"

namespace pelraw {

namespace {

// Each loader appears once, so the order here does not change any lookup; the leading none row has
// no function, so load_function passes over it and it adds no traits. No row here sets traits, so
// these loaders carry none.
constexpr LoaderRow kRows[] = {
    {Loader::none, nullptr},
    {Loader::unpacked_load_raw, unpacked_load_raw},
    {Loader::eight_bit_load_raw, eight_bit_load_raw},
    {Loader::nokia_load_raw, nokia_load_raw},
    {Loader::packed_12bit_load_raw, packed_12bit_load_raw},
    {Loader::bitstream_12bit_load_raw, bitstream_12bit_load_raw},
    {Loader::two_field_12bit_load_raw, two_field_12bit_load_raw},
    {Loader::two_field_10bit_load_raw, two_field_10bit_load_raw},
    {Loader::grouped_12bit_load_raw, grouped_12bit_load_raw},
    {Loader::olympus_e300_load_raw, olympus_e300_load_raw},
    {Loader::packed_10bit_be_load_raw, packed_10bit_be_load_raw},
    {Loader::word_10bit_load_raw, word_10bit_load_raw},
    {Loader::rotated_8bit_load_raw, rotated_8bit_load_raw},
    {Loader::split_10bit_load_raw, split_10bit_load_raw},
    {Loader::block_768_load_raw, block_768_load_raw},
    {Loader::fuji_load_raw, fuji_load_raw},
    {Loader::adobe_dng_load_raw_nc, adobe_dng_load_raw_nc},
    {Loader::rgb_16bit_load_raw, rgb_16bit_load_raw},
    {Loader::interleaved_16bit_load_raw, interleaved_16bit_load_raw},
    {Loader::leaf_hdr_load_raw, leaf_hdr_load_raw},
    {Loader::sinar_4shot_load_raw, sinar_4shot_load_raw},
};

}  // namespace

// The span views the static array, so it stays valid for every call the registry makes.
std::span<const LoaderRow> packed_loader_rows() { return kRows; }

}  // namespace pelraw
