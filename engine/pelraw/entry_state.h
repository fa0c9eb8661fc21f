// What the entry holds: the run's settings, the decode it drives on its own thread, and the
// record of the input in hand. The decode is handed only its options; the run's settings
// live here, where the raw decoder's layers cannot see them.
#pragma once

#include <string>

#include "engine/base/output_folder.h"
#include "engine/raw/state/state.h"
#include "engine/raw/write_output.h"
#include "engine/report/outcome.h"

namespace pelraw {

// What -X makes of camera raw inputs: nothing (identified or decoded as the other options
// say), or resized JPEGs from a decode or from the camera's preview.
enum class RawVariants { off, decode, preview };

// Settings given for one call of the entry, reset at every call.
struct CallSettings {
    int identify_only = 0;
    int extract_thumbnail = 0;
    int set_file_times = 0;
    int output_to_stdout = 0;
    int directory_mode = 0;
    std::string directory_path;  // -L, with its trailing '/' once the options are read
    int jpeg_quality = 95;
    int rgb_output = 0;
    int custom_variant = 0;
    int no_enlarging = 0;                         // -N
    int long_edge = 0;                            // -E
    int include_subfolders = 0;                   // -Y, with -L
    std::string output_folder;                    // -U; empty: outputs beside each input
    RawVariants raw_variants = RawVariants::off;  // -X
};

// Settings of the run kept across calls of the entry in one process, as they always have
// been for a program driven call after call.
struct RunSettings {
    int all_images = 0;              // -s all: each image of a file, numbered
    int force_variants = 0;          // -F
    std::string variant_width_text;  // -R
    std::string image_path = "./";   // the folder of the last -L run
    CallSettings call;
};

// The decode's own fields and the run's settings are both reachable as `state.field`.
struct EntryState : DecodeState, RunSettings {
    // The input's outcome, with what the decode has reported so far taken in first, so that
    // the entry's own notes follow the decode's in the order they happened. Taking a report
    // in twice changes nothing: an outcome keeps its first damage and its first failure.
    InputOutcome& outcome();
    // A new input's outcome, nothing noted yet.
    void start_outcome(const std::string& input);
    // Where this call's outputs go (-U, -L).
    OutputPlacement output_placement() const;
    // Where the decode writes the current input's image or thumbnail.
    OutputTarget output_target() const;

private:
    InputOutcome outcome_;
};

EntryState& entry_state();

// A fresh process's state: run settings, decode options and the input (for tests).
void reset_entry_state(EntryState& state);

}  // namespace pelraw
