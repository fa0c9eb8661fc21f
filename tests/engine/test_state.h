// The decode the engine's tests work on: the entry's own, so that a test may set it up, call
// a step or the entry, and look at what became of it.
#pragma once

#include "engine/pelraw/entry_state.h"

namespace pelmora_test {

inline pelraw::EntryState& state = pelraw::entry_state();

}  // namespace pelmora_test

using pelmora_test::state;
