#pragma once

namespace pelraw {

void print_usage(const char* program);

// Parses the options into the run state; returns the index of the first input name,
// or -1 after an option error (already reported).
int parse_options(int count, const char* const* vector);

}  // namespace pelraw
