// One input of a run: its name and streams, how its handling ended, and its opening.
#pragma once

#include <cstdio>
#include <string>

namespace pelraw {

struct DecodeState;
struct EntryState;

// Where the handling of one input ended, for the loop to know what comes next.
enum class Ending {
    next_input,      // nothing was allocated: go straight on
    variants,        // close the input, then the variant step, then clean up
    clean_up,        // free the input's buffers, then go on
    raw_variants,    // a camera raw input made into resized JPEGs (-X)
    image_variants,  // a HEIF, TIFF, PNG or WebP input made into resized JPEGs
};

struct Input {
    std::string name;
    std::FILE* output_file = stdout;
    const char* step = "main()";  // the routine named when memory runs out
    int earlier_damage = 0;       // reported before the thumbnail was read
};

bool is_standard_stream(std::FILE* file);
void close_input(DecodeState& state);
void close_output(Input& input);

// Opened without waiting (a named pipe would block until someone writes to it); only regular
// files are inputs. Reports a failure and notes it as the input's outcome.
std::FILE* open_for_reading(EntryState& state, const char* name);

// A second stream on the open input, so that the variant step decodes the very file that was
// identified even if the name now leads elsewhere.
std::FILE* duplicate_input(const DecodeState& state);

// The outcome of an input nothing more specific was noted for.
void note_default_outcome(EntryState& state, const std::string& input);

// Says that the identified input cannot be decoded and why, and notes it as its failure.
void report_cannot_decode(EntryState& state);

}  // namespace pelraw
