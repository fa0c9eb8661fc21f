// The output file of a decoded input: its name, and writing it safely.
#pragma once

#include <string>

#include "engine/base/output_folder.h"

namespace pelraw {

struct DecodeState;

// Where the decode's output goes and what its name says, as the caller decides it.
struct OutputTarget {
    OutputPlacement placement;  // beside the input, or under an output folder
    bool to_stdout = false;     // onto standard output instead of a file
    bool thumbnail = false;     // the embedded thumbnail: ".thumb", and not kept when cut short
    bool numbered = false;      // one of all the file's images: its number in the name
};

// The output name for the current input at `target`: extension by writer and colours, the
// image number when numbered, ".thumb" for a thumbnail; "standard output" there.
std::string output_name(const DecodeState& state, const OutputTarget& target,
                        const char* input_name);

// Writes through the chosen write routine into a temporary file renamed to the output name
// once complete, or onto standard output. False after a reported failure, with nothing left
// under the output name; a write failure names the output and the system's reason (and is
// the decode's failure). A thumbnail found damaged while it was read is not kept either; an
// image decoded from damaged data is.
bool write_output(DecodeState& state, const OutputTarget& target, const char* input_name);

}  // namespace pelraw
