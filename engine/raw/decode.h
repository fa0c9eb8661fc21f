// Decoding of one identified raw input: loading, the processing pipeline and the output.
#pragma once

namespace pelraw {

struct DecodeState;

// Loads the raw samples and runs the processing pipeline on them. False, after a message,
// when this build cannot decode the input.
bool decode_image(DecodeState& state);

// What became of an input handed to decode_input.
enum class DecodeOutcome {
    written,  // the image or thumbnail is complete under its output name
    failed,   // reported; nothing was left under the output name
};

// Decodes the identified input (or takes its thumbnail when the entry chose a thumbnail
// writer) and writes the output next to the input or to standard output.
DecodeOutcome decode_input(DecodeState& state, const char* name);

}  // namespace pelraw
