#pragma once

#include "engine/resize/variants.h"

namespace pelraw {

struct DecodeState;

// The variant step's request for the current input, from the options and identification.
VariantRequest variant_request(DecodeState& state);

void print_usage(const char* program);

// Parses the options into the run state; returns the index of the first input name,
// or -1 after an option error (already reported).
int parse_options(DecodeState& state, int count, const char* const* vector);

}  // namespace pelraw
