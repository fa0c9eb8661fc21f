// The engine entry: called with an argument vector exactly like a command-line program.
#pragma once

#include "engine/base/version.h"

namespace pelraw {

// Returns 1 after the usage text or an option error, else the status of the last input
// (0 handled, 1 not decodable or failed), 0 when no input was handled.
int main(int count, const char* const* vector);

}  // namespace pelraw
