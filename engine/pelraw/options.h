#pragma once

#include "engine/resize/variants.h"

namespace pelraw {

struct EntryState;

// The variant step's request for the current input, from the options and identification.
VariantRequest variant_request(EntryState& state);

void print_usage(const char* program);

// parse_options' results other than the index of the first input name.
constexpr int kOptionsRefused = -1;   // an option error, already reported: status 1
constexpr int kOptionsAnswered = -2;  // --help or --version printed its answer: status 0

// Parses the options into the run settings and the decode options; returns the index of the first
// input name, or one of the results above.
int parse_options(EntryState& state, int count, const char* const* vector);

}  // namespace pelraw
