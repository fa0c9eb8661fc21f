// Phase One, Hasselblad and early-camera loaders. A loader built is one row here:
// {Loader::name, name}, with its traits as a third value when it has any.
#include "engine/raw/load/early_loaders.h"
#include "engine/raw/registry/routines_tables.h"

namespace pelraw {

namespace {

constexpr LoaderRow kRows[] = {
    {Loader::powershot600_load_raw, powershot600_load_raw},
    {Loader::quicktake_load_raw, quicktake_load_raw},
    {Loader::phase_one_load_raw, phase_one_load_raw},
    {Loader::phase_one_load_raw_c, phase_one_load_raw_c},
    {Loader::hasselblad_ljpeg_load_raw, hasselblad_ljpeg_load_raw},
    {Loader::smal_segment_load_raw, smal_segment_load_raw},
};

}  // namespace

std::span<const LoaderRow> early_loader_rows() { return kRows; }

}  // namespace pelraw
