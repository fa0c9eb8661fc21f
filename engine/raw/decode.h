// Decoding of one identified raw input: loading, the processing pipeline and the output.
#pragma once

#include <cstdio>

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

// The decoder as a library: identifies the file at `path` and decodes it with the run
// options in `state`, prepared as the entry prepares a decode, and writes the image as the
// default writer does to `out`. Everything of the input is reset first and released after;
// the run options stay. Each decode works on its own state and input, so decodes on other
// threads may run at the same time. False when the file is no raw image this build decodes,
// its claims are refused, or it is damaged (all reported).
bool decode_file(DecodeState& state, const char* path, std::FILE* out);

}  // namespace pelraw
