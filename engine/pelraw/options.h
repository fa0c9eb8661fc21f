#pragma once

#include "engine/resize/variants.h"

namespace pelraw {

// The variant step's request for the current input, from the options and identification.
VariantRequest variant_request();

void print_usage(const char* program);

// Parses the options into the run state; returns the index of the first input name,
// or -1 after an option error (already reported).
int parse_options(int count, const char* const* vector);

}  // namespace pelraw
