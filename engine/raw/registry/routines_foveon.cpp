// Foveon loaders. A loader built is one row here:
// {Loader::name, name}, with its traits as a third value when it has any.
#include "engine/raw/foveon/foveon.h"
#include "engine/raw/registry/routines_tables.h"

namespace pelraw {

namespace {

constexpr LoaderRow kRows[] = {
    {Loader::none, nullptr},
    {Loader::foveon_sample_load_raw, foveon_sample_load_raw},
};

}  // namespace

std::span<const LoaderRow> foveon_loader_rows() { return kRows; }

}  // namespace pelraw
