// Vendor-compressed loaders. A loader built is one row here:
// {Loader::name, name}, with its traits as a third value when it has any.
#include "engine/raw/load/vendor_loaders.h"
#include "engine/raw/registry/routines_tables.h"

namespace pelraw {

namespace {

constexpr LoaderRow kRows[] = {
    {Loader::nikon_compressed_load_raw, nikon_compressed_load_raw},
    {Loader::fixed_table_load_raw, fixed_table_load_raw},
    {Loader::panasonic_block_load_raw, panasonic_block_load_raw},
    {Loader::adaptive_12bit_load_raw, adaptive_12bit_load_raw},
    {Loader::sony_load_raw, sony_load_raw},
    {Loader::sony_column_load_raw, sony_column_load_raw},
    {Loader::sony_arw2_load_raw, sony_arw2_load_raw},
    {Loader::kodak_262_load_raw, kodak_262_load_raw},
    {Loader::radc_band_load_raw, radc_band_load_raw},
    {Loader::kodak_block_mosaic_load_raw, kodak_block_mosaic_load_raw},
    {Loader::kodak_block_rgb_load_raw, kodak_block_rgb_load_raw},
    {Loader::kodak_block_ycc_load_raw, kodak_block_ycc_load_raw, kEvenImageSize},
};

}  // namespace

std::span<const LoaderRow> vendor_loader_rows() { return kRows; }

}  // namespace pelraw
