/*
 * Resolves the Loader and Writer values that identification records into names, code, loader
 * traits and writer extensions. Name arrays come from the same X-macro lists as the enums, with
 * "none" first, so an enum value indexes them directly. Lookups scan the family tables in the
 * order of kLoaderTables and kWriterTables; code and extensions come from the first matching row
 * that has them, while traits combine every matching row, including rows with no function.
 */
#include "engine/raw/registry/registry.h"

#include "engine/raw/registry/routines_tables.h"

namespace pelraw {

namespace {

#define PELRAW_NAME_ENTRY(name) #name,
constexpr const char* kLoaderNames[] = {"none", PELRAW_LOADERS(PELRAW_NAME_ENTRY)};
constexpr const char* kWriterNames[] = {"none", PELRAW_WRITERS(PELRAW_NAME_ENTRY)};
#undef PELRAW_NAME_ENTRY

// Rows of no family in particular, and traits of routines not built yet; a routine with no
// function in any table cannot be run in this build.
constexpr LoaderRow kLoaders[] = {
    {Loader::none, nullptr},
};
constexpr WriterRow kWriters[] = {
    {Writer::none, nullptr},
};

using LoaderTable = std::span<const LoaderRow> (*)();
constexpr LoaderTable kLoaderTables[] = {
    [] { return std::span<const LoaderRow>(kLoaders); },
    packed_loader_rows,
    ljpeg_loader_rows,
    vendor_loader_rows,
    foveon_loader_rows,
    early_loader_rows,
};
using WriterTable = std::span<const WriterRow> (*)();
constexpr WriterTable kWriterTables[] = {
    [] { return std::span<const WriterRow>(kWriters); },
    image_writer_rows,
};

}  // namespace

const char* routine_name(Loader loader) { return kLoaderNames[static_cast<int>(loader)]; }
const char* routine_name(Writer writer) { return kWriterNames[static_cast<int>(writer)]; }

LoadFunction load_function(Loader loader) {
    // none returns null without a scan; otherwise null means no table has a row with a function
    // for the loader.
    if (loader == Loader::none) return nullptr;
    for (LoaderTable table : kLoaderTables)
        for (const LoaderRow& row : table())
            if (row.loader == loader && row.function) return row.function;
    return nullptr;
}

WriteFunction write_function(Writer writer) {
    if (writer == Writer::none) return nullptr;
    for (WriterTable table : kWriterTables)
        for (const WriterRow& row : table())
            if (row.writer == writer && row.function) return row.function;
    return nullptr;
}

// Traits OR together across every matching row in every table; none yields 0 since each none row
// shown leaves traits at 0.
unsigned loader_traits(Loader loader) {
    unsigned traits = 0;
    for (LoaderTable table : kLoaderTables)
        for (const LoaderRow& row : table())
            if (row.loader == loader) traits |= row.traits;
    return traits;
}

const char* writer_extension(Writer writer) {
    for (WriterTable table : kWriterTables)
        for (const WriterRow& row : table())
            if (row.writer == writer && row.extension) return row.extension;
    return nullptr;
}

}  // namespace pelraw
