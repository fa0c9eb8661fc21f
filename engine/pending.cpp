// Placeholders for routines whose real code is being written; each is removed when it lands.
#include "engine/parse/identify.h"
#include "engine/parse/parse.h"
#include "engine/state.h"

namespace pelraw {}  // namespace pelraw
