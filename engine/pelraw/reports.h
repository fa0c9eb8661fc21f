// What -i -v says of an identified input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pelraw/inputs.h"

namespace pelraw {

struct DecodeState;

// The calendar text ctime gives, in UTC whatever the process's time zone: the engine leaves
// the environment alone, since other threads read it.
bool calendar_text(int64_t seconds, char* text, size_t size);

// Filename, date, camera and exposure.
void print_metadata_report(DecodeState& state, const Input& input);

// Sizes, pattern and multipliers, as the decode would take them.
void print_size_report(DecodeState& state);

}  // namespace pelraw
