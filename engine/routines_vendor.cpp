// Vendor-compressed loaders. A loader built is one row here:
// {Loader::name, name}, with its traits as a third value when it has any.
#include "engine/routines_tables.h"

namespace pelraw {

namespace {

constexpr LoaderRow kRows[] = {
    {Loader::none, nullptr},
};

}  // namespace

std::span<const LoaderRow> vendor_loader_rows() { return kRows; }

}  // namespace pelraw
