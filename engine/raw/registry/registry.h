// The routine tables: each named loader and writer with its code and traits.
#pragma once

#include "engine/raw/state/routines.h"

namespace pelraw {

// "none" for Loader::none; the routine's own name otherwise.
const char* routine_name(Loader loader);
const char* routine_name(Writer writer);

// Null while the routine is not part of this build.
LoadFunction load_function(Loader loader);
WriteFunction write_function(Writer writer);

// The traits every row of `loader` states (0 for none).
unsigned loader_traits(Loader loader);
// The extension a writer's output takes, null when it has none of its own.
const char* writer_extension(Writer writer);

}  // namespace pelraw
