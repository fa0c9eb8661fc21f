// The engine entry: called with an argument vector exactly like a command-line program.
#pragma once

#include "engine/base/version.h"

namespace pelraw {

// Returns 1 after the usage text or an option error; otherwise 0 when every input was handled
// (written, kept by the user's answer, or skipped for a reason that is no fault: not a photo
// in a folder, no size in its metadata, its JPEG converted instead, its outputs exist) and 1
// when any input failed (damaged, unreadable, not decodable, not written, out of memory).
int main(int count, const char* const* vector);

}  // namespace pelraw
