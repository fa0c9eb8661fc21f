#include "engine/routines.h"

namespace pelraw {

namespace {

#define PELRAW_NAME_ENTRY(name) #name,
constexpr const char* kLoaderNames[] = {"none", PELRAW_LOADERS(PELRAW_NAME_ENTRY)};
constexpr const char* kWriterNames[] = {"none", PELRAW_WRITERS(PELRAW_NAME_ENTRY)};
#undef PELRAW_NAME_ENTRY

struct LoaderRow {
    Loader loader;
    LoadFunction function;
};
struct WriterRow {
    Writer writer;
    WriteFunction function;
};

// Routines built so far; a missing row means the format cannot be decoded yet.
constexpr LoaderRow kLoaders[] = {
    {Loader::none, nullptr},
};
constexpr WriterRow kWriters[] = {
    {Writer::none, nullptr},
};

}  // namespace

const char* routine_name(Loader loader) { return kLoaderNames[static_cast<int>(loader)]; }
const char* routine_name(Writer writer) { return kWriterNames[static_cast<int>(writer)]; }

LoadFunction load_function(Loader loader) {
    for (const LoaderRow& row : kLoaders)
        if (row.loader == loader) return row.function;
    return nullptr;
}

WriteFunction write_function(Writer writer) {
    for (const WriterRow& row : kWriters)
        if (row.writer == writer) return row.function;
    return nullptr;
}

}  // namespace pelraw
