// The run over the inputs: each one identified and decoded in turn on the calling thread,
// the work on JPEG inputs handed to the engine's threads, everything reported in input order.
#pragma once

#include <deque>
#include <string>

namespace pelraw {

struct EntryState;

// Handles the inputs vector[first .. limit) (or, for a folder run, the folder's entries in
// their place); returns 1 when any input failed (damaged, unreadable, not decoded, not
// written), else 0.
int run_inputs(EntryState& state, int first, int limit, std::deque<std::string> entries,
               const char* const* vector);

}  // namespace pelraw
