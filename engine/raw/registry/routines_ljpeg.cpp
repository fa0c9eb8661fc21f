// Lossless-JPEG based loaders. A loader built is one row here:
// {Loader::name, name}, with its traits as a third value when it has any.
#include "engine/raw/load/ljpeg_loaders.h"
#include "engine/raw/registry/routines_tables.h"

namespace pelraw {

namespace {

constexpr LoaderRow kRows[] = {
    {Loader::none, nullptr},
    {Loader::ljpeg_load_raw, ljpeg_load_raw},
    {Loader::canon_compressed_load_raw, canon_compressed_load_raw},
    {Loader::dng_tiled_ljpeg_load_raw, dng_tiled_ljpeg_load_raw},
    {Loader::small_raw_ycc_load_raw, small_raw_ycc_load_raw},
    {Loader::lossy_jpeg_load_raw, lossy_jpeg_load_raw},
};

}  // namespace

std::span<const LoaderRow> ljpeg_loader_rows() { return kRows; }

}  // namespace pelraw
