// The output file of a decoded input: its name, and writing it safely.
#pragma once

#include <string>

namespace pelraw {

struct DecodeState;

// The output name for the current input, beside it or in the -U folder: extension by writer
// and colours, the image number with "-s all", ".thumb" with -e; "standard output" with -c.
std::string output_name(DecodeState& state, const char* input_name);

// Writes through the chosen write routine into a temporary file renamed to the output name
// once complete, or onto standard output with -c. False after a reported failure, with
// nothing left under the output name; a write failure names the output and the system's
// reason. A thumbnail found damaged while it was read is not kept either; an image decoded
// from damaged data is.
bool write_output(DecodeState& state, const char* input_name);

}  // namespace pelraw
