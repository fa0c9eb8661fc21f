// The decode the entry works with. Its run options last across calls of the entry in one
// process, as they always have for a program driven call after call; everything of an
// input is reset for the next one.
#pragma once

#include "engine/raw/state/state.h"

namespace pelraw {

DecodeState& entry_state();

}  // namespace pelraw
